#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace faultfs {

// A Unix socket through which a test drives the mount: each connection
// carries one command line, and the answer line comes back once the command
// has taken effect.
class TControlSocket {
 public:
  using THandler = std::function<std::string(const std::string& command)>;

  // Listens at `path`; answers null with `error` set when it cannot.
  static std::unique_ptr<TControlSocket> Open(const std::string& path, std::string& error);
  // Stops answering, waits for a command under way, and removes the socket.
  ~TControlSocket();
  TControlSocket(const TControlSocket&) = delete;
  TControlSocket& operator=(const TControlSocket&) = delete;

  // Answers commands on a thread of its own, calling `handler` there, until
  // the socket is destroyed.
  void Serve(THandler handler);

 private:
  TControlSocket(std::string path, int fd, int wake);
  void Run();

  std::string Path;
  int Fd;
  int Wake;  // an eventfd that ends Run
  THandler Handler;
  std::thread Thread;
};

}  // namespace faultfs
