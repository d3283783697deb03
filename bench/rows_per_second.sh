#!/bin/bash
# The host program's rows per second over a large input: at least MB megabytes
# of Han text (every character of the table in turn, a line break every 64)
# written to a file once, then given to quarvel-host on standard input.
#
#   bench/rows_per_second.sh [BUILD_DIR] [MB] [RUNS]   (defaults: build, 48, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
mb=${2:-48}
runs=${3:-3}
host="$build/bin/quarvel-host"
if [ ! -x "$host" ]; then
    echo "rows_per_second: no $host (build the target quarvel-host)" >&2
    exit 2
fi
input="$build/bench-han-${mb}MB.txt"
if [ ! -s "$input" ]; then
    python3 - "$input" "$mb" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
chunk = "".join(chr(0x4E00 + (i % 20902)) + ("\n" if i % 64 == 63 else "") for i in range(20902 * 64))
data = chunk.encode()
with open(path, "wb") as out:
    written = 0
    while written < mb << 20:
        out.write(data)
        written += len(data)
PY
fi
rows=$(python3 -c "import sys; t=open(sys.argv[1],encoding='utf-8').read(); print(sum(1 for ch in t if not ch.isspace()))" "$input")
python3 - "$host" "$input" "$rows" "$runs" "$here" <<'PY'
import sys
sys.path.insert(0, sys.argv[5])
import timing
host, path, rows, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
seconds = timing.repeat(runs, [host], stdin_path=path)
import os
print(f"{os.path.getsize(path) / 1e6:.1f} MB, {rows} rows in {seconds:.2f} s: {rows / seconds / 1e6:.2f} million rows per second")
PY
