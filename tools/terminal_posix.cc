#include "tools/terminal.h"

void EnableTerminalControl() {}
