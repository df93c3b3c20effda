#!/usr/bin/env bash
# Sets up, builds and runs korvane's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build/korvane --help
