#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The most pavokctl reads of one file (or of standard input): far above any
// real batch of records or metrics file, and an input file the service
// would take.  A larger one (or a device that never ends) is refused.
inline constexpr size_t kReadLimitBytes = size_t{64} << 20;

// The bytes of a file, or of standard input for "-", unchanged.  Throws
// Exception when they cannot be read or are more than `limit` bytes.
std::string ReadSource(const std::string& fileName, size_t limit = kReadLimitBytes);

// The same for a file that may be missing: nothing when it does not exist.
std::optional<std::string> ReadSourceIfPresent(const std::string& fileName,
                                               size_t limit = kReadLimitBytes);

// Puts standard input into binary mode where the platform has a text mode.
void SetBinaryStandardInput();
