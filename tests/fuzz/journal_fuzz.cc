// Journals of arbitrary bytes read as a start reads them.  The first byte
// chooses how the rest is laid out: as the log itself, the log just before a
// block's end (so that fragments and block ends are reached), or entries
// framed with their checksums (each a length byte and its bytes), so that
// the entries' fields and the rules on ids are reached.
#include "exchange/journal_replay.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string Framed(std::string_view entries) {
  std::string log;
  while (!entries.empty()) {
    size_t length = std::min<size_t>(static_cast<unsigned char>(entries[0]), entries.size() - 1);
    AppendLogEntry(log, 0, entries.substr(1, length));
    entries.remove_prefix(1 + length);
  }
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string log;
  switch (data[0] % 3) {
    case 0:
      log = rest;
      break;
    case 1:
      log = std::string(record_log::kBlockSize - 20, '\0') + std::string(rest);
      break;
    case 2:
      log = Framed(rest);
      break;
  }
  TJournalReplay replay = ReplayJournal(log);
  FUZZ_CHECK(replay.WholeEnd <= log.size());
  FUZZ_CHECK(replay.NextId >= 1 && replay.NextId <= journal_entry::kIdLimit);
  uint64_t end = 0;
  for (const TLogDamage& damage : replay.Damage) {
    // In order, apart, inside the log.
    FUZZ_CHECK(damage.Skipped > 0 && damage.Offset >= end);
    FUZZ_CHECK(damage.Offset + damage.Skipped <= log.size());
    end = damage.Offset + damage.Skipped + 1;
  }
  uint64_t bytes = 0;
  replay.Open.ForEach([&](uint64_t id, const std::string& text) {
    FUZZ_CHECK(id >= 1 && id < replay.NextId);
    bytes += text.size();
  });
  FUZZ_CHECK(bytes == replay.OpenBytes);
  return 0;
}
