#!/usr/bin/env bash
# Builds Kirano (installing missing Debian packages when run as root) and runs
# a game:  ./run.sh [kirano options] [GAME_DIR] [ARG...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
KIRANO_TARGETS="kirano demo" "$root/scripts/setup.sh" build -DCMAKE_BUILD_TYPE=Release
exec "$root/build/engine/kirano" "$@"
