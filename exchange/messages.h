#pragma once

// Every text the record format and the output file writer produce, in one
// place.

// Decode errors.
inline constexpr char kTooShort[] = "Too short command";
inline constexpr char kUnknownAction[] = "Unknown Action";
inline constexpr char kInvalidChannelName[] = "Invalid channel name";
inline constexpr char kUnknownChannelType[] = "Unknown channel type";
// Conversion errors (a printf format with the offending text).
inline constexpr char kNotAnInteger[] = "'%s' is not a valid integer value";
inline constexpr char kInvalidDate[] = "Invalid argument to date encode";
inline constexpr char kInvalidTime[] = "Invalid argument to time encode";
