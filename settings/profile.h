#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

// A profile file: "[section]" lines followed by "key=value" lines, CR LF
// line ends.  Section and key names match without regard to letter case; a
// value of any length reads back whole; integers read in decimal or, with a
// "0x" or "$" prefix, in hexadecimal, and text that is no number reads as the
// default.  A value that would not read back the same (leading or trailing
// blanks or control characters, or enclosing quotation marks of its own) is
// written enclosed in double quotation marks; a value read in matching
// double quotation marks loses them.
//
// The file is read once by the constructor (a missing file reads as empty);
// writes change the text in memory until Save.  Not thread-safe.
class TIniFile {
 public:
  explicit TIniFile(std::string fileName);
  // A profile read from `text` instead of the file (Save still writes the
  // file).
  TIniFile(std::string fileName, const std::string& text);
  // A profile of the file read elsewhere (through the data folder's
  // platform::TFolder, say), as that read answered.
  TIniFile(std::string fileName, platform::ReadStatus status, const std::string& text);

  bool Exists() const { return FileExisted; }
  // True when the file is there but could not be read (it then reads as
  // empty).
  bool ReadFailed() const { return FileUnreadable; }
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  // Every key line of the section with its value as ReadString decodes it,
  // in file order (a key written twice comes twice; ReadString takes the
  // first).  One pass over the section, however many keys it holds.
  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) const;

  // The file's text as Save writes it.
  std::string Text() const;
  // Writes the file so that a crash leaves either the old or the new text.
  // Throws Exception("Unable to write to <file name>") on failure.
  void Save() const;

  // Conversions shared with the writers of fixed-layout profile files.
  static std::string EncodeValue(const std::string& value);
  static std::string DecodeValue(const std::string& raw);
  static bool ParseInteger(const std::string& text, int& value);

 private:
  // Takes in what a read of the file answered.
  void Take(platform::ReadStatus status, const std::string& data);
  void Parse(const std::string& data);
  // Index of the key's line in Lines, or -1; section index likewise.
  int FindSection(const std::string& section) const;
  int FindKey(int sectionLine, const std::string& key) const;

  std::string FileName;
  bool FileExisted = false;
  bool FileUnreadable = false;
  std::vector<std::string> Lines;
};
