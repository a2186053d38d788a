#pragma once

// Files of the road benchmark: publishing input files the way a careful host
// application does, and taking output files away as a host application does.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/road_net.h"

// Creates `path`, writes `data` with one call and closes it.
bool WriteNewFile(const std::string& path, std::string_view data);

// Writes `data` as staging/name, then renames it to folder/name.  Answers
// the moment just before the rename: the file's appearance in `folder`.
BenchTime PublishFile(const std::string& staging, const std::string& folder,
                      const std::string& name, std::string_view data);

// Removes every plain file in `folder`.
void RemoveFiles(const std::string& folder);

// Calls `onFile` on a thread of its own for every file renamed into, or
// written and closed in, `folder`, with the moment the kernel told of it;
// and `onOverflow` when the kernel had to drop such news.
class TFolderEvents {
 public:
  using TFileEvent = std::function<void(const std::string& name, BenchTime seen)>;
  using TOverflow = std::function<void(BenchTime seen)>;
  TFolderEvents(const std::string& folder, TFileEvent onFile, TOverflow onOverflow);
  ~TFolderEvents();
  TFolderEvents(const TFolderEvents&) = delete;
  TFolderEvents& operator=(const TFolderEvents&) = delete;

 private:
  void Run();

  TFileEvent OnFile;
  TOverflow OnOverflow;
  int Notify = -1;
  int StopFd = -1;
  std::thread Thread;
};

// One output record the collector took.
struct TTaken {
  BenchTime Seen;  // when the collector learnt of the file
  std::string Name;
  std::string Action;
  std::string Payload;
};

// Takes every output file (in*.txt) published in a folder: learns of it at
// once from the kernel's change notification, reads its record and removes
// it, as a host application does.  Files whose names start with `leave` are
// left where they are, as a host application that falls behind leaves them,
// and so are the names held until they are released.
class TCollector {
 public:
  explicit TCollector(std::string folder, std::string leave = "");
  ~TCollector();
  TCollector(const TCollector&) = delete;
  TCollector& operator=(const TCollector&) = delete;

  // Waits until `done` answers true for the records taken so far (it is
  // called with the collector's lock held); false after `limit`.
  bool WaitUntil(const std::function<bool(const std::vector<TTaken>&)>& done,
                 std::chrono::milliseconds limit);
  // Waits until `count` records with this action and, when given, this
  // payload have been taken since record number `from`.
  bool WaitCount(size_t from, size_t count, const std::string& action,
                 const std::string& payload, std::chrono::milliseconds limit);
  size_t Count();
  // Leaves the files of these names where they are until each is released;
  // Release forgets the name and removes its file.
  void Hold(const std::vector<std::string>& names);
  void Release(const std::string& name);
  // The records taken from record number `from` on.
  std::vector<TTaken> Since(size_t from);

 private:
  void Take(const std::string& name, BenchTime seen);
  void TakeAll(BenchTime seen);

  bool Wanted(const std::string& name);

  std::string Folder;
  std::string Leave;
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<TTaken> Taken;
  std::unordered_set<std::string> Held;
  // Last, so that its thread ends before the rest goes.
  std::unique_ptr<TFolderEvents> Events;
};
