/*
 * Asks Windows for the text of an error code and trims its end.
 */
#include "platform/system_error.h"

#include <windows.h>

namespace platform {

std::string SystemErrorText(unsigned long code) {
  char buffer[512];
  // IGNORE_INSERTS leaves placeholders such as %1 in the text, as no arguments are passed to fill
  // them.
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
  if (n == 0) return "system error " + std::to_string(code);
  return std::string(buffer, n);
}

std::string LastSystemErrorText() { return SystemErrorText(::GetLastError()); }

}  // namespace platform
