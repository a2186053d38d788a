#pragma once

#include <string>
#include <vector>

// An ordered list of byte strings: record texts, saved config lines.
using TStringList = std::vector<std::string>;
