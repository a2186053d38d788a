#pragma once

#include <string>

class TSettings;

// What the daemon says once on standard error when it has started in the
// foreground: where its settings, data folder, log file and metrics file
// are, and how to stop it.  `pid` is its process number.
std::string StartMessage(const TSettings& settings, long pid);
