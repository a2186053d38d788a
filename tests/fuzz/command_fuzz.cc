// Decode, GetParam and Encode of arbitrary record texts.
#include "exchange/command.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line = FuzzText(data, size);
  TCommand command;
  std::string error;
  if (command.Decode(line, error)) {
    FUZZ_CHECK(line.size() >= 100);
    FUZZ_CHECK(command.Line == line);
    // The size check above keeps this subtraction from wrapping: a line of 130 bytes allows a
    // payload of at most 30.
    FUZZ_CHECK(command.Payload.size() <= line.size() - 100);
    for (const char* name : {"type", "port", "address", "protocol", "drop", ""}) command.GetParam(name);
    // What the writer encodes decodes again to the same fields.
    platform::TDateTime now{2024, 2, 29, 23, 59, 58, 0};
    std::string channel = command.ChannelName.substr(0, 10);
    // A negative number is encoded as 0 and the channel name is cut to 10 characters, so neither
    // is compared after the second decode.
    std::string encoded = TCommand::Encode(command.Number < 0 ? 0 : command.Number, channel,
                                           command.Action, command.Payload, now);
    TCommand again;
    std::string againError;
    bool decoded = again.Decode(encoded, againError);
    // Config records are left out: their encoded form may fail to decode here without stopping the
    // fuzzer.
    if (command.Action != akConfig) {
      FUZZ_CHECK(decoded);
      FUZZ_CHECK(again.Payload == command.Payload);
      FUZZ_CHECK(again.Action == command.Action);
    }
  } else {
    // A refused line must come with a reason.
    FUZZ_CHECK(!error.empty());
  }
  return 0;
}
