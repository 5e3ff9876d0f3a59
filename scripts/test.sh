#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as built for use, once more built with
# the sanitizers (scripts/sanitize.sh). Fails when either run fails; the second runs even when the
# first failed, so that one pass shows every failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

# The tests mostly wait on child programs and the clock, so the sanitized build fills the idle
# processors meanwhile, at the lowest priority so that it takes no time the tests want.
nice -n 19 bash scripts/sanitize.sh build >build/sanitized-build.log 2>&1 &
sanitized_build=$!

status=0
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
if wait "$sanitized_build"; then
  bash scripts/sanitize.sh test || status=1
else
  cat build/sanitized-build.log
  status=1
fi
exit "$status"
