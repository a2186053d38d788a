#pragma once

#include <string>

// The bytes of a file, or of standard input for "-", unchanged.  Throws
// Exception when they cannot be read.
std::string ReadSource(const std::string& fileName);

// Puts standard input into binary mode where the platform has a text mode.
void SetBinaryStandardInput();
