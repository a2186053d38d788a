#include "exchange/record_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange/record_log_writer.h"
#include "platform/files.h"

namespace {

using record_log::kBlockSize;
using record_log::kHeaderSize;

// A log of the given entries, and where each starts.
struct TLog {
  std::string Bytes;
  std::vector<size_t> Starts;
};

TLog Build(const std::vector<std::string>& payloads) {
  TLog log;
  for (const std::string& payload : payloads) {
    // Padding at a block's end belongs before the entry.
    size_t left = kBlockSize - log.Bytes.size() % kBlockSize;
    log.Starts.push_back(log.Bytes.size() + (left < kHeaderSize ? left : 0));
    AppendLogEntry(log.Bytes, 0, payload);
  }
  return log;
}

struct TRead {
  std::vector<std::string> Entries;
  std::vector<TLogDamage> Damage;
  uint64_t WholeEnd = 0;
};

TRead Read(std::string_view bytes) {
  TRead read;
  TRecordLogReader reader(bytes);
  TLogEntry entry;
  while (reader.Next(entry)) read.Entries.emplace_back(entry.Payload);
  read.Damage = reader.Damage();
  read.WholeEnd = reader.WholeEnd();
  return read;
}

std::string Flipped(std::string bytes, size_t at) {
  bytes[at] ^= 0x20;
  return bytes;
}

std::string Garbage(size_t size) {
  std::string bytes;
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245 + 12345;
    bytes += static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST(RecordLogTest, EntriesOfEverySizeComeBackWholeWhereverTheyStart) {
  // Sizes about a block, starting at offsets that leave a trailer of every
  // size before the next block, written in one piece or appended later.
  for (size_t lead : {0u, 5u, 6u, 7u, 8u}) {
    for (size_t size = kBlockSize - 2 * kHeaderSize - 8; size <= kBlockSize + 8; size += 3) {
      std::string first(kBlockSize - kHeaderSize - lead, 'f'), middle(size, 'm');
      std::string bytes;
      AppendLogEntry(bytes, 0, first);
      AppendLogEntry(bytes, 0, middle);
      std::string appended;
      AppendLogEntry(appended, bytes.size(), "");
      AppendLogEntry(appended, bytes.size(), "last");
      TRead read = Read(bytes + appended);
      EXPECT_EQ((std::vector<std::string>{first, middle, "", "last"}), read.Entries)
          << "lead " << lead << ", size " << size;
      EXPECT_TRUE(read.Damage.empty());
      EXPECT_EQ(bytes.size() + appended.size(), read.WholeEnd);
    }
  }
}

TEST(RecordLogTest, DamageIsSkippedAndReadingGoesOnAfterIt) {
  // Three short entries in the first block, one over three blocks, two after.
  const std::vector<std::string> payloads = {"first", "", std::string(300, 's'),
                                             std::string(70000, 'L'), "after", "last"};
  const TLog log = Build(payloads);
  const std::string& whole = log.Bytes;
  const std::vector<size_t>& at = log.Starts;
  ASSERT_LT(at[2], kBlockSize);
  ASSERT_GT(at[4], 2 * kBlockSize);
  auto entries = [&payloads](std::vector<size_t> indexes) {
    std::vector<std::string> selected;
    for (size_t i : indexes) selected.push_back(payloads[i]);
    return selected;
  };
  const std::vector<size_t> all = {0, 1, 2, 3, 4, 5};
  struct Case {
    std::string Name;
    std::string Bytes;
    std::vector<size_t> Entries;
    std::vector<TLogDamage> Damage;
  };
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"whole", whole, all, {}},
      {"torn in the last header", whole.substr(0, at[5] + 3), {0, 1, 2, 3, 4}, {{at[5], 3}}},
      {"torn in the last payload", whole.substr(0, whole.size() - 1), {0, 1, 2, 3, 4},
       {{at[5], whole.size() - 1 - at[5]}}},
      {"torn between the fragments of an entry", whole.substr(0, at[3] + 40000), {0, 1, 2},
       {{at[3], 40000}}},
      // The rest of the block goes with a damaged entry, and the parts of
      // the long entry whose start went with it.
      {"damaged in the first block", Flipped(whole, at[1] + 2), {0, 4, 5},
       {{at[1], at[4] - at[1]}}},
      {"damaged in a middle fragment", Flipped(whole, kBlockSize + 100), {0, 1, 2, 4, 5},
       {{at[3], at[4] - at[3]}}},
      {"garbage", Garbage(100000), {}, {{0, 100000}}},
      {"garbage after", whole + "Z 1 2\n", all, {{whole.size(), 6}}},
      {"zeros after", whole + std::string(40000, '\0'), all, {{whole.size(), 40000}}},
  };
  for (const Case& c : cases) {
    TRead read = Read(c.Bytes);
    EXPECT_EQ(entries(c.Entries), read.Entries) << c.Name;
    EXPECT_EQ(c.Damage, read.Damage) << c.Name;
  }
  EXPECT_EQ(at[5], Read(whole.substr(0, whole.size() - 1)).WholeEnd);
}

// A file in memory that a test can make fail: a full disk takes only
// `Room` more bytes of a write and fails it.
class TMemoryFile : public platform::TAppendFile {
 public:
  explicit TMemoryFile(std::string& bytes) : Bytes(bytes) {}
  bool Append(std::string_view data) override {
    if (data.size() > Room) {
      Bytes += data.substr(0, Room);
      Room = 0;
      return false;
    }
    Room -= data.size();
    Bytes += data;
    return true;
  }
  bool Truncate(uint64_t size) override {
    if (!CanTruncate) return false;
    Bytes.resize(size);
    return true;
  }
  bool RestrictToOwner() override { return true; }
  bool Sync() override { return true; }

  std::string& Bytes;
  size_t Room = SIZE_MAX;
  bool CanTruncate = true;
};

TEST(RecordLogWriterTest, ATornWriteIsCutBackAndWrittenAgain) {
  std::string bytes;
  AppendLogEntry(bytes, 0, "from before");
  const size_t before = bytes.size();
  bytes += "torn";  // the previous run ended in the middle of a write
  auto owned = std::make_unique<TMemoryFile>(bytes);
  TMemoryFile& file = *owned;
  TRecordLogWriter writer(std::move(owned), before, bytes.size());

  writer.Add("one");
  ASSERT_TRUE(writer.Write());
  EXPECT_EQ((std::vector<std::string>{"from before", "one"}), Read(bytes).Entries);
  EXPECT_TRUE(Read(bytes).Damage.empty());

  // The disk fills in the middle of a write, then cannot be cut back.
  file.Room = 5;
  writer.Add("two");
  EXPECT_FALSE(writer.Write());
  file.CanTruncate = false;
  writer.Add("three");
  EXPECT_FALSE(writer.Write());
  EXPECT_EQ(2u, Read(bytes).Entries.size());
  EXPECT_EQ(1u, Read(bytes).Damage.size());
  EXPECT_GT(writer.WaitingBytes(), 0u);

  // Room again: the tear goes, everything follows in order.
  file.Room = SIZE_MAX;
  file.CanTruncate = true;
  writer.Add("four");
  ASSERT_TRUE(writer.Write());
  TRead read = Read(bytes);
  EXPECT_EQ((std::vector<std::string>{"from before", "one", "two", "three", "four"}), read.Entries);
  EXPECT_TRUE(read.Damage.empty());
  EXPECT_EQ(bytes.size(), writer.Size());
  EXPECT_EQ(0u, writer.WaitingBytes());
}

}  // namespace
