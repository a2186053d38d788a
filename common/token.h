#pragma once

#include <string>

// The field splitter.  Every character of `source` that occurs in
// `separators` separates two fields; fields are numbered from 1 and empty
// fields count.  `token` receives field `index` exactly (untrimmed).  Answers
// true when `source` ended before field `index` began.
bool GetToken(const std::string& source, std::string& token, int index,
              const std::string& separators);
// The token GetToken leaves, its result dropped.
std::string Token(const std::string& source, int index, const std::string& separators);
