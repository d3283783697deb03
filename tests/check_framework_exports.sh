#!/bin/sh
# The stand-in framework exports exactly what tests/framework_exports.txt
# lists: a new export fails here, and so does a missing one, until the list
# is updated on purpose:
#   tests/check_framework_exports.sh --update build/lib/libQuarvelModel.so tests/framework_exports.txt
# Each line is an export as nm -D -C prints it, without its address: the
# symbol type, then the demangled name.
#
# One kind of name is left out, by this rule alone: the address sanitizer's
# ODR indicator "__odr_asan.<variable>", which it adds beside every exported
# variable. The variable itself is still compared, so the list is the same
# with the sanitizer and without.
set -eu
update=no
if [ "${1:-}" = --update ]; then
    update=yes
    shift
fi
library="$1"
list="$2"

export LC_ALL=C
current=$(mktemp)
listed=$(mktemp)
trap 'rm -f "$current" "$listed"' EXIT
nm -D -C --defined-only "$library" | sed -E 's/^[[:xdigit:]]+ //' |
    grep -v '^[[:alpha:]] __odr_asan\.' | sort -u >"$current"
if [ ! -s "$current" ]; then
    echo "no exports read from $library" >&2
    exit 1
fi

if [ $update = yes ]; then
    { grep '^#' "$list" || true; cat "$current"; } >"$listed"
    cp "$listed" "$list"
    echo "$list: $(wc -l <"$current") exports"
    exit 0
fi

grep -v -e '^#' -e '^$' "$list" | sort -u >"$listed"
added=$(comm -13 "$listed" "$current")
gone=$(comm -23 "$listed" "$current")
if [ -n "$added$gone" ]; then
    if [ -n "$added" ]; then
        echo "$library exports what $list does not list:" >&2
        printf '%s\n' "$added" | sed 's/^/  + /' >&2
    fi
    if [ -n "$gone" ]; then
        echo "$list lists what $library does not export:" >&2
        printf '%s\n' "$gone" | sed 's/^/  - /' >&2
    fi
    echo "If the change is meant, update the list: $0 --update $library $list" >&2
    exit 1
fi
echo "$library: the $(wc -l <"$current") exports of $list"
