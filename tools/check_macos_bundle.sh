#!/bin/bash
# Cross-builds the macOS bundle on Linux through CMakeLists.txt's macOS branch
# (cmake/macos-cross.cmake: clang, ld64.lld, the text stubs of
# cmake/macos-stubs), then inspects what a Mac would load:
#   tools/check_macos_bundle.sh [BUILD_DIR]      (default build-macos)
# The executable is BUILD_DIR/Corvane2022.QuarvelPlugin/Versions/A/Corvane2022.
# Prints every inspection; exits non-zero if any of them misses.
# Loading it, code signing and the real QuarvelModel need a Mac.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-macos}
jobs=${JOBS:-$(nproc)}
read -r llvm_version <cmake/llvm-version
llvm=/usr/lib/llvm-$llvm_version/bin
tools/setup.sh macos

install_name=/Corvane2022.QuarvelPlugin/Versions/A/Corvane2022
framework=@executable_path/QuarvelModel.framework/Versions/A/QuarvelModel
bundle=$build/Corvane2022.QuarvelPlugin
exe=$bundle/Versions/A/Corvane2022

# A Mac release build: Release, the deployment target from CMakeLists.txt.
cmake -S . -B "$build" -G Ninja --toolchain cmake/macos-cross.cmake -DCMAKE_BUILD_TYPE=Release \
      -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
# Linked afresh every time, so that the stubs as they stand now are the ones used.
rm -f "$exe" "$build/lib/QuarvelModel.framework/Versions/A/QuarvelModel"
if ! cmake --build "$build" -j "$jobs" --target Corvane2022; then
    echo "check_macos_bundle: the cross build failed; if the link names an undefined symbol," >&2
    echo "  run tools/macos/make_stubs.sh $build and commit cmake/macos-stubs" >&2
    exit 1
fi

failures=0
pass() { echo "ok    $1"; }
fail() { echo "FAIL  $1: $2"; failures=$((failures + 1)); }
expect() {   # WHAT FOUND WANTED
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "found '$2'"; fi
}
words() { paste -sd ' ' -; }   # lines to one line

echo "== inspecting $exe"

# The Mach-O header: magic, cpu type, file type, flags.
read -r magic cpu _ _ filetype _ _ flags < <("$llvm/llvm-objdump" --macho --private-header "$exe" | tail -n 1)
expect "64-bit Mach-O (MH_MAGIC_64)" "$magic" MH_MAGIC_64
expect "cpu x86_64" "$cpu" X86_64
expect "file type DYLIB (a dynamic library, not a bundle)" "$filetype" DYLIB
if [[ " $flags " == *" TWOLEVEL "* ]]; then pass "two-level namespace"; else fail "two-level namespace" "flags $flags"; fi

id=$("$llvm/llvm-otool" -D "$exe" | tail -n +2)
expect "LC_ID_DYLIB $install_name" "$id" "$install_name"

loads=$("$llvm/llvm-otool" -L "$exe" | tail -n +2 | awk '{print $1}' | grep -vxF "$id" | sort | words)
wanted=$(printf '%s\n' "$framework" /usr/lib/libSystem.B.dylib /usr/lib/libc++.1.dylib | sort | words)
expect "LC_LOAD_DYLIB $wanted" "$loads" "$wanted"

# Every imported symbol is bound to one of those libraries by name (no flat
# lookup, as -undefined dynamic_lookup would leave).
binds=$("$llvm/llvm-objdump" --macho --bind --lazy-bind --weak-bind "$exe" |
        awk '$1 == "__DATA" || $1 == "__DATA_CONST" {print $(NF-1)}' | sort -u | words)
if [ -n "$binds" ] && ! tr ' ' '\n' <<<"$binds" | grep -qvxE 'QuarvelModel|libc\+\+|libSystem'; then
    pass "imports bound to QuarvelModel, libc++ and libSystem"
else
    fail "imports bound to QuarvelModel, libc++ and libSystem" "bound to $binds"
fi

