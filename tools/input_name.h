#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Names for new input files.  The service reads the input files present at
// one look in the order of their names, so a new file must sort after every
// input file still waiting.  The names are "out", a time stamp, a counter of
// three digits and ".txt": out20250314093015123000.txt.

// The UTC time as yyyymmddhhnnsszzz (17 digits, milliseconds last).
std::string NameStamp(std::chrono::system_clock::time_point time);

// The attempt-th (from 0) name for a new input file that sorts after every
// name in `present` by `compare` (the service's name order): "out" + stamp +
// counter + ".txt" with the first counter that sorts after them all, or,
// when none does (a waiting file of another writer sorts after the stamp,
// such as out9.txt), the greatest present name's stem followed by the stamp
// and a counter.  Empty when the counters run out.
std::string InputName(const std::vector<std::string>& present, const std::string& stamp,
                      int attempt,
                      const std::function<int(const std::string&, const std::string&)>& compare);
