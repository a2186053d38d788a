#pragma once

#include <string>
#include <vector>

// The actions of the command line, in the order their switches are tried.
enum class TAction { None, Install, Uninstall, Start, Stop };

// The first action, in the fixed order INSTALL, UNINSTALL, START, STOP, whose
// switch is among `arguments` (the program name excluded).  A switch is an
// argument made of "-" or "/" followed by the action's word in any letter
// case; anything else is no switch.
TAction FindSwitch(const std::vector<std::string>& arguments);
