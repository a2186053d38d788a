#pragma once

#include <string>

#include "exchange/command.h"

// Where the channels and the registry send every record they have to tell
// the host application.  The output file writer is the sink of the service;
// tests use their own.
//
// Thread safety: WriteRecord may be called from any number of threads at
// once and never throws.
class TRecordSink {
 public:
  virtual ~TRecordSink() = default;
  // One record; an empty channel name leaves the channel column blank.
  virtual void WriteRecord(const std::string& channelName, TActionKind action,
                           const std::string& payload) = 0;
};
