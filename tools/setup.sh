#!/bin/bash
# Installs the Debian packages that a kind of work needs. The names are
# Debian 12's (bookworm), LLVM's release among them; other systems install the
# same tools by their own names.
#   tools/setup.sh [GROUP...]     groups: host tests data macos bench (default: all)
# Everything it prints goes to standard error.
set -euo pipefail
exec 1>&2

# The LLVM release that the fuzzer, the build with libc++ and the macOS cross
# build use.
read -r llvm <"$(dirname "$0")/../cmake/llvm-version"

declare -A group=(
    # building the plug-in, the stand-in framework and the host program
    [host]="cmake ninja-build g++"
    # the test suites (lld: a fixture linked by ld.lld), the sanitizer builds,
    # valgrind, the fuzzer and the build with clang and libc++
    [tests]="cmake ninja-build g++ googletest libgtest-dev binutils lld valgrind clang-$llvm libclang-rt-$llvm-dev libc++-$llvm-dev libc++abi-$llvm-dev python3 python3-pulp coinor-cbc"
    # refreshing data/sources and the table from the named packages
    [data]="python3 python3-pulp coinor-cbc unicode-data rime-data-stroke"
    # cross-linking the macOS bundle
    [macos]="cmake ninja-build clang-$llvm lld-$llvm llvm-$llvm libc++-$llvm-dev libc++abi-$llvm-dev"
    # the benchmarks and the ICU peer program
    [bench]="cmake ninja-build g++ libbenchmark-dev libicu-dev"
)

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(host tests data macos bench)
missing=()
for g in "${wanted[@]}"; do
    if [ -z "${group[$g]+set}" ]; then
        echo "setup: unknown group '$g' (host tests data macos bench)"
        exit 2
    fi
    for p in ${group[$g]}; do
        dpkg -s "$p" >/dev/null 2>&1 || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
    done
    # npm from Debian, unless the machine's Node.js already brings its own
    # (the two packages conflict).
    if [ "$g" = data ] && ! command -v npm >/dev/null && [[ " ${missing[*]} " != *" npm "* ]]; then
        missing+=(npm)
    fi
done
[ ${#missing[@]} -gt 0 ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)"
    exit 1
fi
echo "setup: installing ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
