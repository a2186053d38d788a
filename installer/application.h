#pragma once

// Process-wide state and fixed texts of the installer.

// True while an action runs from the command line: no window and no message
// box is shown.
extern bool Silent;
// Exit code of the process: the code of the last action that failed, or 0.
extern int ResultCode;

constexpr char kApplicationTitle[] = "Pavok Interface Installer";
constexpr char kServiceName[] = "Pavok-Interface";
constexpr char kServiceFileName[] = "Pavok-Interface.exe";
