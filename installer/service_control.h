#pragma once

// Service control manager operations.  Each returns the Win32 error code of
// the first call that failed, or 0, and closes every handle it opened exactly
// once before returning.

#include <string>

// Registers `programPath` as an automatically started service of its own
// process under the local system account; the display name is the service
// name.  Also asks the manager to restart the service after a crash; a
// failure there is ignored.  A service of that name that was deleted while
// it ran is waited for until it has stopped and gone.
unsigned long DoInstall(const std::string& serviceName, const std::string& programPath);
// Deletes the service.  A running service is only marked for deletion and
// disappears once it stops; one marked already counts as deleted.
unsigned long DoUninstall(const std::string& serviceName);
// Asks the manager to start the service; does not wait for it to run.
unsigned long DoStart(const std::string& serviceName);
// Sends the stop control and waits until the service has stopped, for as
// long as the service says it needs (ERROR_SERVICE_REQUEST_TIMEOUT when it
// does not stop in that time).
unsigned long DoStop(const std::string& serviceName);
