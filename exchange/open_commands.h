#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The commands of the journal that are not finished, by id, each with the
// text kept of it.  Ids come in rising order and mostly finish in about that
// order, so the recent ones live in a window indexed by id; an id that stays
// open while very many later ones pass moves out of the window into a map of
// its own, so memory follows the number of open commands, not the number
// that passed.
//
// Thread safety: none; the journal holds its lock around every call.
class TOpenCommands {
 public:
  // Slots of the window before its oldest open ids move to the map.
  static constexpr size_t kWindowSlots = 65536;

  void Add(uint64_t id, std::string text);
  // Answers whether the id was open; `bytes` receives its text's size.
  bool Close(uint64_t id, size_t& bytes);
  size_t Count() const { return OpenCount; }
  // Every open command in rising order of id.
  void ForEach(const std::function<void(uint64_t id, const std::string& text)>& visit) const;
  // Their ids, rising.
  std::vector<uint64_t> Ids() const;

 private:
  struct TSlot {
    std::string Text;
    bool Open = false;
  };
  // Drops the finished slots at the front and moves open ones beyond the
  // window's size to the map.
  void Shrink();

  std::deque<TSlot> Window;
  uint64_t Base = 0;  // the id of Window.front()
  std::map<uint64_t, std::string> Stragglers;
  size_t OpenCount = 0;
};
