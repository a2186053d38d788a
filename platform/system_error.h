#pragma once

#include <string>

namespace platform {

// The system's text for one of its error codes (errno on POSIX,
// GetLastError on Windows), without a line end: "Connection refused",
// "Access is denied.".
std::string SystemErrorText(unsigned long code);

// The same for the calling thread's last error.
std::string LastSystemErrorText();

}  // namespace platform
