#include "exchange/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "exchange/command.h"
#include "exchange/record_format.h"
#include "platform/files.h"
#include "settings/log_codes.h"
#include "settings/logger.h"

// The file is a sequence of entries, each a line of fields and, for some, a
// block of bytes after the line:
//   B <first id> <count> <length> <hash>\n<block>   a batch: its files, then
//                                                   its record texts
//   O <id> <length> <hash>\n<block>                 an open command (rewrite)
//   D <id>\n                                        a command is done
//   E\n                                             the batch is archived
// A block is a run of items, each "<length>:<bytes>"; the hash is FNV-1a of
// the block (TJournal::Hash), so that a torn or damaged entry is known.

namespace {


void PutItem(std::string& out, std::string_view item) {
  out += std::to_string(item.size());
  out += ':';
  out += item;
}

// Reads the entries of a journal's contents one at a time.
class TReader {
 public:
  explicit TReader(std::string_view data) : Data(data) {}

  bool AtEnd() const { return Pos >= Data.size(); }
  size_t Offset() const { return Pos; }

  // The fields of the next line (its first is the tag); false when there is
  // no whole line.
  bool Line(std::vector<std::string_view>& fields) {
    fields.clear();
    size_t end = Data.find('\n', Pos);
    if (end == std::string_view::npos) return false;
    std::string_view line = Data.substr(Pos, end - Pos);
    Pos = end + 1;
    size_t start = 0;
    while (start <= line.size()) {
      size_t blank = line.find(' ', start);
      if (blank == std::string_view::npos) blank = line.size();
      fields.push_back(line.substr(start, blank - start));
      start = blank + 1;
    }
    return true;
  }

  // The block of `length` bytes whose hash is `hash`.
  bool Block(uint64_t length, uint64_t hash, std::string_view& block) {
    if (length > Data.size() - Pos) return false;
    block = Data.substr(Pos, length);
    Pos += length;
    return TJournal::Hash(block) == hash;
  }

 private:
  std::string_view Data;
  size_t Pos = 0;
};

bool Number(std::string_view text, uint64_t& value, int base = 10) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

bool Item(std::string_view& block, std::string_view& item) {
  size_t colon = block.find(':');
  uint64_t length = 0;
  if (colon == std::string_view::npos || !Number(block.substr(0, colon), length) ||
      length > block.size() - colon - 1)
    return false;
  item = block.substr(colon + 1, length);
  block.remove_prefix(colon + 1 + length);
  return true;
}

bool NumberItem(std::string_view& block, uint64_t& value) {
  std::string_view item;
  return Item(block, item) && Number(item, value);
}

std::string HashText(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Appends the entry "<fields> <length> <hash>\n<block>" to `out`.
void AppendEntry(std::string& out, const std::string& fields, std::string_view block) {
  out += fields;
  out += ' ';
  out += std::to_string(block.size());
  out += ' ';
  out += HashText(TJournal::Hash(block));
  out += '\n';
  out += block;
}

}  // namespace

uint64_t TJournal::Hash(std::string_view data) {
  // FNV-1a's constants over 8 bytes at a time, with a fold of the high
  // bits after each step: fast enough to run over every input file.
  constexpr uint64_t kPrime = 1099511628211ull;
  uint64_t hash = 14695981039346656037ull ^ data.size();
  size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, data.data() + i, 8);
    hash = (hash ^ word) * kPrime;
    hash ^= hash >> 29;
  }
  for (; i < data.size(); ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * kPrime;
  return hash;
}

std::string TJournal::KeptText(const std::string& text) {
  // Only the channel and the record number of a transmit are needed to
  // answer it; its payload need not be kept twice.
  if (text.size() <= record::kHeaderSize) return text;
  std::string_view action(text.data() + record::kActionColumn, record::kColumnWidth);
  if (!SameText(TrimView(action), ActionWord(akTransmit))) return text;
  return text.substr(0, record::kHeaderSize);
}

TJournal::TJournal(std::string path, TJournalRecovery& found) : Path(std::move(path)) {
  Read(found);
}

TJournal::~TJournal() {
  TLock lock(Lock);
  FlushLocked();
}

