#pragma once

#include <string>
#include <string_view>

// Shows bytes on one readable line: printable ASCII as it is, every control
// byte by its name in angle brackets (<NUL>, <STX>, <ETX>, <CR>, <LF>, <DEL>),
// bytes from 128 on as <xHH>, and "<" itself doubled ("<<"), so that the
// text can be read back without doubt.
std::string RenderBytes(std::string_view bytes);
