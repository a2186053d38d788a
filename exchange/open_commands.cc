/*
 * Keeps open commands in two places: a deque whose slot i stands for id Base + i, and an ordered
 * map of stragglers. Add appends to the window or, for an id not after its newest, writes to the
 * map; Close empties a slot or erases from the map; Shrink trims the window's front. OpenCount
 * covers both, so moving a command to the map leaves it unchanged.
 */
#include "exchange/open_commands.h"

#include <cstdint>
#include <utility>

void TOpenCommands::Add(uint64_t id, std::string text) {
  if (Window.empty()) Base = id;
  if (id < Base + Window.size()) {
    // Not after the newest: kept apart (never the case for ids handed out
    // in order).
    if (id >= Base && Window[id - Base].Open) --OpenCount;
    if (id >= Base) Window[id - Base] = TSlot();
    if (Stragglers.insert_or_assign(id, std::move(text)).second) ++OpenCount;
    return;
  }
  // A gap of up to kWindowSlots ids is filled with closed slots further down.
  if (id - (Base + Window.size()) > kWindowSlots) {
    // Far beyond the window (ids lost to damage in a journal read at
    // start): the window starts afresh there rather than fill the gap.
    for (size_t i = 0; i < Window.size(); ++i)
      if (Window[i].Open) Stragglers.emplace(Base + i, std::move(Window[i].Text));
    Window.clear();
    Base = id;
  }
  while (Base + Window.size() < id) Window.emplace_back();
  Window.push_back({std::move(text), true});
  ++OpenCount;
  Shrink();
}

bool TOpenCommands::Close(uint64_t id, size_t& bytes) {
  if (id >= Base && id < Base + Window.size()) {
    TSlot& slot = Window[id - Base];
    if (!slot.Open) return false;
    bytes = slot.Text.size();
    slot = TSlot();
    --OpenCount;
    // With 10, 11 and 12 open in the window, closing 11 only empties its slot; closing 10 then
    // drops both, and Base becomes 12.
    Shrink();
    return true;
  }
  auto found = Stragglers.find(id);
  if (found == Stragglers.end()) return false;
  bytes = found->second.size();
  Stragglers.erase(found);
  --OpenCount;
  return true;
}

void TOpenCommands::Shrink() {
  while (!Window.empty() && (!Window.front().Open || Window.size() > kWindowSlots)) {
    if (Window.front().Open) Stragglers.emplace(Base, std::move(Window.front().Text));
    Window.pop_front();
    ++Base;
  }
}

void TOpenCommands::ForEach(
    const std::function<void(uint64_t id, const std::string& text)>& visit) const {
  auto straggler = Stragglers.begin();
  for (size_t i = 0; i <= Window.size(); ++i) {
    // The turn past the last slot uses UINT64_MAX, so stragglers left over are visited too, even
    // when the window is empty.
    uint64_t id = i < Window.size() ? Base + i : UINT64_MAX;
    for (; straggler != Stragglers.end() && straggler->first <= id; ++straggler)
      visit(straggler->first, straggler->second);
    if (i < Window.size() && Window[i].Open) visit(id, Window[i].Text);
  }
}

std::vector<uint64_t> TOpenCommands::Ids() const {
  std::vector<uint64_t> ids;
  ForEach([&ids](uint64_t id, const std::string&) { ids.push_back(id); });
  return ids;
}
