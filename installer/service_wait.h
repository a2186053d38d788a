#pragma once

// Waiting for a service to reach the state an action asked for, for as long
// as the service itself says it needs.

#include <windows.h>

// Waits until the service (opened with SERVICE_QUERY_STATUS) has stopped.
// While it stops it must move its check point on within the wait hint it
// reported last; when it does not, the wait ends with
// ERROR_SERVICE_REQUEST_TIMEOUT.  Answers 0 once it has stopped, else the
// error code.
DWORD WaitUntilStopped(SC_HANDLE service);

// Waits until a service that was deleted while it ran is removed: through
// its stop (as WaitUntilStopped), then a few seconds for the manager to
// remove it.  False at once when it still runs and nobody stops it, or when
// the waits run out.  `manager` needs SC_MANAGER_CONNECT.
bool WaitUntilRemoved(SC_HANDLE manager, const char* serviceName);
