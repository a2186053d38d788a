// The profile file reader, and the writer's promise that what it writes
// reads back the same.
#include "settings/profile.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = FuzzText(data, size);
  TIniFile ini("fuzz.ini", text);
  ini.ReadString("GLOBAL", "Channel0", "");
  ini.ReadInteger("GLOBAL", "NumberOfChannels", 0);
  ini.ReadSection("GLOBAL");

  // Values without line breaks, of any length, round-trip.
  const std::string& value = text;
  if (value.find_first_of("\r\n") == std::string::npos) {
    ini.WriteString("GLOBAL", "Channel0", value);
    TIniFile again("fuzz.ini", ini.Text());
    FUZZ_CHECK(again.ReadString("global", "channel0", "?") == value);
  }
  return 0;
}
