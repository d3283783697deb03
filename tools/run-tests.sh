#!/bin/bash
# Builds and runs every test: the macOS bundle cross-built and inspected, the
# load-order tests without init_priority, the regular build, the plain build
# with clang and libc++ run on a text, then the sanitizer build (address +
# undefined), the concurrency test under the thread sanitizer, the host
# program under valgrind, and a bounded fuzzing run of its input decoding. A
# skipped test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
jobs=$(nproc)
read -r llvm <cmake/llvm-version

# ctest counts a skipped test (GTEST_SKIP, a skip regex) as passed; here a
# test that did not run fails the run. Its JUnit record gives the count.
ctest_no_skips() {
    local junit="$PWD/ctest-junit.xml"
    rm -f "$junit"
    ctest --output-junit "$junit" "$@"
    if ! grep -Eq '(^|[[:space:]])skipped="0"' "$junit" || ! grep -Eq '(^|[[:space:]])disabled="0"' "$junit"; then
        echo "run-tests: tests were skipped in $PWD (see 'The following tests did not run' above)" >&2
        return 1
    fi
}

echo "== macOS bundle: cross-built with clang and ld64.lld, then inspected"
JOBS=$jobs tools/check_macos_bundle.sh build-macos

# The load order held by the link order alone, as on Mach-O. The order is the
# linker's, so an unoptimised build of the tests that check it is enough.
echo "== load order without init_priority"
cmake -S . -B build-nopriority -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
      -DCORVANE_INIT_PRIORITY=OFF -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-nopriority -j "$jobs" --target corvane_tests
(cd build-nopriority && ctest_no_skips --output-on-failure --no-tests=error -R '^(FactoryListTest|BundleTest)\.')

echo "== build (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest_no_skips --output-on-failure -j "$jobs")

# The plain configuration with clang and libc++ in place of g++ and libstdc++:
# the stand-in, the plug-in and quarvel-host, run on a text. CMake hands
# CMAKE_CXX_FLAGS to every link as well, so -stdlib=libc++ reaches both.
echo "== build (clang, libc++): the plug-in, the stand-in and quarvel-host run on a text"
cmake -S . -B build-libcxx -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER="clang++-$llvm" -DCMAKE_CXX_FLAGS="-stdlib=libc++" \
      -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-libcxx -j "$jobs" --target quarvel-host
libcxx_bins=(build-libcxx/bin/quarvel-host build-libcxx/lib/libQuarvelModel.so
             build-libcxx/Corvane2022.QuarvelPlugin/Versions/A/Corvane2022)
for f in "${libcxx_bins[@]}"; do
    # libc++ named by the file itself; libstdc++ nowhere among what it loads.
    needed=$(readelf -d "$f")
    loaded=$(ldd "$f")
    if [[ $needed != *'[libc++.so.1]'* || $loaded == *libstdc++* ]]; then
        grep NEEDED <<<"$needed" || true
        echo "$loaded"
        echo "run-tests: $f does not link libc++ alone" >&2
        exit 1
    fi
done
# The rows the regular build prints for the same text, byte for byte.
printf 'U+4E2D\t中\tzhōng\tZhōng\tZHŌNG\tㄓㄨㄥ\t4\tZHONG1,04;\nU+6587\t文\twén\tWén\tWÉN\tㄨㄣˊ\t4\tWEN2,04;\n' \
    >build-libcxx/expected.tsv
status=0
build-libcxx/bin/quarvel-host 中文 >build-libcxx/rows.tsv 2>build-libcxx/errors.txt || status=$?
if [ "$status" -ne 0 ] || [ -s build-libcxx/errors.txt ] \
        || ! cmp -s build-libcxx/expected.tsv build-libcxx/rows.tsv; then
    cat build-libcxx/errors.txt
    diff build-libcxx/expected.tsv build-libcxx/rows.tsv || true
    echo "run-tests: build-libcxx/bin/quarvel-host 中文 exited $status; expected status 0," \
         "nothing on standard error and the rows in build-libcxx/expected.tsv" >&2
    exit 1
fi

echo "== build (address,undefined sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" \
      -DCORVANE_SANITIZE=address,undefined -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest_no_skips --output-on-failure -j "$jobs")

echo "== build (thread sanitizer): concurrent use of the service"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" \
      -DCORVANE_SANITIZE=thread -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target corvane_thread_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/bin/corvane_thread_tests \
    | tee build-tsan/thread-tests.log
if grep -q '^\[  SKIPPED \]' build-tsan/thread-tests.log; then
    echo "run-tests: a thread test was skipped" >&2
    exit 1
fi

echo "== valgrind: the host program over every row"
valgrind -q --leak-check=full --error-exitcode=1 --errors-for-leak-kinds=definite,indirect \
    build/bin/quarvel-host --all >/dev/null

echo "== fuzzing the host program's input decoding"
# The fuzz target alone, with clang (fuzz/CMakeLists.txt): the decoder and the
# fuzzer's source, no GoogleTest and none of the plug-in's sources.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" \
      -DCMAKE_CXX_COMPILER="clang++-$llvm" -DCORVANE_FUZZ=ON \
      -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_utf8
mkdir -p build-fuzz/corpus
# New inputs go to build-fuzz/corpus; fuzz/corpus holds the committed seeds.
if ! build-fuzz/bin/fuzz_utf8 -max_total_time=30 -max_len=256 -print_final_stats=1 \
        -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus >build-fuzz/fuzz.log 2>&1; then
    cat build-fuzz/fuzz.log
    echo "fuzzing found a failing input: build-fuzz/crash-*" >&2
    exit 1
fi
tail -n 12 build-fuzz/fuzz.log