version=$("$llvm/llvm-otool" -l "$exe" | awk '
    /cmd LC_BUILD_VERSION/ {b = 1} b && $1 == "platform" {p = $2} b && $1 == "minos" {print p, $2; b = 0}
    /cmd LC_VERSION_MIN_MACOSX/ {m = 1} m && $1 == "version" {print "macos", $2; m = 0}')
expect "minimum macOS 10.14 (LC_BUILD_VERSION)" "$version" "macos 10.14"

exports=$("$llvm/llvm-objdump" --macho --exports-trie "$exe" | awk 'f {print $NF} /^Exports trie:/ {f = 1}' | words)
expect "export trie holds _GetPlugIn alone" "$exports" _GetPlugIn

# The static initialisers in the order the loader runs them: each pointer of
# __mod_init_func mapped to the function at that address.
pointers=$("$llvm/llvm-objdump" --macho --section=__DATA,__mod_init_func --section=__DATA_CONST,__mod_init_func "$exe" |
           awk '$1 ~ /^0x/ {print $2}')
functions=$("$llvm/llvm-nm" -n "$exe" | awk '$2 ~ /^[tT]$/')
initialisers=$(for p in $pointers; do
    awk -v a="$(printf '%016x' "$p")" '$1 == a {print $3}' <<<"$functions" | head -n 1
done | words)
echo "      initialisers: $initialisers"
units=$(tr ' ' '\n' <<<"$initialisers" | sed -n 's/^__GLOBAL__sub_I_\(NoxstartShut\|Rubydata\|PlugIn\)\.cpp$/\1/p' | words)
expect "initialisers run NoxstartShut, Rubydata, PlugIn" "$units" "NoxstartShut Rubydata PlugIn"

# The bundle's links.
expect "Versions/Current -> A" "$(readlink "$bundle/Versions/Current" || true)" A
for top in Corvane2022 Resources; do
    if [ "$bundle/$top" -ef "$bundle/Versions/A/$top" ]; then
        pass "$top -> Versions/Current/$top"
    else
        fail "$top -> Versions/Current/$top" "'$(readlink "$bundle/$top" || true)'"
    fi
done

plist=$bundle/Versions/A/Resources/Info.plist
value() { [ -f "$plist" ] && awk -v k="<key>$1</key>" 'f {sub(/.*<string>/, ""); sub(/<\/string>.*/, ""); print; exit} index($0, k) {f = 1}' "$plist"; }
expect "Info.plist CFBundleExecutable Corvane2022" "$(value CFBundleExecutable)" Corvane2022
identifier=$(value CFBundleIdentifier)
if [[ "$identifier" =~ ^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.Corvane2022$ ]]; then
    pass "Info.plist CFBundleIdentifier: reverse domain ending in Corvane2022"
else
    fail "Info.plist CFBundleIdentifier: reverse domain ending in Corvane2022" "found '$identifier'"
fi
expect "Info.plist LSMinimumSystemVersion 10.14" "$(value LSMinimumSystemVersion)" 10.14

# The stand-in framework the plug-in was linked against.
expect "stand-in QuarvelModel's LC_ID_DYLIB $framework" \
    "$("$llvm/llvm-otool" -D "$build/lib/QuarvelModel.framework/Versions/A/QuarvelModel" | tail -n +2)" "$framework"

# The stubs list exactly what the objects use.
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
tools/macos/make_stubs.sh "$build" "$stubs" 2>/dev/null
if diff -r cmake/macos-stubs "$stubs" >/dev/null; then
    pass "cmake/macos-stubs list the symbols the objects use"
else
    fail "cmake/macos-stubs list the symbols the objects use" \
         "$(diff -r cmake/macos-stubs "$stubs" | grep '^[<>]' | tr -d "'" | words); run tools/macos/make_stubs.sh $build"
fi

if [ "$failures" -gt 0 ]; then
    echo "check_macos_bundle: $failures inspection(s) failed" >&2
    exit 1
fi
echo "check_macos_bundle: every inspection holds"
