#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Loads the settings once, in a scratch home folder, with the log going
// nowhere, so that code which logs can be fuzzed.
void FuzzSettingsOnce();

inline std::string FuzzText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Stops the fuzzer with a crash when a property does not hold.
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) __builtin_trap(); \
  } while (0)
