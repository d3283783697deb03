#!/bin/bash
# Builds the plug-in and the host program, then prints the ruby rows of the
# given text; with no text, of standard input, or of a sample when standard
# input is a terminal. Only the rows go to standard output; building and
# installing report on standard error. Arguments, relative --plugin paths
# included, mean what they mean in the caller's directory.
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
# The text is what remains after the options, read as quarvel-host reads them.
text=no
takes_text=yes
options_ended=no
skip=no
for arg in "$@"; do
    if [ $skip = yes ]; then
        skip=no
    elif [ $options_ended = yes ]; then
        text=yes
    else
        case "$arg" in
            --) options_ended=yes ;;
            --plugin) skip=yes ;;
            --all | --help | -h) takes_text=no ;;
            -*) ;;
            *) text=yes ;;
        esac
    fi
done
# (A --plugin without its value is left for quarvel-host to report.)
if [ $text = no ] && [ $takes_text = yes ] && [ $skip = no ] && [ -t 0 ]; then
    set -- "$@" 一中文了略女嗯龥
fi
exec "$build/bin/quarvel-host" "$@"
