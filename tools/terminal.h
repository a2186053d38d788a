#pragma once

// Lets the console that shows standard output act on the escape sequences
// that move the cursor and clear the screen.  Terminals on Linux always do;
// a Windows console does once asked.  Answers false, and does nothing, when
// standard output is no terminal or console (a file or a pipe), which
// should then get no escapes.
bool EnableTerminalControl();
