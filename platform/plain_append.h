#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

namespace platform {

// Opens the plain file `path` for appending, creating it when it is missing,
// and never through a link: whatever else stands under the name (a link, a
// FIFO, a device, a file with further names) is removed and a new file made
// in its place; a folder stays and the open fails.  So whoever may write the
// folder cannot lead the writer to a file elsewhere.  `size` receives the
// file's size.  Others may read, rename and delete the file while it is
// open.  A file made here may be written by the service's user only and
// read by its group.  Null on failure, with the system's reason in `error`.
std::unique_ptr<TAppendFile> OpenPlainAppend(const std::string& path, uint64_t& size,
                                             std::string& error);

}  // namespace platform
