/*
 * Checks the time stamp and the choice of names, using a fixed stamp so that the expected names
 * can be written out in full. The names are compared with the platform's own function, so the
 * tests cover the order as well as the spelling.
 */
#include "tools/input_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"

namespace {

constexpr char kStamp[] = "20250314093015123";

std::string Name(const std::vector<std::string>& present, int attempt = 0) {
  return InputName(present, kStamp, attempt, platform::CompareNames);
}

}  // namespace

TEST(NameStamp, IsTheUtcTimeInSeventeenDigits) {
  // 2025-03-14 09:30:15.123 UTC
  std::chrono::system_clock::time_point time{std::chrono::milliseconds(1741944615123LL)};
  EXPECT_EQ("20250314093015123", NameStamp(time));
  // A default time point is the epoch, which shows that every field is padded with zeros.
  EXPECT_EQ("19700101000000000", NameStamp(std::chrono::system_clock::time_point{}));
}

TEST(InputName, SortsAfterEveryWaitingInputFile) {
  static const struct {
    std::vector<std::string> present;
    int attempt;
    const char* name;
  } cases[] = {
      {{}, 0, "out20250314093015123000.txt"},
      {{}, 2, "out20250314093015123002.txt"},
      {{"out20250314093015122999.txt", "out1.txt"}, 0, "out20250314093015123000.txt"},
      // Another send in the same millisecond.
      {{"out20250314093015123000.txt", "out20250314093015123001.txt"},
       0,
       "out20250314093015123002.txt"},
      {{"out20250314093015123000.txt"}, 1, "out20250314093015123002.txt"},
      // A later clock's file, or a host application's names that sort after
      // the stamp: their stem with the stamp sorts after them.
      {{"out20250314093016000000.txt", "out1.txt"},
       0,
       "out2025031409301600000020250314093015123000.txt"},
      {{"out9.txt", "out10.txt"}, 0, "out920250314093015123000.txt"},
      {{"OUTA.TXT"}, 0, "OUTA20250314093015123000.txt"},
      {{"outz.txt"}, 0, "outz20250314093015123000.txt"},
  };
  // Each name is checked twice: against the expected text, and against each waiting name for the
  // order itself. With counter 000 waiting, attempt 1 gives 002, because 001 is attempt 0.
  for (const auto& c : cases) {
    std::string name = Name(c.present, c.attempt);
    EXPECT_EQ(c.name, name);
    for (const std::string& other : c.present)
      EXPECT_GT(platform::CompareNames(name, other), 0) << name << " after " << other;
  }
}

TEST(InputName, EmptyWhenTheCountersRunOut) {
  EXPECT_EQ("out20250314093015123999.txt", Name({"out20250314093015123998.txt"}));
  // After 998 the only counter left is 999, which attempt 0 takes; attempt 1 gets an empty name.
  EXPECT_EQ("", Name({"out20250314093015123998.txt"}, 1));
}
