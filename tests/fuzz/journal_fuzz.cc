// Journals of arbitrary bytes read as a start reads them.  Small inputs are
// laid out over several blocks too, so that fragments and block ends are
// reached.
#include "exchange/journal_replay.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string log = FuzzText(data, size);
  // A first byte of 1 puts the rest just before the end of a block.
  if (!log.empty() && log[0] == 1) log = std::string(record_log::kBlockSize - 20, '\0') + log;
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
