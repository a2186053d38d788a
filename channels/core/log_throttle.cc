/*
 * Decides for each line whether it is written now or only counted. Note looks the line up by code
 * and text among the few entries remembered; Tick and Flush write out counts that no later line
 * has carried. Held is the number of entries whose Count is not 0, so every change of a Count from
 * or to 0 must adjust it.
 */
#include "channels/core/log_throttle.h"

#include <algorithm>

#include "settings/log_codes.h"

std::string TLogThrottle::Repeated(const std::string& text, uint32_t times) {
  return text + kRepeated + std::to_string(times) + (times == 1 ? " time)" : " times)");
}

void TLogThrottle::Release(TEntry& entry, TLines& out) {
  if (entry.Count == 0) return;
  out.push_back({entry.Code, Repeated(entry.Text, entry.Count)});
  entry.Count = 0;
  --Held;
}

void TLogThrottle::Note(uint32_t now, short code, const std::string& text, TLines& out) {
  auto found = std::find_if(Entries.begin(), Entries.end(), [&](const TEntry& entry) {
    return entry.Code == code && entry.Text == text;
  });
  // Measured from the last writing, not the last sighting, so a line that never pauses still gets
  // through once a minute.
  if (found != Entries.end() && now - found->Written < kIntervalMs) {
    if (found->Count++ == 0) ++Held;
    found->Seen = now;
    return;
  }
  // What was held back happened before this line.
  ReleaseAll(out, [&](const TEntry& entry) {
    // The entry of this very line is left out, as its count goes into the line written below.
    return found == Entries.end() || &entry != &*found;
  });
  if (found == Entries.end()) {
    if (Entries.size() >= kMaxLines) {
      // Nothing is held back now: the line written longest ago goes.
      Entries.erase(std::min_element(Entries.begin(), Entries.end(),
                                     [now](const TEntry& a, const TEntry& b) {
                                       // Ages are compared rather than ticks, so the oldest is
                                       // found across a wrap of the tick count.
                                       return now - a.Written > now - b.Written;
                                     }));
    }
    Entries.push_back({code, text, now, now, 0});
    out.push_back({code, text});
    return;
  }
  // This occurrence counts too: written at 0 s and held back at 1 to 59 s, the line at 60 s says
  // 60 times.
  uint32_t times = found->Count + 1;
  if (found->Count != 0) --Held;
  found->Count = 0;
  found->Written = found->Seen = now;
  out.push_back({code, times > 1 ? Repeated(text, times) : text});
}

void TLogThrottle::Tick(uint32_t now, TLines& out) {
  if (Held == 0) return;
  ReleaseAll(out, [now](const TEntry& entry) { return now - entry.Seen >= kIntervalMs; });
}

void TLogThrottle::Flush(TLines& out) {
  ReleaseAll(out, [](const TEntry&) { return true; });
}

void TLogThrottle::ReleaseAll(TLines& out, const std::function<bool(const TEntry&)>& which) {
  if (Held == 0) return;
  std::vector<TEntry*> held;
  for (TEntry& entry : Entries)
    if (entry.Count != 0 && which(entry)) held.push_back(&entry);
  // In the order they were last seen, so the log stays in order.
  std::sort(held.begin(), held.end(),
            [](const TEntry* a, const TEntry* b) { return a->Seen - b->Seen > 0x80000000u; });
  // The pointers stay good, as Release changes counts but never adds or removes entries.
  for (TEntry* entry : held) Release(*entry, out);
}
