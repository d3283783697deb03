#!/bin/bash
# The whole process of `quarvel-host --all` against the ICU Han-Latin program
# giving the pinyin of the same 20,902 characters, both to /dev/null, run
# alternately after a warm-up; prints each median and the median ratio.
#
#   bench/compare_icu.sh [BUILD_DIR] [ROUNDS]     (defaults: build, 21)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-21}
for program in quarvel-host icu_han_latin; do
    if [ ! -x "$build/bin/$program" ]; then
        echo "compare_icu: no $build/bin/$program (build the targets quarvel-host and icu_han_latin)" >&2
        exit 2
    fi
done
exec python3 "$here/timing.py" compare "$rounds" \
    "$build/bin/quarvel-host" --all -- "$build/bin/icu_han_latin"
