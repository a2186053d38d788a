/*
 * Takes the port names from the environment, split at the first comma: "COM5,COM6" gives COM5 and
 * COM6. No device is opened here, so the destructor has nothing to end.
 */
#include "tests/support/pty_pair.h"

#include <cstdlib>

TPtyPair::TPtyPair(const std::string&) {
  const char* ports = std::getenv("PAVOK_TEST_SERIAL_PORTS");
  std::string text = ports ? ports : "";
  size_t comma = text.find(',');
  if (comma == std::string::npos) {
    Why = "PAVOK_TEST_SERIAL_PORTS does not name two COM ports";
    return;
  }
  A = text.substr(0, comma);
  B = text.substr(comma + 1);
  IsReady = true;
}

TPtyPair::~TPtyPair() = default;

std::string TPtyPair::MissingPort(const std::string&) { return "COM99"; }
