#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "tools/read_source.h"

// Without this the C runtime would turn CR LF into LF and stop at Ctrl-Z.
void SetBinaryStandardInput() { _setmode(_fileno(stdin), _O_BINARY); }
