#!/bin/sh
# The plug-in must export GetPlugIn and nothing else.
set -eu
bundle="$1"
symbols=$(nm -D --defined-only "$bundle" | awk '{print $NF}' | sort)
if [ "$symbols" != "GetPlugIn" ]; then
    echo "expected GetPlugIn alone, the plug-in exports:" >&2
    echo "$symbols" >&2
    exit 1
fi
echo "exports: GetPlugIn"
