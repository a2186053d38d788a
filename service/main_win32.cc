// The service program under the Windows service control manager.  Started in
// any other way, the dispatcher call fails at once and the program ends with
// exit code 0, writing nothing.

#include <windows.h>

#include <atomic>

#include "service/service_loop.h"

namespace {

constexpr char kServiceName[] = "Pavok-Interface";
// How long the manager should allow for the teardown after a stop.
constexpr DWORD kStopWaitHint = 30000;

SERVICE_STATUS ServiceStatus;
SERVICE_STATUS_HANDLE StatusHandle = nullptr;
// The state word that the main sequence polls.  The handler (main thread)
// and the service thread both write it, so it is an atomic.
std::atomic<int> CurrentState{kServiceStartPending};
CRITICAL_SECTION ReportLock;

void Report(int state, DWORD waitHint) {
  EnterCriticalSection(&ReportLock);
  ServiceStatus.dwCurrentState = static_cast<DWORD>(state);
  ServiceStatus.dwWaitHint = waitHint;
  ServiceStatus.dwWin32ExitCode = 0;
  SetServiceStatus(StatusHandle, &ServiceStatus);
  LeaveCriticalSection(&ReportLock);
}

void WINAPI ServiceHandler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    LogServiceControl(control == SERVICE_CONTROL_STOP ? kControlStopText : kControlShutdownText);
    // Stopped is reported by the service thread once the teardown is done;
    // until then the manager sees the stop as pending.
    if (CurrentState.load() == kServiceRunning || CurrentState.load() == kServiceStartPending) {
      CurrentState.store(kServiceStopPending);
      ServiceStateChanged();
      Report(kServiceStopPending, kStopWaitHint);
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

  ServiceLoop(CurrentState);

  CurrentState.store(kServiceStopped);
  Report(kServiceStopped, 0);
}

}  // namespace

int main() {
  InitializeCriticalSection(&ReportLock);
  SERVICE_TABLE_ENTRYA table[] = {
      {const_cast<LPSTR>(kServiceName), ServiceMain},
      {nullptr, nullptr},
  };
  StartServiceCtrlDispatcherA(table);
  return 0;
}
