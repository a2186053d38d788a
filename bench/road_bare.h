#pragma once

// The bare roads the service is measured against: the least work that moves
// the same bytes the same way, with nothing of the service's in between.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "bench/road_files.h"
#include "bench/road_net.h"

// The bare input road, the least work a gateway must do for an input file:
// learns of every out*.txt renamed into `folder` (inotify), opens, reads and
// closes it, sends the payload of each of its records followed by CR LF to
// 127.0.0.1:port (one write per record), and moves the file into `archive`.
// Records are cut by the length column of their header and nothing else of
// them is looked at; other files are passed over.
class TBareInputRelay {
 public:
  TBareInputRelay(std::string folder, std::string archive, int port);
  ~TBareInputRelay();
  TBareInputRelay(const TBareInputRelay&) = delete;
  TBareInputRelay& operator=(const TBareInputRelay&) = delete;

 private:
  void Relay(const std::string& name);

  std::string Folder;
  std::string Archive;
  TClientSocket Socket;
  std::unique_ptr<TFolderEvents> Events;
};

// The bare gateway: a TBareInputRelay run as a child until SIGTERM.
// Answers the exit code.
int RunBareGateway(const std::string& folder, const std::string& archive, int port);

// The bare receive road: reads lines from 127.0.0.1:port and publishes each
// as an output record file (create, write, close, rename from `work` into
// `folder`), numbered from 1, with no counters saved.
class TBareReceiveRelay {
 public:
  TBareReceiveRelay(int port, std::string work, std::string folder, std::string channel);
  ~TBareReceiveRelay();
  TBareReceiveRelay(const TBareReceiveRelay&) = delete;
  TBareReceiveRelay& operator=(const TBareReceiveRelay&) = delete;

  bool Connected() const { return Socket.Connected(); }

 private:
  void Run();
  void Publish(const std::string& line);

  TClientSocket Socket;
  std::string Work;
  std::string Folder;
  std::string Channel;
  int Number = 0;
  std::thread Thread;
};
