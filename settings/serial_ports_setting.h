#pragma once

#include "common/string_list.h"

class TIniFile;

// The devices beyond the machine's own serial ports that a serial channel
// may open, as the settings file says: the key "ExtraSerialPorts" of
// section GLOBAL, a comma-separated list of paths where a trailing "*"
// matches any rest (ExtraSerialPorts=/dev/pts/*, /dev/rfcomm0).  Blanks
// around the entries are dropped, and so are empty entries.
TStringList ReadExtraSerialPorts(const TIniFile& ini);
