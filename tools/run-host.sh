#!/bin/bash
# Builds the plug-in and the host program, then runs quarvel-host with the
# arguments as given: it prints the ruby rows of the text, or of standard
# input when there is none. With no arguments at all and standard input a
# terminal, it prints the rows of a sample instead. Only the rows go to
# standard output; building and installing report on standard error.
# quarvel-host runs in the caller's directory, so arguments, relative
# --plugin paths included, mean what they mean there.
#   tools/run-host.sh [OPTION...] [TEXT...]     tools/run-host.sh --all
#   tools/run-host.sh < text.txt > rows.tsv
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/tools/setup.sh" host
if [ ! -f "$build/CMakeCache.txt" ]; then
    # A first build needs nothing beyond the host packages: no tests, no
    # benchmarks (tools/run-tests.sh turns them on). Later builds keep the
    # configuration and redo it when the build files change.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >&2
fi
cmake --build "$build" --target quarvel-host >&2
# The options are quarvel-host's alone: they are passed on, never read here.
if [ $# -eq 0 ] && [ -t 0 ]; then
    set -- 一中文了略女嗯龥
fi
exec "$build/bin/quarvel-host" "$@"
