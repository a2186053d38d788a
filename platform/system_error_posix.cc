/*
 * Gets error texts from strerror, copied into a std::string because a later call may overwrite
 * strerror's buffer.
 */
#include "platform/system_error.h"

#include <errno.h>

#include <cstring>

namespace platform {

std::string SystemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

std::string LastSystemErrorText() { return SystemErrorText(static_cast<unsigned long>(errno)); }

}  // namespace platform
