#!/bin/bash
# Builds the plug-in and the host program, then prints the ruby rows of the
# given text (default: a sample).
#   tools/run-host.sh [TEXT...]        tools/run-host.sh --all
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quarvel-host
if [ $# -eq 0 ]; then
    set -- 一中文了略女嗯龥
fi
exec build/bin/quarvel-host "$@"
