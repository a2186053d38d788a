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

// The CPU each of `processes` used while the benchmark slept for `span`, in
// per cent of one core: as the kernel counts it in clock ticks (10 ms each:
// over 10 s they resolve 0.1 %), and as the scheduler counts it to the
// nanosecond (threads that ended meanwhile are not counted).
struct TCpuShare {
  double Ticks = 0;
  double Scheduler = 0;
};
std::vector<TCpuShare> MeasureCpu(const std::vector<const TChildProcess*>& processes,
                                  std::chrono::milliseconds span);

// The frame of a bare baseline run as a child.  HoldStopSignals comes first,
// so that the threads made after it leave SIGTERM and SIGINT to
// ServeUntilStopped, which tells the parent the child is ready and waits for
// one of them.
void HoldStopSignals();
void ServeUntilStopped();

// The bare idle baselines, run as a child until SIGTERM; they answer the
// exit code.  RunBareIdle: `count` client sockets connected to
// 127.0.0.1:port, each with a thread of its own that waits on it.
// RunBareListen: `count` sockets listening on 127.0.0.1, each with a thread
// of its own that waits for a connection.
int RunBareIdle(int port, int count);
int RunBareListen(int count);
