#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as built for use, once more built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the tests of the threaded code once more with
# ThreadSanitizer (scripts/sanitize.sh). Fails when any run fails; each runs even when an earlier one
# failed, so that one pass shows every failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

# The tests mostly wait on child programs and the clock, so each sanitized build fills the idle
# processors while the run before it goes on, at the lowest priority so that it takes no time the
# tests want.
background_build() {
  nice -n 19 bash scripts/sanitize.sh "$1" build >"build/$1-sanitized-build.log" 2>&1 &
}
# The sanitized tests of kind $1 when its build ended well ($2: the build's exit status), else its log.
sanitized_tests() {
  if [ "$2" -eq 0 ]; then
    bash scripts/sanitize.sh "$1" test
  else
    cat "build/$1-sanitized-build.log"
    return 1
  fi
}

status=0
background_build address
address_build=$!
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
# The address build has had the normal run's time; the thread build gets the address run's.
wait "$address_build" && built=0 || built=$?
background_build thread
thread_build=$!
sanitized_tests address "$built" || status=1
wait "$thread_build" && built=0 || built=$?
sanitized_tests thread "$built" || status=1
exit "$status"
