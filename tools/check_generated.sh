#!/bin/sh
# Fail with a diff when the committed table, generated builders or source
# extracts are not what the committed sources and facts, and the named package
# versions, give. The sources are re-extracted every time: the Debian packages
# and npm must be installed (tools/setup.sh data) and the npm registry
# reachable, or the check fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
status=0
# Debian's interpreter, which sees python3-pulp (the setup script installs it).
python=/usr/bin/python3
[ -x "$python" ] || python=python3

"$python" "$root/tools/select_table.py" --out "$tmp/ruby-table.tsv" 2>"$tmp/select.log" || {
    cat "$tmp/select.log" >&2; exit 1; }
if ! diff -u "$root/data/ruby-table.tsv" "$tmp/ruby-table.tsv"; then
    echo "check_generated: data/ruby-table.tsv is out of date (run tools/select_table.py)" >&2
    status=1
fi

mkdir "$tmp/blocks"
"$python" "$root/tools/generate_blocks.py" --table "$tmp/ruby-table.tsv" --out "$tmp/blocks" >/dev/null
if ! diff -ru "$root/ruby/blocks" "$tmp/blocks"; then
    echo "check_generated: ruby/blocks is out of date (run tools/generate_blocks.py)" >&2
    status=1
fi

mkdir "$tmp/sources"
if "$python" "$root/tools/import_sources.py" --out "$tmp/sources" >/dev/null; then
    if ! diff -ru "$root/data/sources" "$tmp/sources"; then
        echo "check_generated: data/sources differs from what the named package versions give" \
             "(run tools/import_sources.py)" >&2
        status=1
    fi
else
    echo "check_generated: could not re-extract data/sources (above: why)" >&2
    status=1
fi
exit $status
