#pragma once

#include <string>

#include "exchange/command.h"
#include "exchange/conversion.h"

// What the engine and the channel kinds share when they read parameters.

// Record texts of the channel kinds.
inline constexpr char kConfigurationError[] = "Configuration parameters error [CMD#";
inline constexpr char kListening[] = "Listening";

// At most this many bytes are handed to the engine per read.
inline constexpr int kReadLimit = 512;
// The highest TCP port number.
inline constexpr int kMaxPort = 65535;
// What a "port" of a TCP kind takes, for the log of a refused one.
inline constexpr char kPortRange[] = "1 to 65535";

// The integer value of a config parameter, or `fallback` when it is missing
// or not a number.
inline int IntegerParam(const TCommand& config, const char* name, int fallback) {
  int value = fallback;
  return TryStrToInt(config.GetParam(name), value) ? value : fallback;
}

// How a refused parameter is named in the log: "name=value (takes)", or
// "name missing (takes)"; a long value is cut.
inline std::string RefusedParam(const TCommand& config, const char* name, const char* takes) {
  constexpr size_t kShownValue = 40;
  std::string value = config.GetParam(name);
  std::string shown = value.empty() ? std::string(name) + " missing"
                                    : std::string(name) + "=" + value.substr(0, kShownValue) +
                                          (value.size() > kShownValue ? "..." : "");
  return shown + " (" + takes + ")";
}

// The "error" record text of a kind whose own parameters are refused.
inline std::string ConfigurationErrorText(const TCommand& config) {
  return kConfigurationError + std::to_string(config.Number) + "]";
}
