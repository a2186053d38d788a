#pragma once

#include <cstdint>

// A serial line's rate given as a number, for rates that the termios table
// of speed codes lacks (14400, 56000, 128000...): Linux takes any rate
// through termios2 with BOTHER.  A file of its own, since the kernel's
// termios2 header cannot be included beside <termios.h>.  `fd` is an open
// terminal device.

// Sets both directions to `rate`; the other line settings stay.
bool SetLineRate(int fd, uint32_t rate);
// The rates now set, as the kernel reports them.
bool GetLineRate(int fd, uint32_t& input, uint32_t& output);
