/*
 * Turns the journal's entries into payload bytes and back, and cuts accepted records down to what
 * must be remembered. Nothing in a payload names its fields, so the writers and DecodeJournalEntry
 * agree only by order and width: a change to one side needs the same change to the other, and
 * journals already on disk hold the old layout. TJournal appends what the writers return to its
 * record log. It passes whole record texts to BatchEntry, but keeps the KeptText form in memory
 * and writes that with OpenEntry when the file is made anew.
 */
#include "exchange/journal_entries.h"

#include "common/text.h"
#include "exchange/command.h"
#include "exchange/record_format.h"

namespace {

// Lowest byte first, whatever the machine's own order: 0x0102 in 4 bytes gives 02 01 00 00. Bits
// beyond the given width are dropped silently.
void PutNumber(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size(), 4);
  out += text;
}

// Takes fields off the front of a payload; every call answers false once
// the payload is too short.
class TFieldReader {
 public:
  explicit TFieldReader(std::string_view data) : Data(data) {}
  bool AtEnd() const { return Data.empty(); }

  // When too few bytes are left, neither the value nor the position changes.
  bool Number(uint64_t& value, size_t bytes) {
    if (Data.size() < bytes) return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i)
      value |= uint64_t{static_cast<unsigned char>(Data[i])} << (8 * i);
    Data.remove_prefix(bytes);
    return true;
  }
  // The length is checked against what remains after its own 4 bytes, so a damaged one cannot
  // reach past the payload.
  bool Text(std::string_view& text) {
    uint64_t length = 0;
    if (!Number(length, 4) || length > Data.size()) return false;
    text = Data.substr(0, length);
    Data.remove_prefix(length);
    return true;
  }
  // Leaves the reader at its end, which the closing check in DecodeJournalEntry needs.
  std::string_view Rest() {
    std::string_view rest = Data;
    Data = {};
    return rest;
  }

 private:
  std::string_view Data;
};

// The counts are not trusted for reserving memory: each round must take bytes from the payload, so
// a count too large ends in false at the first field that is missing.
bool DecodeBatch(TFieldReader& fields, TJournalEntryFields& entry) {
  uint64_t files = 0, texts = 0;
  if (!fields.Number(entry.Id, 8) || !fields.Number(files, 4) || !fields.Number(texts, 4))
    return false;
  for (uint64_t i = 0; i < files; ++i) {
    TJournalFile file;
    std::string_view name;
    uint64_t crc = 0;
    if (!fields.Text(name) || !fields.Number(file.Size, 8) || !fields.Number(crc, 4) ||
        !fields.Number(file.Device, 8) || !fields.Number(file.Inode, 8))
      return false;
    file.Name = name;
    file.Crc = static_cast<uint32_t>(crc);
    entry.Files.push_back(std::move(file));
  }
  for (uint64_t i = 0; i < texts; ++i) {
    std::string_view text;
    if (!fields.Text(text)) return false;
    entry.Texts.push_back(text);
  }
  return true;
}

}  // namespace

std::string StartEntry(uint64_t nextId) {
  std::string out(1, journal_entry::kStart);
  PutNumber(out, nextId, 8);
  return out;
}

std::string OpenEntry(uint64_t id, std::string_view text) {
  std::string out(1, journal_entry::kOpen);
  PutNumber(out, id, 8);
  out += text;
  return out;
}

std::string BatchEntry(uint64_t first, const std::vector<TJournalFile>& files,
                       const TStringList& texts) {
  std::string out(1, journal_entry::kBatch);
  PutNumber(out, first, 8);
  PutNumber(out, files.size(), 4);
  PutNumber(out, texts.size(), 4);
  for (const TJournalFile& file : files) {
    PutText(out, file.Name);
    PutNumber(out, file.Size, 8);
    PutNumber(out, file.Crc, 4);
    PutNumber(out, file.Device, 8);
    PutNumber(out, file.Inode, 8);
  }
  for (const std::string& text : texts) PutText(out, text);
  return out;
}

std::string DoneEntry(const std::vector<uint64_t>& ids) {
  std::string out(1, journal_entry::kDone);
  for (uint64_t id : ids) PutNumber(out, id, 8);
  return out;
}

std::string ArchivedEntry() { return std::string(1, journal_entry::kArchived); }

bool DecodeJournalEntry(std::string_view payload, TJournalEntryFields& entry) {
  entry = TJournalEntryFields();
  if (payload.empty()) return false;
  TFieldReader fields(payload.substr(1));
  entry.Type = static_cast<journal_entry::TType>(payload[0]);
  switch (entry.Type) {
    case journal_entry::kStart:
      if (!fields.Number(entry.Id, 8)) return false;
      break;
    case journal_entry::kOpen:
      if (!fields.Number(entry.Id, 8)) return false;
      entry.Texts.push_back(fields.Rest());
      break;
    case journal_entry::kBatch:
      if (!DecodeBatch(fields, entry)) return false;
      break;
    case journal_entry::kDone:
      // The count of ids follows from the length: 16 bytes give two, while 20 give two and then
      // fail on the last 4.
      for (uint64_t id = 0; !fields.AtEnd();) {
        if (!fields.Number(id, 8)) return false;
        entry.Ids.push_back(id);
      }
      break;
    case journal_entry::kArchived:
      break;
    default:
      return false;
  }
  // Bytes left over refuse the entry too: a start entry is exactly 9 bytes, and a tenth makes it
  // false. The fields may be filled in even then, so use them only on true.
  return fields.AtEnd();
}

std::string KeptText(std::string_view text) {
  if (text.size() <= record::kHeaderSize) return std::string(text);
  std::string_view action = text.substr(record::kActionColumn, record::kColumnWidth);
  if (!SameText(TrimView(action), ActionWord(akTransmit))) return std::string(text);
  return std::string(text.substr(0, record::kHeaderSize));
}
