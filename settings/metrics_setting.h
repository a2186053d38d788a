#pragma once

#include <string>

class TIniFile;

// Where the service writes its live figures, as the settings file says:
// the key "MetricsFile" of section GLOBAL names the file, absolute or
// relative to the data folder.  Without the key the file is
// Config/metrics.prom in the data folder; an empty value turns it off.

// Reads the key; false (and `value` untouched) when the file has no such key.
bool ReadMetricsSetting(const TIniFile& ini, std::string& value);

// The full name of the metrics file for what ReadMetricsSetting found, or ""
// when it is turned off.  `dataFolder` ends in a path delimiter.
std::string MetricsFilePath(bool given, const std::string& value, const std::string& dataFolder);
