# Cross-builds the macOS bundle on Linux with clang and ld64.lld, for
# tools/check_macos_bundle.sh:
#   cmake -S . -B build-macos -G Ninja --toolchain cmake/macos-cross.cmake
# There is no macOS SDK here: the C++ library headers are libc++'s, the C
# headers glibc's, and the system library and C++ runtime are the text stubs
# in cmake/macos-stubs, so that every imported symbol is bound to its library
# as on a Mac. tools/macos/make_stubs.sh writes the stubs from
# tools/macos/sdk-symbols.txt, the names checked against Apple's SDK; a name
# outside it fails the link. The list holds what the Release build uses;
# other build types call a few more runtime functions.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_OSX_ARCHITECTURES x86_64)
set(CMAKE_OSX_SYSROOT "")

# The LLVM release of the compiler, linker and tools (cmake/llvm-version, which
# tools/setup.sh installs).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/llvm-version corvane_llvm LIMIT_COUNT 1)
set(corvane_llvm_dir /usr/lib/llvm-${corvane_llvm})

set(CMAKE_CXX_COMPILER clang++-${corvane_llvm})
# The minimum macOS comes from CMAKE_OSX_DEPLOYMENT_TARGET (CMakeLists.txt).
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos)
set(CMAKE_AR ${corvane_llvm_dir}/bin/llvm-ar)
set(CMAKE_RANLIB ${corvane_llvm_dir}/bin/llvm-ranlib)
set(CMAKE_INSTALL_NAME_TOOL ${corvane_llvm_dir}/bin/llvm-install-name-tool)

# clang predefines __nonnull and __nullable for Apple targets, which glibc's
# headers use as macros of their own; glibc hides posix_memalign and
# nanosleep without _GNU_SOURCE.
set(CMAKE_CXX_FLAGS_INIT
  "-stdlib=libc++ -nostdinc++ -isystem ${corvane_llvm_dir}/include/c++/v1 -isystem /usr/include/x86_64-linux-gnu -isystem /usr/include -U__nonnull -U__nullable -D_GNU_SOURCE")
set(CMAKE_SHARED_LINKER_FLAGS_INIT
  "-fuse-ld=${corvane_llvm_dir}/bin/ld64.lld -mlinker-version=711 -L${CMAKE_CURRENT_LIST_DIR}/macos-stubs -Wno-unused-command-line-argument")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")
# The compiler checks build a static library: linking a program needs more of
# the system than the stubs hold.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
