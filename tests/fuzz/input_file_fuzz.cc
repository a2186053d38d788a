// Whole input files cut into record texts.
#include "exchange/file_input.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSettingsOnce();
  std::string text = FuzzText(data, size);
  TStringList batch;
  TFileInput::ParseData("out1.txt", text, batch);
  size_t total = 0;
  for (const std::string& record : batch) {
    // A text shorter than a header is what stood before a line end.
    FUZZ_CHECK(record.size() >= 100 || record.find('\n') == std::string::npos);
    total += record.size();
  }
  FUZZ_CHECK(total <= text.size());
  return 0;
}
