#pragma once

// Lets the console that shows standard output act on the escape sequences
// that move the cursor and clear the screen.  Terminals on Linux always do;
// a Windows console does once asked.  Does nothing when standard output is
// no console.
void EnableTerminalControl();
