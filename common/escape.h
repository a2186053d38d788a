#pragma once

#include <string>
#include <string_view>

// Texts that come from outside (file names, record texts, channel names,
// peer addresses) are shown to people one line each and without anything a
// terminal would act on.  EscapeControls writes every control character of
// `text` as an escape: CR, LF and TAB as \r, \n and \t, every other byte from
// 0 to 31 and 127 as \xHH (ESC is \x1b), and the two bytes of a UTF-8 C1
// control character (U+0080 to U+009F, which some terminals act on) as two
// \xHH.  A backslash is doubled only where it would otherwise read as the
// start of an escape: before a backslash, r, n, t, x or an escaped byte.
// So a Windows path such as C:\Data\Interface stays as it is, C:\new reads
// C:\\new, and every escaped text reads back to exactly one original:
// "\\" is a backslash, \r \n \t \xHH are their bytes, and a backslash before
// anything else is itself.  Every other byte is kept.
std::string EscapeControls(std::string_view text);

// True when `text` holds a byte that EscapeControls would escape (a backslash
// does not count).
bool HasControlCharacter(std::string_view text);
