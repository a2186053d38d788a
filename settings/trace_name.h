#pragma once

#include <string>

// The name of a channel's byte trace file in the log folder, for the service
// that writes it and for pavokctl that shows it: "trace-" + the channel's
// name + ".txt".  A channel name is the host application's text, so it is
// made safe as a file name on every platform: letters (upper-cased, since
// channel names compare without regard to case), digits, "-" and "_" stay,
// every other byte is written as "%" and two hex digits.  So the name holds
// no path delimiter, no "." (nor ".."), no control character, and two
// channels never share a file.
std::string TraceFileName(const std::string& channel);
