#pragma once

#include "common/string_list.h"

class TIniFile;

// The saved channel list in section GLOBAL of the channels file:
// "NumberOfChannels" and one "Channel" + index entry per channel, counting
// from 0 in decimal without leading zeros.  Entries from NumberOfChannels
// on are leftovers of a longer list, kept blank.

// Appends the entries below NumberOfChannels that the file holds, in index
// order, and sets `count` to NumberOfChannels (0 when it cannot be read).
// Only the entries present are visited, so a huge NumberOfChannels costs
// nothing.  False when the list cannot be read whole: NumberOfChannels
// missing, no number or negative, or an entry below it missing; what could
// be read is appended all the same.  An empty profile (no file) is an empty
// list, read whole.
bool ReadChannelList(const TIniFile& ini, TStringList* list, int& count);

// Replaces the saved list by `list` and blanks the entries the file still
// holds from a longer one (only those present: the old NumberOfChannels
// plays no part).
void WriteChannelList(TIniFile& ini, const TStringList& list);
