#!/usr/bin/env bash
# The whole test suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (no benchmarks; no optimisation and line tables only, to keep the build short). "build"
# only builds, "test" only runs what was built; with no argument both. A memory error, a leak or
# undefined behaviour fails the test that met it; our own programs that the tests start are sanitized
# too. The suppressions cover system libraries only (sanitizers/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" \
    -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DQUILLORA_SANITIZE=ON -DQUILLORA_BENCHES=OFF >/dev/null
  cmake --build build-asan -j"$(nproc)"
}

run() {
  # Children inherit these: our own programs that the tests start are sanitized too.
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cd build-asan
  ctest --output-on-failure -j"$(nproc)" --timeout 900
}

case "${1:-all}" in
  build) build ;;
  test) run ;;
  all) build; run ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac
