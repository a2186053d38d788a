#include "settings/channel_list.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "settings/profile.h"

namespace {

constexpr char kSection[] = "GLOBAL";
constexpr char kNumberOfChannelsKey[] = "NumberOfChannels";
constexpr char kChannelKey[] = "Channel";
constexpr char kEscapedChannelsKey[] = "EscapedChannels";

// A channel line is a whole command record, whose payload may hold CR and
// LF, while a profile value ends at the end of its line.  So channel lines
// are written with "\r", "\n" and "\\" for CR, LF and a backslash, and the
// file says so under kEscapedChannelsKey; lines of a file without that key
// are taken as they are.
std::string EscapeLine(const std::string& line) {
  std::string text;
  text.reserve(line.size());
  for (char c : line) {
    switch (c) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        text += c;
    }
  }
  return text;
}

std::string UnescapeLine(const std::string& text) {
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'r' || next == 'n' || next == '\\') {
        line += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
        ++i;
        continue;
      }
    }
    line += c;
  }
  return line;
}

// The index of a "Channel" + index key, any letter case; false for any
// other key.
bool ChannelIndex(const std::string& key, int& index) {
  constexpr size_t prefix = sizeof kChannelKey - 1;
  if (key.size() <= prefix || !SameText(key.substr(0, prefix), kChannelKey)) return false;
  std::string digits = key.substr(prefix);
  if (digits.size() > 1 && digits[0] == '0') return false;
  if (digits.size() > 10) return false;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 0x7FFFFFFF) return false;
  index = static_cast<int>(value);
  return true;
}

}  // namespace

bool ReadChannelList(const TIniFile& ini, TStringList* list, int& count) {
  count = 0;
  if (ini.ReadFailed()) return false;
  std::vector<std::pair<std::string, std::string>> entries = ini.ReadSection(kSection);
  // No file: no channel has been saved yet.
  if (!ini.Exists() && entries.empty()) return true;
  int number = -1;
  if (!TIniFile::ParseInteger(ini.ReadString(kSection, kNumberOfChannelsKey, ""), number) ||
      number < 0)
    return false;
  count = number;
  bool escaped = ini.ReadInteger(kSection, kEscapedChannelsKey, 0) != 0;
  // Index and line of each entry below the count; the first of a key
  // written twice, as ReadString would take it.
  std::vector<std::pair<int, std::string>> found;
  int index = 0;
  for (auto& [key, value] : entries)
    if (ChannelIndex(key, index) && index < count) found.emplace_back(index, std::move(value));
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              found.end());
  // Values come back trimmed, except what was saved in quotation marks to
  // keep its blanks: a channel line is restored exactly as received.
  for (const auto& entry : found) list->push_back(escaped ? UnescapeLine(entry.second) : entry.second);
  return found.size() == static_cast<size_t>(count);
}

void WriteChannelList(TIniFile& ini, const TStringList& list) {
  std::vector<int> leftovers;
  int index = 0;
  for (const auto& entry : ini.ReadSection(kSection))
    if (ChannelIndex(entry.first, index) && static_cast<size_t>(index) >= list.size())
      leftovers.push_back(index);
  ini.WriteInteger(kSection, kNumberOfChannelsKey, static_cast<int>(list.size()));
  ini.WriteInteger(kSection, kEscapedChannelsKey, 1);
  for (size_t i = 0; i < list.size(); ++i)
    ini.WriteString(kSection, kChannelKey + std::to_string(i), EscapeLine(list[i]));
  for (int leftover : leftovers) ini.WriteString(kSection, kChannelKey + std::to_string(leftover), "");
}
