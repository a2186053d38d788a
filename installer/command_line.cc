/*
 * Matches program arguments against a fixed table of upper-case words and yields the action found.
 */
#include "installer/command_line.h"

#include <cctype>

namespace {

struct TSwitch {
  const char* Word;
  TAction Action;
};

constexpr TSwitch kSwitches[] = {
    {"INSTALL", TAction::Install},
    {"UNINSTALL", TAction::Uninstall},
    {"START", TAction::Start},
    {"STOP", TAction::Stop},
};

// Only the argument is folded to upper case, so `word` must be upper case already. "/stop" matches
// STOP (5 = 4 + 1); "--stop" fails on its length.
bool IsSwitch(const std::string& argument, const std::string& word) {
  if (argument.size() != word.size() + 1) return false;
  if (argument[0] != '-' && argument[0] != '/') return false;
  for (size_t i = 0; i < word.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(argument[i + 1]);
    if (std::toupper(c) != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

}  // namespace

TAction FindSwitch(const std::vector<std::string>& arguments) {
  // The table is the outer loop, so "/stop /install" gives Install.
  for (const TSwitch& candidate : kSwitches)
    for (const std::string& argument : arguments)
      if (IsSwitch(argument, candidate.Word)) return candidate.Action;
  return TAction::None;
}
