/*
 * Answers whether standard output is a terminal; no mode is set.
 */
#include <unistd.h>

#include "tools/terminal.h"

bool EnableTerminalControl() { return ::isatty(STDOUT_FILENO) == 1; }
