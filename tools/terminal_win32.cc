/*
 * Adds escape sequence handling to the console's current mode; GetConsoleMode fails for files and
 * pipes.
 */
#include <windows.h>

#include "tools/terminal.h"

bool EnableTerminalControl() {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) return false;
  return ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}