void TJournal::Read(TJournalRecovery& found) {
  found = TJournalRecovery();
  std::string data;
  if (!platform::FileExists(Path) ||
      platform::ReadWholeFile(Path, data, nullptr) != platform::ReadStatus::kOk)
    return;
  TLock lock(Lock);
  TReader reader(data);
  std::vector<std::string_view> fields;
  while (!reader.AtEnd()) {
    size_t start = reader.Offset();
    bool whole = reader.Line(fields);
    std::string_view tag = whole ? fields[0] : std::string_view();
    uint64_t id = 0, count = 0, length = 0, hash = 0;
    std::string_view block;
    size_t bytes = 0;
    if (tag == "D" && fields.size() == 2 && Number(fields[1], id)) {
      if (Open.Close(id, bytes)) OpenBytes -= bytes;
    } else if (tag == "E" && fields.size() == 1) {
      found.Files.clear();
    } else if (tag == "O" && fields.size() == 4 && Number(fields[1], id) &&
               Number(fields[2], length) && Number(fields[3], hash, 16) &&
               reader.Block(length, hash, block)) {
      OpenBytes += block.size();
      Open.Add(id, std::string(block));
      NextId = std::max(NextId, id + 1);
    } else if (tag == "B" && fields.size() == 5 && Number(fields[1], id) &&
               Number(fields[2], count) && Number(fields[3], length) &&
               Number(fields[4], hash, 16) && reader.Block(length, hash, block)) {
      uint64_t files = 0;
      bool ok = NumberItem(block, files);
      std::vector<TJournalFile> batch;
      for (uint64_t i = 0; ok && i < files; ++i) {
        TJournalFile file;
        std::string_view name;
        ok = Item(block, name) && NumberItem(block, file.Size) && NumberItem(block, file.Hash);
        file.Name = name;
        batch.push_back(std::move(file));
      }
      std::vector<std::string> texts;
      for (uint64_t i = 0; ok && i < count; ++i) {
        std::string_view text;
        ok = Item(block, text);
        texts.push_back(KeptText(std::string(text)));
      }
      if (!ok) {
        found.Damaged = true;
        found.DamagedAt = start;
        break;
      }
      found.Files.insert(found.Files.end(), batch.begin(), batch.end());
      for (uint64_t i = 0; i < count; ++i) {
        OpenBytes += texts[i].size();
        Open.Add(id + i, std::move(texts[i]));
      }
      NextId = std::max(NextId, id + count);
    } else {
      found.Damaged = true;
      found.DamagedAt = start;
      break;
    }
  }
  Open.ForEach([&found](uint64_t id, const std::string& text) {
    found.Unfinished.push_back({id, text});
  });
  if (found.Damaged)
    TLogger::Instance()->WriteLine(kJournalDamaged +
                                       std::to_string(found.DamagedAt) + " [" + Path + "]",
                                   kJournalDamagedCode);
}

void TJournal::Start() {
  TLock lock(Lock);
  CompactLocked();
}

uint64_t TJournal::Accept(const std::vector<TJournalFile>& files, const TStringList& texts) {
  TLock lock(Lock);
  if (Bytes > std::max(kCompactBytes, 2 * OpenBytes)) CompactLocked();
  uint64_t first = NextId;
  NextId += texts.size();
  std::string block;
  PutItem(block, std::to_string(files.size()));
  for (const TJournalFile& file : files) {
    PutItem(block, file.Name);
    PutItem(block, std::to_string(file.Size));
    PutItem(block, std::to_string(file.Hash));
  }
  for (const std::string& text : texts) PutItem(block, text);
  std::string entry = std::move(Marks);
  Marks.clear();
  AppendEntry(entry, "B " + std::to_string(first) + ' ' + std::to_string(texts.size()), block);
  WriteLocked(entry);
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string kept = KeptText(texts[i]);
    OpenBytes += kept.size();
    Open.Add(first + i, std::move(kept));
  }
  return first;
}

void TJournal::Archived() {
  // Goes with the next marks: a mark lost in a crash only makes the next
  // start look for the batch's files, and they are in the archive.
  TLock lock(Lock);
  if (Marks.empty()) FirstMark = std::chrono::steady_clock::now();
  Marks += "E\n";
}

void TJournal::Done(uint64_t id) {
  if (id == 0) return;
  TLock lock(Lock);
  MarkLocked(id);
  if (Marks.size() >= kMarkBytes || std::chrono::steady_clock::now() - FirstMark >= kMarkDelay)
    FlushLocked();
}

void TJournal::Done(const std::vector<uint64_t>& ids) {
  TLock lock(Lock);
  for (uint64_t id : ids)
    if (id != 0) MarkLocked(id);
  FlushLocked();
}

void TJournal::MarkLocked(uint64_t id) {
  size_t bytes = 0;
  if (!Open.Close(id, bytes)) return;
  OpenBytes -= bytes;
  if (Marks.empty()) FirstMark = std::chrono::steady_clock::now();
  char mark[24] = "D ";
  char* end = std::to_chars(mark + 2, mark + sizeof(mark) - 1, id).ptr;
  *end++ = '\n';
  Marks.append(mark, end);
}

void TJournal::Flush() {
  TLock lock(Lock);
  FlushLocked();
}

void TJournal::FlushLocked() {
  if (Marks.empty()) return;
  WriteLocked(Marks);
  Marks.clear();
}

void TJournal::WriteLocked(const std::string& data) {
  bool ok = File && File->Append(data);
  if (ok) {
    Bytes += data.size();
    Failed = false;
    return;
  }
  // Said once for a series of failures; the service goes on without the
  // protection until the journal can be written again.
  if (!Failed)
    TLogger::Instance()->WriteLine(kUnableToWriteJournal + Path + "]", kJournalWriteFailedCode);
  Failed = true;
}

void TJournal::CompactLocked() {
  std::string contents;
  Open.ForEach([&contents](uint64_t id, const std::string& text) {
    AppendEntry(contents, "O " + std::to_string(id), text);
  });
  Marks.clear();
  File.reset();
  if (platform::ReplaceFileContents(Path, contents)) File = platform::TAppendFile::OpenExisting(Path);
  Bytes = contents.size();
  if (!File) WriteLocked(std::string());
}

size_t TJournal::OpenCount() const {
  TLock lock(Lock);
  return Open.Count();
}

uint64_t TJournal::FileBytes() const {
  TLock lock(Lock);
  return Bytes;
}
