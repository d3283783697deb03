#!/bin/sh
# Whether the GetPlugIn of the library FILE is the first address past its one
# executable loadable segment (whose flags, the field before the alignment,
# end in E).
#   tests/check_entry_at_code_end.sh FILE
set -eu
file=$1
segments=$(readelf -lW "$file" | awk '$1 == "LOAD" && $(NF - 1) ~ /E$/ { print $3, $6 }')
entry=$(readelf --dyn-syms -W "$file" | awk '$8 == "GetPlugIn" { print "0x" $2 }')
if [ "$(printf '%s\n' "$segments" | grep -c .)" -ne 1 ] || [ -z "$entry" ]; then
    echo "check_entry_at_code_end: $file has not one executable loadable segment and a GetPlugIn" >&2
    exit 1
fi
set -- $segments
if [ $(($1 + $2)) -ne $((entry)) ]; then
    echo "check_entry_at_code_end: GetPlugIn of $file is at $entry, its code ends at $(printf '%#x' $(($1 + $2)))" >&2
    exit 1
fi
