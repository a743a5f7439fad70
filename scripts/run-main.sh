#!/usr/bin/env bash
# Sets up, builds zevaved alone and runs its main job on the sample skill folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build Release -DZEVAVED_BUILD_TESTS=OFF --target zevaved
./build/zevaved-cli/zevaved validate samples/hello-skill
