#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"

// One record to send, before it has its number.
struct TRecordSpec {
  std::string ChannelName;  // columns 31-40; empty only for a status of all channels
  std::string ActionWord;   // columns 41-50
  std::string Options;      // columns 61-70, words separated by "/"
  std::string Payload;
  // Where the payload comes from when it is not given on the command line:
  // a file name, or "-" for standard input.  Empty: Payload holds it.
  std::string PayloadFile;
};

bool operator==(const TRecordSpec& a, const TRecordSpec& b);

// The payload of a "config" record: "type=<type word>" followed by the
// parameters ("name=value") in the order given.  `type` is one of closed,
// serial, tcp-client, tcp-server (or "tcp client", "tcp server").  Throws
// TUsageError for an unknown type, a parameter the type does not take, a
// missing required one, a repeated one, or a value that cannot be carried.
std::string ConfigPayload(const std::string& type, const std::vector<std::string>& parameters);

// The record text of `spec` with `number` and the date and time `now`,
// without line end.  Throws TUsageError when the record cannot carry what
// `spec` asks for (a channel name longer than its column, options longer
// than theirs, an action word that is none) or does not decode back to it
// (the error then carries the decoder's own text).
std::string BuildRecord(int number, const TRecordSpec& spec, const platform::TDateTime& now);

// The contents of an input file holding the records, each ended by CR LF.
std::string InputFileText(const std::vector<std::string>& records);
