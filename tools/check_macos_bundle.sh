#!/bin/bash
# Cross-builds the macOS bundle on Linux through CMakeLists.txt's macOS branch
# (cmake/macos-cross.cmake: clang, ld64.lld, the text stubs of
# cmake/macos-stubs), then inspects what a Mac would load:
#   tools/check_macos_bundle.sh [BUILD_DIR]      (default build-macos)
# The executable is BUILD_DIR/Corvane2022.QuarvelPlugin/Versions/A/Corvane2022.
# Every system symbol the compiled objects import must be one of
# tools/macos/sdk-symbols.txt, the names checked against Apple's SDK.
# Prints every inspection; exits non-zero if any of them misses.
# Loading it, code signing and the real QuarvelModel need a Mac.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-macos}
jobs=${JOBS:-$(nproc)}
read -r llvm_version <cmake/llvm-version
llvm=/usr/lib/llvm-$llvm_version/bin
sdk_symbols=tools/macos/sdk-symbols.txt
tools/setup.sh macos

install_name=/Corvane2022.QuarvelPlugin/Versions/A/Corvane2022
framework=@executable_path/QuarvelModel.framework/Versions/A/QuarvelModel
bundle=$build/Corvane2022.QuarvelPlugin
exe=$bundle/Versions/A/Corvane2022

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A Mac release build: Release, the deployment target from CMakeLists.txt.
cmake -S . -B "$build" -G Ninja --toolchain cmake/macos-cross.cmake -DCMAKE_BUILD_TYPE=Release \
      -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF --no-warn-unused-cli >/dev/null
# Linked afresh every time, so that the stubs as they stand now are the ones used.
# Every object is compiled even where a link fails, for the imports below.
rm -f "$exe" "$build/lib/QuarvelModel.framework/Versions/A/QuarvelModel"
built=yes
cmake --build "$build" -j "$jobs" --target Corvane2022 -- -k 0 || built=no

failures=0
pass() { echo "ok    $1"; }
fail() { echo "FAIL  $1: $2"; failures=$((failures + 1)); }
expect() {   # WHAT FOUND WANTED
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "found '$2'"; fi
}
words() { paste -sd ' ' -; }   # lines to one line

plist=$bundle/Versions/A/Resources/Info.plist
value() { [ -f "$plist" ] && awk -v k="<key>$1</key>" 'f {sub(/.*<string>/, ""); sub(/<\/string>.*/, ""); print; exit} index($0, k) {f = 1}' "$plist"; }
# The minimum macOS, as CMakeLists.txt gives it to the build and Info.plist.
minimum=$(value LSMinimumSystemVersion || true)
if [[ "$minimum" =~ ^[0-9]+(\.[0-9]+)+$ ]]; then
    pass "Info.plist LSMinimumSystemVersion $minimum"
else
    fail "Info.plist LSMinimumSystemVersion" "found '$minimum', not a version"
fi

echo "== the system symbols of the objects of QuarvelModel and the plug-in"
# What the objects use and none of them defines, against the checked list.
# (___dso_handle is the linker's own.)
find "$build/CMakeFiles/QuarvelModel.dir" "$build/CMakeFiles/corvane_objects.dir" -name '*.o' | sort >"$tmp/objects"
mapfile -t objects <"$tmp/objects"
[ ${#objects[@]} -gt 0 ] || { echo "check_macos_bundle: no objects in $build" >&2; exit 1; }
"$llvm/llvm-nm" -u -j "${objects[@]}" >"$tmp/undefined"
"$llvm/llvm-nm" --defined-only -j "${objects[@]}" >"$tmp/defined"
names() { awk 'NF && !/:$/ && $0 != "___dso_handle"' "$1" | LC_ALL=C sort -u; }
names "$tmp/defined" >"$tmp/defined.sorted"
names "$tmp/undefined" | LC_ALL=C comm -23 - "$tmp/defined.sorted" >"$tmp/imports"
awk '!/^[[:space:]]*(#|$)/ {print $1}' "$sdk_symbols" | LC_ALL=C sort -u >"$tmp/listed"
outside=$(LC_ALL=C comm -23 "$tmp/imports" "$tmp/listed")
if [ -z "$outside" ]; then
    pass "the $(wc -l <"$tmp/imports") imports are all in $sdk_symbols"
fi
for name in $outside; do
    fail "import $name" "not in $sdk_symbols: verify it against the macOS ${minimum:-minimum} SDK's text stubs (MacOSX${minimum}.sdk/usr/lib/*.tbd, github.com/phracker/MacOSX-SDKs) before adding it to $sdk_symbols"
done
# dyld_stub_binder is the linker's import, not the objects'.
unused=$(LC_ALL=C comm -13 "$tmp/imports" "$tmp/listed" | awk '$0 != "dyld_stub_binder"' | words)
[ -z "$unused" ] || echo "      listed, not imported (remove them once no build type uses them): $unused"

# The stubs are the list's.
tools/macos/make_stubs.sh "$tmp/stubs" 2>/dev/null
if diff -r cmake/macos-stubs "$tmp/stubs" >/dev/null; then
    pass "cmake/macos-stubs written from $sdk_symbols"
else
    fail "cmake/macos-stubs written from $sdk_symbols" \
         "$(diff -r cmake/macos-stubs "$tmp/stubs" | grep '^[<>]' | tr -d "'" | words); run tools/macos/make_stubs.sh"
fi

if [ "$built" = no ]; then
    echo "check_macos_bundle: the cross build failed (above); $failures inspection(s) failed" >&2
    exit 1
fi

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
expect "minimum macOS $minimum (LC_BUILD_VERSION)" "$version" "macos $minimum"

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

expect "Info.plist CFBundleExecutable Corvane2022" "$(value CFBundleExecutable)" Corvane2022
identifier=$(value CFBundleIdentifier)
if [[ "$identifier" =~ ^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.Corvane2022$ ]]; then
    pass "Info.plist CFBundleIdentifier: reverse domain ending in Corvane2022"
else
    fail "Info.plist CFBundleIdentifier: reverse domain ending in Corvane2022" "found '$identifier'"
fi

# The stand-in framework the plug-in was linked against.
expect "stand-in QuarvelModel's LC_ID_DYLIB $framework" \
    "$("$llvm/llvm-otool" -D "$build/lib/QuarvelModel.framework/Versions/A/QuarvelModel" | tail -n +2)" "$framework"

if [ "$failures" -gt 0 ]; then
    echo "check_macos_bundle: $failures inspection(s) failed" >&2
    exit 1
fi
echo "check_macos_bundle: every inspection holds"
