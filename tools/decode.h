#pragma once

#include <string>

// Describes every record of an input or output file's contents for a
// person: each column as it stands (between bars, control bytes shown by
// RenderBytes), then what the record decodes to, or "error: " and the
// decoder's own text.  `ok` becomes false when a record does not decode or
// the service would stop reading the file early.
std::string DescribeRecords(const std::string& name, const std::string& data, bool& ok);
