/*
 * Hands out runs of consecutive record numbers and stores the next free one in an ini file, so
 * that a later run goes on from there.
 */
#include "tools/record_counter.h"

#include <exception>

#include "platform/files.h"
#include "settings/profile.h"

namespace {

constexpr char kFileName[] = "pavokctl.ini";
constexpr char kSection[] = "GLOBAL";
constexpr char kNextNumberKey[] = "NextNumber";

}  // namespace

TRecordCounter::TRecordCounter(const std::string& configFolder)
    : ConfigFolder(configFolder), FileName(configFolder + kFileName) {}

int TRecordCounter::After(int number, int count) {
  // The sum is made in long long because int could overflow. One place after 999999999: 999999999
  // % 999999999 is 0, plus 1 gives 1.
  long long next = static_cast<long long>(number) - 1 + count;
  return static_cast<int>(next % kLargest) + 1;
}

int TRecordCounter::Take(int count, std::string& warning) {
  warning.clear();
  int first = 1;
  try {
    TIniFile ini(FileName);
    first = ini.ReadInteger(kSection, kNextNumberKey, 1);
    if (first < 1 || first > kLargest) first = 1;
    // The service makes the Config folder at its start; pavokctl may come
    // first.
    if (!platform::DirectoryExists(ConfigFolder)) platform::MakeDirectory(ConfigFolder);
    ini.WriteInteger(kSection, kNextNumberKey, After(first, count));
    ini.Save();
  } catch (const std::exception& e) {
    // An exception after the read leaves `first` as it was read, and it is still answered.
    warning = std::string("record numbers are not kept: ") + e.what();
  }
  return first;
}
