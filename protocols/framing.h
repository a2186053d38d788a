#pragma once

#include <cstdint>

// Bytes and sizes of the framing on the wire.  See doc/framing.md.

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;
constexpr char kLf = 0x0A;
constexpr char kCr = 0x0D;

// Longest PLAIN line; a line reaching it without a terminator is cut.
constexpr int kPlainLineSize = 200;
// Most data bytes kept of one BASIC frame; the rest of a longer frame is
// dropped.
constexpr int kBasicFrameSize = 1024;
// A BASIC frame left incomplete for this long between two reads is
// abandoned.
constexpr unsigned kBasicFrameAbandonMs = 3000;
// Least time between the starts of two BASIC transmissions.
constexpr unsigned kBasicTransmitGapMs = 50;
