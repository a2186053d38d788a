#!/usr/bin/env bash
# Installs what is missing, builds what changed of the Linux service and
# pavokctl, and runs the built service in the foreground with its folders
# beside the program (dist/linux/: Pavok-Interface.ini, Interface/, Log/).
# Stop it with Ctrl-C (SIGINT) or SIGTERM.  Arguments go to the service
# (--home FOLDER, --quiet).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# A configured build folder is only built: ninja configures again by itself
# when a CMakeLists.txt has changed.
if [[ ! -f build/linux/build.ninja ]]; then
  cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
fi
cmake --build build/linux -j "$(nproc)" --target pavok_interface pavokctl
exec dist/linux/pavok-interface "$@"
