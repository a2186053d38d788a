#!/usr/bin/env bash
# Installs what is missing, builds the Linux service and runs it in the
# foreground with its default folders beside the program (dist/linux/).
# Stop it with Ctrl-C (SIGINT) or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh linux
exec dist/linux/pavok-interface "$@"
