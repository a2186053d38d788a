/*
 * Hands out the four version numbers fixed at build time, so it cannot fail.
 */
#include "platform/version.h"

#include "pavok_version.h"

namespace platform {

void ReadOwnVersion(int& major, int& minor, int& release, int& build) {
  major = PAVOK_VERSION_MAJOR;
  minor = PAVOK_VERSION_MINOR;
  release = PAVOK_VERSION_RELEASE;
  build = PAVOK_VERSION_BUILD;
}

}  // namespace platform
