#pragma once

// Child processes of the road benchmark: the service under measurement and
// the bare baseline, each started with a notification socket as systemd
// starts a Type=notify service, so that it can say when it is ready.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class TChildProcess {
 public:
  // Starts argv[0] with the arguments that follow; its standard output and
  // error go to `outputFile`.  `notifyPath` names the socket it is told of.
  TChildProcess(const std::vector<std::string>& argv, const std::string& notifyPath,
                const std::string& outputFile);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Running() const { return Pid > 0; }
  // Waits for the child's "READY=1".
  bool WaitReady(std::chrono::milliseconds limit);
  // User plus system time the child has used so far, in seconds, as the
  // kernel counts it in clock ticks (/proc/<pid>/stat).
  double CpuSeconds() const;
  // The time its threads have spent running, to the nanosecond, as the
  // scheduler counts it (/proc/<pid>/task/*/schedstat).  Threads that have
  // ended are not counted.
  double RunSeconds() const;
  // Resident memory of the whole child, in MiB.
  double ResidentMiB() const;
  int Threads() const;
  // Sends SIGTERM and waits for the child to end; answers the milliseconds
  // from the signal to its end, or nothing when it did not end within
  // `limit` (it is then killed).
  std::optional<double> Stop(std::chrono::milliseconds limit);

 private:
  long StatusField(const char* key) const;

  int Pid = -1;
  int NotifySocket = -1;
  std::string NotifyPath;
};

// The bare idle baseline, run as a child: `count` client sockets connected
// to 127.0.0.1:port, each with a thread of its own that waits on it, until
// SIGTERM.  Answers the exit code.
int RunBareIdle(int port, int count);
