#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

// One command record: a 100-column header and a payload.  The column layout
// is described in doc/command_records.md.

enum TActionKind : uint8_t {
  akNone = 0,  // "---", never valid
  akConfig = 1,
  akStatus = 2,
  akTransmit = 3,
  akReceived = 4,
  akFileTx = 5,
  akFileRx = 6,
  akReport = 7,
  akError = 8,
};
constexpr int kActionKindCount = 9;

enum TChannelType : uint8_t {
  ctNone = 0,  // "---", never valid
  ctClosed = 1,
  ctSerial = 2,
  ctTCPClient = 3,
  ctTCPServer = 4,
};
constexpr int kChannelTypeCount = 5;

// The record words: "---", "config", ... and "---", "closed", ...
const char* ActionWord(TActionKind action);
const char* ChannelTypeWord(TChannelType type);

// The decoded form of one record.  Whoever creates a TCommand owns it until
// it hands it on.  Not thread-safe; a command is used by one thread at a time.
class TCommand {
 public:
  virtual ~TCommand() = default;

  // Fills the fields from `line`.  On failure answers false with the reason
  // in `error`; the fields are then incomplete.
  bool Decode(const std::string& line, std::string& error);
  // The value of the named parameter of the payload, or "".
  std::string GetParam(const std::string& name) const;
  // The text of an output record (without line end), stamped with the local
  // time now, or with `now`.
  static std::string Encode(int number, const std::string& channelName, TActionKind action,
                            const std::string& payload);
  static std::string Encode(int number, const std::string& channelName, TActionKind action,
                            const std::string& payload, const platform::TDateTime& now);

  int32_t Number = 0;
  double Timestamp = 0;  // days since 30 December 1899, time of day as fraction
  std::string ChannelName;
  TActionKind Action = akNone;
  int32_t PayloadLength = 0;
  bool Lrc0 = false;
  std::string Suffix;
  std::string Payload;
  TChannelType ChannelType = ctNone;
  bool AllChannels = false;
  std::string Line;
};
