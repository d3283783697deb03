#!/bin/bash
# The first CreateRubydata in a fresh process against a warm one in the same
# process, over RUNS fresh processes; prints the medians and the median ratio.
#
#   bench/first_create.sh [BUILD_DIR] [RUNS] [--counters]   (defaults: build, 21)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-21}
if [ ! -x "$build/bin/first_create" ]; then
    echo "first_create: no $build/bin/first_create (build the target first_create)" >&2
    exit 2
fi
exec python3 "$here/timing.py" first-create "$runs" "$build/bin/first_create" "${@:3}"
