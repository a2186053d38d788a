/*
 * Walks the source once, counting separators, and stops after the one that closes the wanted
 * field.
 */
#include "common/token.h"

bool GetToken(const std::string& source, std::string& token, int index,
              const std::string& separators) {
  token.clear();
  if (separators.empty()) return false;
  int field = 1;
  for (size_t i = 0; i < source.size() && field <= index; ++i) {
    char c = source[i];
    if (separators.find(c) != std::string::npos) {
      ++field;
    } else if (field == index) {
      token += c;
    }
  }
  // "a|" ends in field 2, so index 2 answers false with an empty token and index 3 true.
  return field < index;
}

std::string Token(const std::string& source, int index, const std::string& separators) {
  std::string token;
  GetToken(source, token, index, separators);
  return token;
}
