#!/usr/bin/env bash
# Sets up, builds zevaved and shows its version and help.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build Release -DZEVAVED_BUILD_TESTS=OFF
./build/zevaved-cli/zevaved version
./build/zevaved-cli/zevaved help
