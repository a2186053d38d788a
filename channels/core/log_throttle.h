#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Keeps a channel's log lines from flooding the log while something fails
// again and again (a connect refused every second): a line that comes again
// within a minute of when it was last written is held back and counted.
// When it comes again after the minute it is written with its count,
// " (repeated 60 times)": the times it happened since it was last written,
// this one included.  The count held back of a line that does not come
// again is written on its own once a minute has passed without it, before
// any other line of the channel (so the log stays in order), and when the
// channel ends.
//
// Pure: the caller gives the tick count and writes the lines handed back.
// Threads: one instance per channel, used by one thread at a time.
class TLogThrottle {
 public:
  static constexpr uint32_t kIntervalMs = 60 * 1000;
  // Lines remembered per channel; the oldest is forgotten beyond that.
  static constexpr size_t kMaxLines = 8;

  struct TLine {
    short Code = 0;
    std::string Text;
    bool operator==(const TLine&) const = default;
  };
  using TLines = std::vector<TLine>;

  // The line `text` with `code` happens at tick `now`: appends what to write
  // now to `out` (nothing when it is held back).
  void Note(uint32_t now, short code, const std::string& text, TLines& out);
  // Appends the counts held back of lines that have not come again for a
  // minute.
  void Tick(uint32_t now, TLines& out);
  // Appends every count held back.
  void Flush(TLines& out);
  // True while a count is held back.
  bool Holding() const { return Held != 0; }

  // The text of a line that happened `times` times since it was last
  // written.
  static std::string Repeated(const std::string& text, uint32_t times);

 private:
  struct TEntry {
    short Code = 0;
    std::string Text;
    // When it was last written, and last seen.
    uint32_t Written = 0;
    uint32_t Seen = 0;
    // Times held back since it was last written.
    uint32_t Count = 0;
  };
  void Release(TEntry& entry, TLines& out);
  // Releases the counts held back of the entries `which` picks.
  void ReleaseAll(TLines& out, const std::function<bool(const TEntry&)>& which);

  std::vector<TEntry> Entries;
  size_t Held = 0;
};
