#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/data_folder.h"
#include "tools/record_builder.h"

// Writes `content` as a new input file into the data folder so that the
// service never reads it half written and reads it after every input file
// already waiting: first under a temporary name the service does not look at
// (pavokctl-<random>.tmp), then renamed, never replacing a file, to a name
// from InputName that is taken neither in the data folder nor in its Archive
// folder.  Answers that name; throws Exception on failure.
std::string WriteInputFile(const TDataFolders& folders, const std::string& content);

// Numbers the records (from `number`, or from the record counter), builds
// them and writes them as one input file; prints a line per record on `out`.
// Payloads still to be read (TRecordSpec::PayloadFile) are read first.
// Answers the number of the first record.  Throws TUsageError or Exception.
int SendRecords(const TDataFolders& folders, std::vector<TRecordSpec> records,
                std::optional<int> number, std::ostream& out, std::ostream& err);

// Writes the bytes of `content` as they are as one input file.
void SendRaw(const TDataFolders& folders, const std::string& content, std::ostream& out);
