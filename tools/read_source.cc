/*
 * Reads a whole file or standard input into memory, unchanged and up to a limit.
 * ReadSourceIfPresent picks the source and reports a missing file as an empty optional; ReadSource
 * builds on it and turns that case into an exception.
 */
#include "tools/read_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/exception.h"
#include "common/text.h"

namespace {

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Whole multiples read as MiB, so 67108864 gives "64 MiB" and 1000 gives "1000 bytes".
std::string Size(size_t bytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  if (bytes % kMiB == 0) return Format("%llu MiB", static_cast<unsigned long long>(bytes / kMiB));
  return Format("%llu bytes", static_cast<unsigned long long>(bytes));
}

// Reads at most `limit` bytes; one byte more means the source is too large.
std::string ReadBounded(std::FILE* file, const std::string& what, size_t limit) {
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    // Tested before appending, so `data` never grows past the limit; exactly `limit` bytes are
    // still accepted.
    if (data.size() + n > limit)
      throw Exception(what + " is larger than " + Size(limit) + ", more than pavokctl reads");
    data.append(buffer, n);
  }
  // fread returns 0 at the end and on an error alike; only ferror tells them apart.
  if (std::ferror(file)) throw Exception("cannot read " + what);
  return data;
}

}  // namespace

std::optional<std::string> ReadSourceIfPresent(const std::string& fileName, size_t limit) {
  if (fileName == "-") {
    // Must come before the first read. stdin is not put into the closing pointer and stays open.
    SetBinaryStandardInput();
    return ReadBounded(stdin, "standard input", limit);
  }
  std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(fileName.c_str(), "rb"));
  if (!file) {
    // Copied at once, before another library call can change errno.
    int error = errno;
    if (error == ENOENT) return std::nullopt;
    throw Exception("cannot read " + fileName + ": " + std::strerror(error));
  }
  return ReadBounded(file.get(), fileName, limit);
}

std::string ReadSource(const std::string& fileName, size_t limit) {
  std::optional<std::string> data = ReadSourceIfPresent(fileName, limit);
  if (!data) throw Exception("cannot read " + fileName + ": " + std::strerror(ENOENT));
  return *data;
}
