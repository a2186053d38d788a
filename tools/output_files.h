#pragma once

#include <set>
#include <string>
#include <vector>

#include "exchange/command.h"

// The service's output files, in%.6d.txt, as a host application follows
// them.

// The number of an output file's name ("in" + digits + ".txt", any letter
// case), or -1 for any other name.
int OutputNumber(const std::string& name);

// Sorts output file names into number order.  When the numbering has wrapped
// (numbers from the top half and from the bottom half of 1 to 999999 are
// present at once) the top half comes first.
void SortOutputNames(std::vector<std::string>& names);

// Remembers which output files have been shown.
class TOutputFollower {
 public:
  // From a listing of the data folder: the output files not shown yet, in
  // number order; they count as shown from now on.  A name that has left the
  // listing is forgotten, so that a later file of that name is new again.
  std::vector<std::string> Fresh(const std::vector<std::string>& listing);
  // Counts a file as not shown (it could not be read yet).
  void Forget(const std::string& name);

 private:
  std::set<std::string> Shown;
};

// The answer `watch --until` waits for: ACTION or ACTION:TEXT, a record
// with that action word whose payload is TEXT, where "*" in TEXT stands for
// any run of bytes (status:Channels=0, status:Connected=YES*,
// received:*ACK*).
struct TUntil {
  TActionKind Action = akNone;
  bool HasText = false;
  std::string Text;

  // Throws TUsageError for an unknown action word.
  static TUntil Parse(const std::string& text);
  bool Matches(const TCommand& command) const;
};

// One readable line for a record of the file `name`: file name, number,
// date, time, channel ("-" for none), action and the payload shown by
// RenderBytes; for a record that does not decode, the file name, "error:",
// the decoder's text and the whole record shown by RenderBytes.
std::string WatchLine(const std::string& name, const std::string& record);
