// A helper of the Wine tests: watches a service from inside Wine, where
// `sc query` is too slow to catch a stop of a few seconds.
//
//   pavok_service_watch NAME SECONDS
//
// Prints "state check-point wait-hint" (decimal) first and then each time one
// of them changes, looking every 10 ms, until the service has stopped or
// SECONDS have passed.  Exit code 0 once stopped, 1 otherwise.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return 1;
  SC_HANDLE service = OpenServiceA(manager, argv[1], SERVICE_QUERY_STATUS);
  if (!service) return 1;
  ULONGLONG deadline = GetTickCount64() + 1000ull * std::strtoul(argv[2], nullptr, 10);
  SERVICE_STATUS last = {};
  bool first = true;
  int result = 1;
  while (GetTickCount64() < deadline) {
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status)) break;
    if (first || status.dwCurrentState != last.dwCurrentState ||
        status.dwCheckPoint != last.dwCheckPoint || status.dwWaitHint != last.dwWaitHint) {
      std::printf("%lu %lu %lu\n", status.dwCurrentState, status.dwCheckPoint, status.dwWaitHint);
      std::fflush(stdout);
      last = status;
      first = false;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
      result = 0;
      break;
    }
    Sleep(10);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}
