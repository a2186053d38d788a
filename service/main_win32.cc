// The service program under the Windows service control manager.  Started in
// any other way, the dispatcher call fails at once and the program ends with
// exit code 0, writing nothing.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/service_loop.h"
#include "settings/settings.h"

namespace {

constexpr char kServiceName[] = "Pavok-Interface";
// A stop that arrives during start-up waits for the start-up to end.
constexpr DWORD kStartUpLimitMs = 2000;
// While the service stops, its check point moves on this often, as long as
// the teardown is within the time it announced.
constexpr auto kProgressTick = std::chrono::milliseconds(1000);
// Added to every wait hint, so that a check point due at the end of one is
// never read as a hang.
constexpr DWORD kWaitHintMargin = 2000;

SERVICE_STATUS ServiceStatus;
SERVICE_STATUS_HANDLE StatusHandle = nullptr;
// What the service reports when it stops: 0, or why it could not run.
DWORD ExitCode = 0;
// The state word that the main sequence polls.  The handler (main thread)
// and the service thread both write it, so it is an atomic.
std::atomic<int> CurrentState{kServiceStartPending};
// Guards ServiceStatus once the handler is registered, and StopDeadline.
CRITICAL_SECTION ReportLock;
// Until when the teardown, by its own account, goes on (GetTickCount64).
ULONGLONG StopDeadline = 0;

void Report(int state, DWORD waitHint) {
  EnterCriticalSection(&ReportLock);
  ServiceStatus.dwCurrentState = static_cast<DWORD>(state);
  ServiceStatus.dwCheckPoint = 0;
  ServiceStatus.dwWaitHint = waitHint;
  ServiceStatus.dwWin32ExitCode = ExitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  ServiceStatus.dwServiceSpecificExitCode = ExitCode;
  SetServiceStatus(StatusHandle, &ServiceStatus);
  LeaveCriticalSection(&ReportLock);
}

// Reports the stop as pending with a new check point and a wait hint that
// covers the time left.  With `remainingMs` the teardown has told how much
// is left; without, the time left is what it told last.  Past that time the
// check point stands still, so that a teardown that hangs shows as hung.
void ReportStopProgress(const DWORD* remainingMs) {
  EnterCriticalSection(&ReportLock);
  ULONGLONG now = GetTickCount64();
  if (remainingMs) StopDeadline = now + *remainingMs;
  if (ServiceStatus.dwCurrentState == SERVICE_STOP_PENDING && now < StopDeadline) {
    ++ServiceStatus.dwCheckPoint;
    ServiceStatus.dwWaitHint = static_cast<DWORD>(StopDeadline - now) + kWaitHintMargin;
    SetServiceStatus(StatusHandle, &ServiceStatus);
  }
  LeaveCriticalSection(&ReportLock);
}

void StopProgress(unsigned remainingMs) {
  DWORD remaining = remainingMs;
  ReportStopProgress(&remaining);
}

// Moves the check point on between the teardown's own reports, since one
// step (the channels' drain time) takes seconds.
class TProgressTicker {
 public:
  TProgressTicker() : Thread([this] { Run(); }) {}
  ~TProgressTicker() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Ending = true;
    }
    Wake.notify_all();
    Thread.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(Mutex);
    while (!Wake.wait_for(lock, kProgressTick, [this] { return Ending; })) {
      if (CurrentState.load() == kServiceStopPending) ReportStopProgress(nullptr);
    }
  }

  std::mutex Mutex;
  std::condition_variable Wake;
  bool Ending = false;
  std::thread Thread;
};

void WINAPI ServiceHandler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    LogServiceControl(control == SERVICE_CONTROL_STOP ? kControlStopText : kControlShutdownText);
    // Stopped is reported by the service thread once the teardown is done;
    // until then the manager sees the stop as pending, and making progress.
    int state = CurrentState.load();
    if (state == kServiceRunning || state == kServiceStartPending) {
      CurrentState.store(kServiceStopPending);
      ServiceStateChanged();
      EnterCriticalSection(&ReportLock);
      ServiceStatus.dwCurrentState = SERVICE_STOP_PENDING;
      ServiceStatus.dwCheckPoint = 0;
      LeaveCriticalSection(&ReportLock);
      StopProgress(kStartUpLimitMs + TeardownLimitMs());
    }
    return;
  }
  // Interrogate: report the record unchanged.
  EnterCriticalSection(&ReportLock);
  SetServiceStatus(StatusHandle, &ServiceStatus);
  LeaveCriticalSection(&ReportLock);
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  ServiceStatus.dwServiceType = SERVICE_WIN32;
  ServiceStatus.dwCurrentState = SERVICE_START_PENDING;
  ServiceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  ServiceStatus.dwWin32ExitCode = 0;
  ServiceStatus.dwServiceSpecificExitCode = 0;
  ServiceStatus.dwCheckPoint = 0;
  ServiceStatus.dwWaitHint = 0;

  StatusHandle = RegisterServiceCtrlHandlerA(kServiceName, ServiceHandler);
  if (!StatusHandle) return;

  int expected = kServiceStartPending;
  if (CurrentState.compare_exchange_strong(expected, kServiceRunning)) Report(kServiceRunning, 0);

  int result = 0;
  {
    TProgressTicker ticker;
    result = ServiceLoop(CurrentState, nullptr, StopProgress);
  }

  CurrentState.store(kServiceStopped);
  // A service that could not run says so to the service control manager.
  ExitCode = static_cast<DWORD>(result);
  Report(kServiceStopped, 0);
}

}  // namespace

int main() {
  InitializeCriticalSection(&ReportLock);
  // Windows rotates no log of a service: unless the settings say otherwise
  // the service keeps its log to 10 MiB, with five older files beside it.
  TLogRotation rotation;
  rotation.MaxSize = 10 * 1024 * 1024;
  rotation.Keep = 5;
  TSettings::SetDefaultLogRotation(rotation);
  SERVICE_TABLE_ENTRYA table[] = {
      {const_cast<LPSTR>(kServiceName), ServiceMain},
      {nullptr, nullptr},
  };
  StartServiceCtrlDispatcherA(table);
  return 0;
}
