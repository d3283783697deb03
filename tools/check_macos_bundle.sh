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
llvm=/usr/lib/llvm-14/bin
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
check() {   # DESCRIPTION CONDITION-RESULT DETAIL
    if [ "$2" = ok ]; then
        echo "ok    $1"
    else
        echo "FAIL  $1: $3"
        failures=$((failures + 1))
    fi
}
is() { [ "$1" = "$2" ] && echo ok || echo no; }

echo "== inspecting $exe"

# The Mach-O header: magic, cpu type, file type, flags.
read -r magic cpu _ _ filetype _ _ flags < <("$llvm/llvm-objdump" --macho --private-header "$exe" | tail -n 1)
check "64-bit Mach-O (MH_MAGIC_64)" "$(is "$magic" MH_MAGIC_64)" "$magic"
check "cpu x86_64" "$(is "$cpu" X86_64)" "$cpu"
check "file type DYLIB (a dynamic library, not a bundle)" "$(is "$filetype" DYLIB)" "$filetype"
[[ " $flags " == *" TWOLEVEL "* ]] && r=ok || r=no
check "two-level namespace" "$r" "flags: $flags"

id=$("$llvm/llvm-otool" -D "$exe" | tail -n +2)
check "LC_ID_DYLIB $install_name" "$(is "$id" "$install_name")" "'$id'"

loads=$("$llvm/llvm-otool" -L "$exe" | tail -n +2 | awk '{print $1}' | grep -vx "$id" | sort)
want=$(printf '%s\n' "$framework" /usr/lib/libSystem.B.dylib /usr/lib/libc++.1.dylib | sort)
check "LC_LOAD_DYLIB: $(echo $want)" "$(is "$loads" "$want")" "$(echo $loads)"

# Every imported symbol is bound to one of those libraries by name (no flat
# lookup, as -undefined dynamic_lookup would leave).
binds=$("$llvm/llvm-objdump" --macho --bind --lazy-bind --weak-bind "$exe" |
        awk '$1 == "__DATA" || $1 == "__DATA_CONST" {print $(NF-1)}' | sort -u)
check "imports bound to QuarvelModel, libc++ and libSystem" \
      "$([ -n "$binds" ] && [ -z "$(grep -vxE 'QuarvelModel|libc\+\+|libSystem' <<<"$binds")" ] && echo ok || echo no)" \
      "$(echo $binds)"

version=$("$llvm/llvm-otool" -l "$exe" | awk '
    /cmd LC_BUILD_VERSION/ {b = 1} b && $1 == "platform" {p = $2} b && $1 == "minos" {print p, $2; b = 0}
    /cmd LC_VERSION_MIN_MACOSX/ {m = 1} m && $1 == "version" {print "macos", $2; m = 0}')
check "minimum macOS 10.14 (LC_BUILD_VERSION)" "$(is "$version" "macos 10.14")" "'$version'"

exports=$("$llvm/llvm-objdump" --macho --exports-trie "$exe" | awk 'f {print $NF} /^Exports trie:/ {f = 1}')
check "export trie holds _GetPlugIn alone" "$(is "$exports" _GetPlugIn)" "$(echo $exports)"

# The static initialisers in the order the loader runs them: each pointer of
# __mod_init_func mapped to the symbol at that address.
pointers=$("$llvm/llvm-objdump" --macho --section=__DATA,__mod_init_func --section=__DATA_CONST,__mod_init_func "$exe" |
           awk '$1 ~ /^0x/ {print $2}')
functions=$("$llvm/llvm-nm" -n "$exe" | awk '$2 ~ /^[tT]$/')
initialisers=$(for p in $pointers; do
    awk -v a="$(printf '%016x' "$p")" '$1 == a {print $3}' <<<"$functions" | head -n 1
done)
echo "      initialisers: $(echo $initialisers)"
units=$(grep -E '^__GLOBAL__sub_I_(NoxstartShut|Rubydata|PlugIn)\.cpp$' <<<"$initialisers" | sed 's/^__GLOBAL__sub_I_//; s/\.cpp$//' || true)
check "initialisers run NoxstartShut, Rubydata, PlugIn" \
      "$(is "$(echo $units)" "NoxstartShut Rubydata PlugIn")" "$(echo $units)"

# The bundle's layout.
[ "$(readlink "$bundle/Versions/Current")" = A ] && [ "$bundle/Corvane2022" -ef "$exe" ] &&
    [ "$bundle/Resources" -ef "$bundle/Versions/A/Resources" ] && r=ok || r=no
check "Versions/Current -> A, top-level Corvane2022 and Resources through it" "$r" "$(ls -l "$bundle" | tail -n +2)"

plist=$bundle/Versions/A/Resources/Info.plist
value() { [ -f "$plist" ] && awk -v k="<key>$1</key>" 'f {sub(/.*<string>/, ""); sub(/<\/string>.*/, ""); print; exit} index($0, k) {f = 1}' "$plist"; }
check "Info.plist CFBundleExecutable Corvane2022" "$(is "$(value CFBundleExecutable)" Corvane2022)" "'$(value CFBundleExecutable)'"
[[ "$(value CFBundleIdentifier)" =~ ^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.Corvane2022$ ]] && r=ok || r=no
check "Info.plist CFBundleIdentifier: reverse domain ending in Corvane2022" "$r" "'$(value CFBundleIdentifier)'"
check "Info.plist LSMinimumSystemVersion 10.14" "$(is "$(value LSMinimumSystemVersion)" 10.14)" "'$(value LSMinimumSystemVersion)'"

# The stand-in framework the plug-in was linked against.
fw_id=$("$llvm/llvm-otool" -D "$build/lib/QuarvelModel.framework/Versions/A/QuarvelModel" | tail -n +2)
check "stand-in QuarvelModel's LC_ID_DYLIB $framework" "$(is "$fw_id" "$framework")" "'$fw_id'"

# The stubs list exactly what the objects use.
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
tools/macos/make_stubs.sh "$build" "$stubs" 2>/dev/null
diff -r cmake/macos-stubs "$stubs" >/dev/null && r=ok || r=no
check "cmake/macos-stubs list the symbols the objects use" "$r" \
      "run tools/macos/make_stubs.sh $build; $(diff -r cmake/macos-stubs "$stubs" | grep '^[<>]' | tr -d "'" | tr '\n' ' ')"

if [ "$failures" -gt 0 ]; then
    echo "check_macos_bundle: $failures inspection(s) failed" >&2
    exit 1
fi
echo "check_macos_bundle: every inspection holds"
