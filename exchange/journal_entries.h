#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/string_list.h"

// One input file of a batch, as read: enough to know it again at the next
// start (a file of the same name that the host wrote afterwards is another).
struct TJournalFile {
  std::string Name;
  uint64_t Size = 0;
  // CRC-32C of its contents.
  uint32_t Crc = 0;
  // Its identity on disk (platform::FileIdentity); zeros when not known.
  uint64_t Device = 0;
  uint64_t Inode = 0;

  bool operator==(const TJournalFile& other) const = default;
};

// The entries of the journal, each the payload of one entry of the record
// log: a type byte, then its fields (numbers little-endian; a text or name
// is a 4-byte length and its bytes).  See doc/journal.md.
namespace journal_entry {

enum TType : char {
  kStart = 'S',     // next id (8): the first entry of a journal written anew
  kOpen = 'O',      // id (8), text (the rest): a command still open then
  kBatch = 'B',     // first id (8), files (4), texts (4), each file, each text
  kDone = 'D',      // ids (8 each): commands finished
  kArchived = 'A',  // (nothing): the files of the last batch are archived
};

// Ids are below this, so that no sum of ids and counts wraps.
inline constexpr uint64_t kIdLimit = uint64_t{1} << 62;

}  // namespace journal_entry

std::string StartEntry(uint64_t nextId);
std::string OpenEntry(uint64_t id, std::string_view text);
std::string BatchEntry(uint64_t first, const std::vector<TJournalFile>& files,
                       const TStringList& texts);
std::string DoneEntry(const std::vector<uint64_t>& ids);
std::string ArchivedEntry();

// An entry as read back.  Its texts point into the payload it was read from.
struct TJournalEntryFields {
  journal_entry::TType Type = journal_entry::kStart;
  // Start: the next id; Open: its id; Batch: its first id.
  uint64_t Id = 0;
  // Open: its one text; Batch: its record texts.
  std::vector<std::string_view> Texts;
  std::vector<TJournalFile> Files;
  // Done: the ids finished.
  std::vector<uint64_t> Ids;
};

// False when the payload is no entry of a known type and exact length.
bool DecodeJournalEntry(std::string_view payload, TJournalEntryFields& entry);

// The text kept of an accepted record: a transmit's header only, which tells
// the channel and the record number to answer; its payload need not be kept
// twice.
std::string KeptText(std::string_view text);
