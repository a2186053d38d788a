// The service as a foreground daemon.  SIGTERM, SIGINT, SIGHUP and SIGQUIT
// play the part of the stop control; the main sequence runs on a thread of
// its own, as it does under the Windows service control manager.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "service/service_loop.h"
#include "service/start_message.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

constexpr char kUsage[] =
    "usage: pavok-interface [--home FOLDER] [--quiet]\n"
    "\n"
    "Runs the Pavok-Interface service in the foreground until SIGTERM, SIGINT\n"
    "(Ctrl-C), SIGHUP (the terminal closed) or SIGQUIT, which stop it cleanly\n"
    "(exit code 0); a second SIGTERM or Ctrl-C during the stop ends it at once\n"
    "(exit code 1).  Exit code 2: another service works on the same data folder;\n"
    "1: the start-up failed (see the log).\n"
    "  --home FOLDER  the folder that holds Pavok-Interface.ini and, unless that\n"
    "                 file names others, the Interface and Log folders (default:\n"
    "                 the folder of this program; also PAVOK_HOME)\n"
    "  --quiet        write nothing to standard error (by default the log's\n"
    "                 lines are copied there, for a terminal or the journal)\n";

// Tells systemd (Type=notify) that start-up is complete, by one datagram on
// the socket it names in NOTIFY_SOCKET.  Does nothing outside systemd.
void NotifyReady() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || !*path) return;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(path);
  if (length < sizeof address.sun_path) {
    std::memcpy(address.sun_path, path, length);
    // A leading '@' names an abstract socket.
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    const char message[] = "READY=1";
    ::sendto(fd, message, sizeof message - 1, MSG_NOSIGNAL,
             reinterpret_cast<struct sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + length));
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string home;
  bool quiet = false;
  if (const char* env = std::getenv("PAVOK_HOME")) home = env;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  TSettings::SetHomeFolder(home);
  TLogger::SetConsoleCopy(!quiet);

  // Block the stop signals in every thread; this thread takes them with
  // sigwait, so no handler runs at an awkward moment.  SIGHUP (the terminal
  // went away) and SIGQUIT stop the service like SIGTERM: each of them would
  // otherwise end the process with no teardown.  A write to a socket whose
  // peer has gone must not end the process either.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&stop_signals, number);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::atomic<int> state{kServiceRunning};
  // The start message comes before the run's first log line, so that the
  // copies of the log lines follow it.
  auto starting = [quiet] {
    if (!quiet) std::fputs(StartMessage(*TSettings::Instance(), ::getpid()).c_str(), stderr);
  };
  auto started = [] { NotifyReady(); };
  // A main sequence that ends on its own (it could not start) ends the wait
  // for a stop signal below as a SIGTERM would.
  int result = 0;
  std::thread service([&state, &started, &starting, &result] {
    result = ServiceLoop(state, started, nullptr, starting);
    if (state.load() == kServiceRunning) ::kill(::getpid(), SIGTERM);
  });

  int signal_number = 0;
  while (sigwait(&stop_signals, &signal_number) != 0) {
  }
  LogServiceControl(kControlStopText);
  state.store(kServiceStopped);
  ServiceStateChanged();

  // A teardown that hangs would leave only SIGKILL: a second SIGTERM or
  // Ctrl-C ends the process at once, after saying so in the log.  Further
  // SIGHUP and SIGQUIT are taken and ignored.
  std::thread([stop_signals] {
    int number = 0;
    while (sigwait(&stop_signals, &number) != 0 || (number != SIGTERM && number != SIGINT)) {
    }
    LogForcedStop();
    std::_Exit(1);
  }).detach();

  // The process ends only after the main sequence has torn everything down
  // and written "STOP".
  service.join();
  return result;
}
