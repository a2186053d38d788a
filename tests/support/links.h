#pragma once

#include <string>

// A symbolic link at `link` to `target` (a folder when `folder`; on Windows a
// junction where no folder link can be made).  False where this system makes
// no link: Wine 8, for one, answers TRUE to CreateSymbolicLinkA and makes
// nothing, and has no FSCTL_SET_REPARSE_POINT (tests/wine plants links from
// outside Wine instead, which it shows as reparse points).
bool MakeLink(const std::string& target, const std::string& link, bool folder);

// True when `path` is a link itself (on Windows any reparse point).
bool IsLink(const std::string& path);
