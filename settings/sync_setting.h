#pragma once

#include <string>

class TIniFile;

// Whether what the service writes is on the disk before it counts as
// written, as the key "SyncWrites" of section GLOBAL says: yes by default;
// "0" (or "no", "off", "false") turns it off, for the speed of a service
// that needs not survive a loss of power.  Any other value keeps the
// default.
bool ReadSyncWrites(const TIniFile& ini);

// The settings report's line: "SyncWrites: yes" or "SyncWrites: no".
std::string SyncWritesReportLine(bool syncWrites);
