#include "tools/read_source.h"

#include <cstdio>

#include "common/exception.h"
#include "platform/files.h"

std::string ReadSource(const std::string& fileName) {
  std::string data;
  if (fileName == "-") {
    SetBinaryStandardInput();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) data.append(buffer, n);
    if (std::ferror(stdin)) throw Exception("cannot read standard input");
    return data;
  }
  std::string error;
  if (platform::ReadWholeFile(fileName, data, &error) != platform::ReadStatus::kOk)
    throw Exception(error.empty() ? "cannot read " + fileName : error);
  return data;
}
