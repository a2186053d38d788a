#include "tools/read_source.h"

// Standard input has no text mode here.
void SetBinaryStandardInput() {}
