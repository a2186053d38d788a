#include "installer/service_control.h"

#include <windows.h>

#include "installer/service_wait.h"

namespace {

// The service has no user interface, so it does not ask for the interactive
// desktop: a local system process on the user's desktop only widens the
// attack surface.
constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS;

// After a crash the manager restarts the service after this pause, every
// time; the failure count starts again after a day without failures.
constexpr DWORD kRestartDelayMs = 5000;
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
constexpr DWORD kRestartActions = 3;

void SetRecoveryActions(SC_HANDLE service) {
  SC_ACTION actions[kRestartActions];
  for (SC_ACTION& action : actions) {
    action.Type = SC_ACTION_RESTART;
    action.Delay = kRestartDelayMs;
  }
  SERVICE_FAILURE_ACTIONSA failure = {};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.cActions = kRestartActions;
  failure.lpsaActions = actions;
  ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

// Opens the manager and the service with full access, runs `action` on the
// service and closes both handles.
template <typename Action>
unsigned long WithService(const std::string& serviceName, Action action) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return GetLastError();
  DWORD error = 0;
  SC_HANDLE service = OpenServiceA(manager, serviceName.c_str(), SERVICE_ALL_ACCESS);
  if (!service) {
    error = GetLastError();
  } else {
    if (!action(service)) error = GetLastError();
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return error;
}

}  // namespace

unsigned long DoInstall(const std::string& serviceName, const std::string& programPath) {
  SC_HANDLE manager =
      OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT);
  if (!manager) return GetLastError();
  std::string commandLine = "\"" + programPath + "\"";
  auto create = [&] {
    return CreateServiceA(manager, serviceName.c_str(), serviceName.c_str(), SERVICE_ALL_ACCESS,
                          kServiceType, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                          commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  SC_HANDLE service = create();
  // Uninstalled while it ran: the name is free once the old service has
  // stopped and is removed.
  if (!service && GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE &&
      WaitUntilRemoved(manager, serviceName.c_str()))
    service = create();
  DWORD error = 0;
  if (!service) {
    error = GetLastError();
  } else {
    SetRecoveryActions(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return error;
}

unsigned long DoUninstall(const std::string& serviceName) {
  unsigned long error =
      WithService(serviceName, [](SC_HANDLE service) { return DeleteService(service); });
  // Deleted before, and still there because it has not stopped yet: it goes
  // once it stops, which is what was asked for.
  return error == ERROR_SERVICE_MARKED_FOR_DELETE ? 0 : error;
}

unsigned long DoStart(const std::string& serviceName) {
  return WithService(serviceName,
                     [](SC_HANDLE service) { return StartServiceA(service, 0, nullptr); });
}

unsigned long DoStop(const std::string& serviceName) {
  return WithService(serviceName, [](SC_HANDLE service) {
    SERVICE_STATUS status;
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return false;
    DWORD error = WaitUntilStopped(service);
    SetLastError(error);
    return error == 0;
  });
}
