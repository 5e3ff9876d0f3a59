#!/usr/bin/env bash
# The test suite once more under a sanitizer. "address" (the default): every test, built with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/. "thread": the tests of the code that
# runs threads of its own (the controller, audio capture and its spool, the window's bridge), built with
# ThreadSanitizer into build-tsan/. Both without benchmarks, with little optimisation and line tables
# only, to keep the build short. A second word "build" only builds, "test" only runs what was built;
# with none both. A memory error, a leak, undefined behaviour or a data race fails the test that met
# it; our own programs that the tests start are sanitized too. The suppressions cover system
# libraries only (sanitizers/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
kind=${1:-address}
step=${2:-all}

case "$kind" in
  address)
    dir=build-asan
    flags=(-DQUILLORA_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1")
    targets=(all)
    # Tests of programs that are not built in this tree are not run.
    skip=NOT_BUILT
    ;;
  thread)
    dir=build-tsan
    flags=(-DQUILLORA_SANITIZE_THREAD=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1")
    targets=(controller_tests quillora_audio_tests window_tests)
    # How soon a microphone's meter moves is a matter of speed, which the sanitizer takes away.
    skip='NOT_BUILT|NamedMicrophones.RecordsTheChosenMicrophoneNotTheDefaultAndItsMeterMovesAtOnce'
    ;;
  *) echo "usage: $0 [address|thread] [build|test]" >&2; exit 2 ;;
esac

build() {
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLORA_BENCHES=OFF "${flags[@]}" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
}

run() {
  # Children inherit these: our own programs that the tests start are sanitized too.
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:die_after_fork=0:suppressions=$root/scripts/sanitizers/tsan.supp"
  cd "$dir"
  ctest --output-on-failure -j"$(nproc)" --timeout 900 -E "$skip"
}

case "$step" in
  build) build ;;
  test) run ;;
  all) build; run ;;
  *) echo "usage: $0 [address|thread] [build|test]" >&2; exit 2 ;;
esac
