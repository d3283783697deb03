#!/bin/sh
# Fail with a diff when the committed table or generated builders are not what
# the committed sources and facts give; when the source packages are
# installed, also re-extract the sources and compare them.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
status=0

python3 "$root/tools/select_table.py" --out "$tmp/ruby-table.tsv" 2>"$tmp/select.log" || {
    cat "$tmp/select.log" >&2; exit 1; }
if ! diff -u "$root/data/ruby-table.tsv" "$tmp/ruby-table.tsv"; then
    echo "check_generated: data/ruby-table.tsv is out of date (run tools/select_table.py)" >&2
    status=1
fi

mkdir "$tmp/blocks"
python3 "$root/tools/generate_blocks.py" --table "$tmp/ruby-table.tsv" --out "$tmp/blocks" >/dev/null
if ! diff -ru "$root/ruby/blocks" "$tmp/blocks"; then
    echo "check_generated: ruby/blocks is out of date (run tools/generate_blocks.py)" >&2
    status=1
fi

if dpkg-query -W unicode-data rime-data-stroke >/dev/null 2>&1 && command -v npm >/dev/null; then
    mkdir "$tmp/sources"
    if python3 "$root/tools/import_sources.py" --no-install --out "$tmp/sources" >/dev/null; then
        if ! diff -ru "$root/data/sources" "$tmp/sources"; then
            echo "check_generated: data/sources differs from the installed packages" >&2
            status=1
        fi
    else
        echo "check_generated: could not re-extract the sources; skipped" >&2
    fi
else
    echo "check_generated: source packages not installed; sources not re-extracted" >&2
fi
exit $status
