#include "installer/service_wait.h"

#include <algorithm>

namespace {

// Until a stopping service has reported a wait hint of its own.
constexpr DWORD kDefaultWaitHintMs = 30000;
// A stopping service is asked for its state a tenth of its wait hint apart,
// within these bounds.
constexpr DWORD kShortestPollMs = 100;
constexpr DWORD kLongestPollMs = 1000;
// How long the manager may take to remove a deleted service once stopped.
constexpr ULONGLONG kRemovalWaitMs = 5000;

}  // namespace

DWORD WaitUntilStopped(SC_HANDLE service) {
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service, &status)) return GetLastError();
  DWORD checkPoint = status.dwCheckPoint;
  ULONGLONG progressAt = GetTickCount64();
  while (status.dwCurrentState != SERVICE_STOPPED) {
    DWORD hint = status.dwWaitHint ? status.dwWaitHint : kDefaultWaitHintMs;
    Sleep(std::clamp(hint / 10, kShortestPollMs, kLongestPollMs));
    if (!QueryServiceStatus(service, &status)) return GetLastError();
    ULONGLONG now = GetTickCount64();
    if (status.dwCheckPoint != checkPoint) {
      checkPoint = status.dwCheckPoint;
      progressAt = now;
    } else if (status.dwCurrentState != SERVICE_STOPPED && now - progressAt > hint) {
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
  }
  return 0;
}

bool WaitUntilRemoved(SC_HANDLE manager, const char* serviceName) {
  ULONGLONG deadline = GetTickCount64() + kRemovalWaitMs;
  for (;;) {
    // No handle stays open between the looks: an open handle keeps a
    // deleted service from being removed.
    SC_HANDLE old = OpenServiceA(manager, serviceName, SERVICE_QUERY_STATUS);
    if (!old && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;
    if (old) {
      SERVICE_STATUS status;
      bool stopping = QueryServiceStatus(old, &status) && status.dwCurrentState != SERVICE_STOPPED;
      bool stopped = !stopping ||
                     (status.dwCurrentState == SERVICE_STOP_PENDING && WaitUntilStopped(old) == 0);
      CloseServiceHandle(old);
      if (!stopped) return false;
      // The time for the removal counts from the end of the stop.
      if (stopping) deadline = GetTickCount64() + kRemovalWaitMs;
    }
    if (GetTickCount64() >= deadline) return false;
    Sleep(kShortestPollMs);
  }
}
