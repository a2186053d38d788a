/*
 * Keeps a profile as a list of text lines and answers reads by searching them anew, with no index
 * to keep in step. The constructors fill Lines through Parse; lookups go from FindSection to
 * FindKey and then split and decode the line found. Writes edit or insert single lines, so
 * comments, blank lines and order survive until Text joins the lines for Save.
 */
#include "settings/profile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/exception.h"
#include "common/text.h"
#include "platform/files.h"

namespace {

// Text after the first "]" is ignored, so "[ A ] x" names section "A", and "[]" names the empty
// section. `name` is set on success only and may be null.
bool IsSectionLine(const std::string& line, std::string* name) {
  std::string trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return false;
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return false;
  if (name) *name = Trim(trimmed.substr(1, close - 1));
  return true;
}

// Splits "key=value"; false for lines without "=" and comments.
bool SplitKeyLine(const std::string& line, std::string* key, std::string* raw) {
  std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] == ';') return false;
  // The split is at the first "=" of the untrimmed line: "K=a=b" gives key "K" and raw text "a=b".
  // Blanks stay in `raw` for DecodeValue to remove.
  size_t equal = line.find('=');
  if (equal == std::string::npos) return false;
  if (key) *key = Trim(line.substr(0, equal));
  if (raw) *raw = line.substr(equal + 1);
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FileName(std::move(fileName)) {
  std::string data;
  // Both calls take `data` by reference, so Take sees the text read whatever the order in which
  // the arguments are evaluated.
  Take(platform::ReadWholeFile(FileName, data, nullptr), data);
}

TIniFile::TIniFile(std::string fileName, platform::ReadStatus status, const std::string& text)
    : FileName(std::move(fileName)) {
  Take(status, text);
}

void TIniFile::Take(platform::ReadStatus status, const std::string& data) {
  // A missing file is an ordinary empty profile; other failures are flagged so that callers can
  // tell them from it.
  FileUnreadable = status != platform::ReadStatus::kOk && status != platform::ReadStatus::kMissing;
  if (status != platform::ReadStatus::kOk) return;
  FileExisted = true;
  Parse(data);
}

// Leaves FileExisted false, so Exists() answers false for a profile made from text.
TIniFile::TIniFile(std::string fileName, const std::string& text) : FileName(std::move(fileName)) {
  Parse(text);
}

void TIniFile::Parse(const std::string& data) {
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    // A last line without a line end still counts, while a final line end adds no empty line.
    // Lines ending in LF alone are accepted too, and Text gives them CR LF.
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Lines.push_back(std::move(line));
    start = end + 1;
  }
}

// The first section of that name wins; a later one with the same name is not searched.
int TIniFile::FindSection(const std::string& section) const {
  std::string name;
  for (size_t i = 0; i < Lines.size(); ++i)
    if (IsSectionLine(Lines[i], &name) && SameText(name, section)) return static_cast<int>(i);
  return -1;
}

int TIniFile::FindKey(int sectionLine, const std::string& key) const {
  // Lets callers pass FindSection's -1 straight on.
  if (sectionLine < 0) return -1;
  std::string name;
  for (size_t i = static_cast<size_t>(sectionLine) + 1; i < Lines.size(); ++i) {
    if (IsSectionLine(Lines[i], nullptr)) break;
    if (SplitKeyLine(Lines[i], &name, nullptr) && SameText(name, key)) return static_cast<int>(i);
  }
  return -1;
}

// Quotes a value exactly when DecodeValue would alter it. A value that is itself "x" in quotation
// marks gets a second pair, of which DecodeValue removes the outer one; a lone quotation mark
// stays as it is.
std::string TIniFile::EncodeValue(const std::string& value) {
  bool plain = value == Trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') plain = false;
  return plain ? value : "\"" + value + "\"";
}

std::string TIniFile::DecodeValue(const std::string& raw) {
  std::string value = Trim(raw);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

// `value` is assigned only when the result is true.
bool TIniFile::ParseInteger(const std::string& text, int& value) {
  std::string t = Trim(text);
  int base = 10;
  size_t skip = 0;
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    skip = 1;
  }
  // `skip` is at most the text's length, which compare accepts; an empty text simply does not
  // match.
  if (t.compare(skip, 1, "$") == 0) {
    base = 16;
    skip += 1;
  } else if (t.size() >= skip + 2 && t[skip] == '0' && (t[skip + 1] == 'x' || t[skip + 1] == 'X')) {
    base = 16;
    skip += 2;
  }
  std::string digits = t.substr(skip);
  // Catches a bare sign or prefix, such as "-" or "0x".
  if (digits.empty()) return false;
  // Checked by hand because strtoll would stop quietly at a bad character and would accept a
  // second sign, as in "--5".
  for (char c : digits) {
    bool ok = base == 10 ? (c >= '0' && c <= '9') : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok) return false;
  }
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  long long v = std::strtoll(digits.c_str(), nullptr, base);
  if (errno == ERANGE) return false;
  if (negative) v = -v;
  if (base == 10) {
    if (v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
  } else {
    // Hexadecimal values up to 32 bits wrap into the signed range.
    if (v > static_cast<long long>(UINT_MAX) || v < -static_cast<long long>(UINT_MAX)) return false;
    // $FFFFFFFF is 4294967295 and becomes -1.
    value = static_cast<int>(static_cast<unsigned int>(v));
  }
  return true;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  int line = FindKey(FindSection(section), key);
  if (line < 0) return defaultValue;
  std::string raw;
  // The result needs no check, as FindKey has already split this line.
  SplitKeyLine(Lines[static_cast<size_t>(line)], nullptr, &raw);
  return DecodeValue(raw);
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(
    const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  int sectionLine = FindSection(section);
  if (sectionLine < 0) return entries;
  std::string key, raw;
  for (size_t i = static_cast<size_t>(sectionLine) + 1; i < Lines.size(); ++i) {
    if (IsSectionLine(Lines[i], nullptr)) break;
    if (SplitKeyLine(Lines[i], &key, &raw)) entries.emplace_back(key, DecodeValue(raw));
  }
  return entries;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key,
                          int defaultValue) const {
  int value;
  // A missing key reads as "", which does not parse, so it ends in the default just like an empty
  // or malformed value.
  return ParseInteger(ReadString(section, key, ""), value) ? value : defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  std::string line = key + "=" + EncodeValue(value);
  int sectionLine = FindSection(section);
  if (sectionLine < 0) {
    Lines.push_back("[" + section + "]");
    Lines.push_back(line);
    return;
  }
  int keyLine = FindKey(sectionLine, key);
  if (keyLine >= 0) {
    // The key keeps the spelling it already has in the file.
    std::string existing;
    SplitKeyLine(Lines[static_cast<size_t>(keyLine)], &existing, nullptr);
    Lines[static_cast<size_t>(keyLine)] = existing + "=" + EncodeValue(value);
    return;
  }
  // Append after the section's last key line.
  size_t insert = static_cast<size_t>(sectionLine) + 1;
  // Blank lines before the next section stay below the new key: with [G], A=1, an empty line and
  // [T], the insertion index is 2.
  for (size_t i = insert; i < Lines.size() && !IsSectionLine(Lines[i], nullptr); ++i)
    if (!Trim(Lines[i]).empty()) insert = i + 1;
  Lines.insert(Lines.begin() + static_cast<long>(insert), line);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

std::string TIniFile::Text() const {
  std::string text;
  for (const std::string& line : Lines) text += line + "\r\n";
  return text;
}

void TIniFile::Save() const {
  if (!platform::ReplaceFileContents(FileName, Text()))
    throw Exception("Unable to write to " + FileName);
}
