/*
 * Reads the SyncWrites key and words it for the report; only the four listed words, compared after
 * trimming, give false, so anything else falls through to true.
 */
#include "settings/sync_setting.h"

#include "common/text.h"
#include "settings/profile.h"

namespace {

constexpr char kSection[] = "GLOBAL";
constexpr char kSyncWritesKey[] = "SyncWrites";

}  // namespace

bool ReadSyncWrites(const TIniFile& ini) {
  std::string text = Trim(ini.ReadString(kSection, kSyncWritesKey, ""));
  for (const char* word : {"0", "no", "off", "false"})
    if (SameText(text, word)) return false;
  return true;
}

std::string SyncWritesReportLine(bool syncWrites) {
  return std::string(kSyncWritesKey) + ": " + (syncWrites ? "yes" : "no");
}
