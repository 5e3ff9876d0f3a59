#!/usr/bin/env bash
# Screenshots of the page's main screens in both languages at the window's minimum size and at a
# common size, in the real window on a private X server (Xvfb), around the scripted controller of the
# page tests (tests/page/page_host.cpp).
#   scripts/screenshots.sh [output folder]      (default: build/screenshots; needs a build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/screenshots}"
host="${PAGE_HOST:-$root/build/tests/page/quillora_page_host}"
[[ -x "$host" ]] || { echo "missing $host: build first (scripts/build.sh)" >&2; exit 1; }
mkdir -p "$out"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the page answers true for a JavaScript expression (150 tries, 30 s at most). The
# question number runs on across calls, so that an answer to an earlier question never counts.
asked=0
wait_for() {
  local expr="$1" tries=0
  while (( tries < 150 )); do
    tries=$((tries + 1)); asked=$((asked + 1))
    echo "console.log('SHOT $asked ' + Boolean($expr))" >&3
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      grep -q "SHOT $asked true" "$work/out" && return 0
      grep -q "SHOT $asked false" "$work/out" && break
      sleep 0.05
    done
  done
  echo "timed out waiting for: $expr" >&2
  return 1
}

# Waits until the page has drawn two frames since now: what it shows has reached the window.
frames=0
wait_for_frames() {
  frames=$((frames + 1))
  echo "requestAnimationFrame(() => requestAnimationFrame(() => console.log('FRAMES $frames')))" >&3
  local n=0
  until grep -q "FRAMES $frames\$" "$work/out"; do
    n=$((n + 1)); (( n < 600 )) || { echo "the page drew no frame" >&2; return 1; }
    sleep 0.05
  done
}

shoot() {  # name size
  wait_for_frames
  sleep 0.4  # let transitions (meter easing) settle before the grab
  ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size "$2" -i "$DISPLAY" -frames:v 1 -y "$out/$1.png"
}

visible='(id) => { const e = document.getElementById(id); return !!e && e.getClientRects().length > 0; }'

# Types text into a field of the page, as input the page hears.
type_in() {  # id text
  echo "(() => { const e = document.getElementById('$1'); e.value = '$2'; e.dispatchEvent(new Event('input', {bubbles: true})); })()" >&3
}
click() { echo "document.getElementById('$1').click()" >&3; }

for size in 900x640 1280x800; do
  w="${size%x*}"; h="${size#*x}"
  Xvfb -displayfd 5 -screen 0 "${w}x${h}x24" -nolisten tcp -noreset 5>"$work/display" 2>/dev/null &
  pids+=($!)
  until [[ -s "$work/display" ]]; do sleep 0.05; done
  export DISPLAY=":$(head -1 "$work/display")"
  for lang in it en; do
    export APPDATA="$work/$size-$lang" HOME="$work/$size-$lang" XDG_CONFIG_HOME="$work/$size-$lang/config"
    mkdir -p "$APPDATA" "$HOME/Documents"
    rm -f "$work/in"; mkfifo "$work/in"; : > "$work/out"
    "$host" --language "$lang" --width "$w" --height "$h" < "$work/in" > "$work/out" 2>&1 &
    pids+=($!)
    exec 3> "$work/in"
    v="($visible)"
    wait_for "document.body.dataset.ready === 'true' && document.documentElement.lang === '$lang' && $v('rec-start')"
    shoot "$lang-$size-record" "$size"
    echo "!scene recording" >&3; wait_for "$v('rec-live')"; shoot "$lang-$size-recording" "$size"
    echo "window.QL.closeBlocked()" >&3; wait_for "$v('banner')"; shoot "$lang-$size-close-blocked" "$size"
    echo "document.getElementById('banner-close').click()" >&3
    echo "!scene saving" >&3; wait_for "$v('rec-progress')"; shoot "$lang-$size-saving" "$size"
    echo "!scene choice" >&3; wait_for "$v('rec-choice')"; shoot "$lang-$size-choice" "$size"
    echo "!scene extension-choice" >&3; wait_for "$v('rec-choice-extension')"; shoot "$lang-$size-extension-choice" "$size"
    echo "!scene working" >&3; wait_for "$v('rec-progress') && document.getElementById('rec-step').textContent.includes('2')"
    shoot "$lang-$size-working" "$size"
    echo "!scene done" >&3; wait_for "$v('rec-result') && $v('result-recap')"; shoot "$lang-$size-done" "$size"
    echo "!scene error" >&3; wait_for "$v('rec-error')"; shoot "$lang-$size-error" "$size"
    echo "!scene held" >&3; wait_for "$v('rec-error-discard')"; shoot "$lang-$size-held" "$size"
    echo "!scene disk-full" >&3; wait_for "$v('rec-not-safe')"; shoot "$lang-$size-disk-full" "$size"
    echo "!scene partial-video-choice" >&3; wait_for "$v('rec-choice')"; shoot "$lang-$size-partial-video" "$size"
    echo "!scene nokey" >&3; wait_for "$v('rec-no-key')"; shoot "$lang-$size-no-key" "$size"
    echo "document.getElementById('nav-archive').click()" >&3; wait_for "$v('arc-row-0')"
    shoot "$lang-$size-archive" "$size"
    echo "document.getElementById('arc-row-0').click()" >&3; wait_for "$v('arc-recap')"
    shoot "$lang-$size-detail" "$size"
    echo "document.getElementById('arc-open-audio').click()" >&3; wait_for "$v('arc-open-copy-path')"
    shoot "$lang-$size-open-failed" "$size"
    echo "document.getElementById('arc-edit').click()" >&3; wait_for "$v('arc-edit-body')"
    shoot "$lang-$size-edit" "$size"
    echo "(() => { const b = document.getElementById('arc-edit-body'); b.value += ' …'; b.dispatchEvent(new Event('input', {bubbles: true})); document.getElementById('arc-back').click(); })()" >&3
    wait_for "document.getElementById('confirm-dialog').open"; shoot "$lang-$size-leave-edit" "$size"
    echo "document.getElementById('confirm-cancel').click()" >&3
    echo "document.getElementById('arc-edit-save').click()" >&3; wait_for "$v('arc-edited-note') && $v('arc-generate')"
    echo "document.getElementById('arc-generate').click()" >&3; wait_for "document.getElementById('confirm-dialog').open"
    shoot "$lang-$size-generate-again" "$size"
    echo "document.getElementById('confirm-cancel').click()" >&3
    echo "!failing" >&3
    echo "document.getElementById('arc-back').click()" >&3; wait_for "$v('arc-row-1')"
    echo "document.getElementById('arc-row-1').click()" >&3; wait_for "$v('arc-generate')"
    echo "document.getElementById('arc-generate').click()" >&3; wait_for "document.getElementById('confirm-dialog').open"
    echo "document.getElementById('confirm-ok').click()" >&3; wait_for "$v('arc-run') && !!document.querySelector('#arc-run progress')"
    shoot "$lang-$size-archive-run" "$size"
    wait_for "$v('arc-run-close')"; shoot "$lang-$size-archive-run-error" "$size"
    click arc-back; wait_for "$v('arc-row-0') && $v('arc-run-close')"; shoot "$lang-$size-archive-run-error-list" "$size"
    click arc-run-close
    # The recap's own results under its buttons, and the questions that say what goes.
    echo "!save-to $HOME/Documents/Recap.txt" >&3
    click arc-row-0; wait_for "$v('arc-save-file')"
    click arc-save-file; wait_for "$v('arc-recap-result')"; shoot "$lang-$size-saved-to-file" "$size"
    click arc-restore; wait_for "document.getElementById('confirm-dialog').open"; shoot "$lang-$size-restore-confirm" "$size"
    click confirm-cancel
    click arc-back; wait_for "$v('arc-free-space')"
    click arc-free-space; wait_for "document.getElementById('confirm-dialog').open"; shoot "$lang-$size-free-space-confirm" "$size"
    click confirm-ok; wait_for "$v('arc-list-result')"; shoot "$lang-$size-free-space-done" "$size"
    click arc-row-0; wait_for "$v('arc-generate-unavailable')"; shoot "$lang-$size-detail-no-audio" "$size"
    # An edit left unsaved when the page's web process is killed comes back with its text.
    click arc-edit; wait_for "$v('arc-edit-body')"; type_in arc-edit-body 'Testo non ancora salvato.'
    echo "window.beforeTheKill = true" >&3
    wait_for "window.beforeTheKill === true"
    for web in $(pgrep -P "${pids[-1]}" -f WebKitWebProcess); do kill -KILL "$web"; done
    wait_for "!window.beforeTheKill && $v('arc-draft-restored')"
    shoot "$lang-$size-draft-restored" "$size"
    click arc-edit-cancel; wait_for "document.getElementById('confirm-dialog').open"; click confirm-ok
    # Settings: results beside the control, in the page's words with the other party's as detail.
    echo "document.getElementById('nav-settings').click()" >&3; wait_for "$v('set-language')"
    shoot "$lang-$size-settings" "$size"
    echo "(() => { const e = document.getElementById('set-language'); e.dispatchEvent(new Event('change', {bubbles: true})); })()" >&3
    wait_for "document.getElementById('set-language-result').textContent !== ''"; shoot "$lang-$size-settings-language" "$size"
    echo "document.getElementById('set-key-save').click()" >&3; wait_for "document.getElementById('set-key-result').textContent !== ''"
    shoot "$lang-$size-settings-key-error" "$size"
    type_in set-key 'pk-wrong'; click set-key-test; wait_for "!!document.querySelector('#set-key-result .detail')"
    shoot "$lang-$size-settings-key-refused" "$size"
    echo "document.getElementById('set-cloud-enabled').checked = true" >&3
    type_in set-cloud-url 'htp//nas.local/dav'; type_in set-cloud-user 'marta'; click set-cloud-save
    wait_for "document.getElementById('set-cloud-result').textContent !== ''"; shoot "$lang-$size-settings-cloud-invalid" "$size"
    type_in set-cloud-url 'https://nas.local/dav'; type_in set-cloud-pass 'wrong'; click set-cloud-test
    wait_for "!!document.querySelector('#set-cloud-result .detail')"; shoot "$lang-$size-settings-cloud-test-failed" "$size"
    echo "document.querySelector('.content').scrollTop = 100000" >&3; sleep 0.2
    shoot "$lang-$size-settings-end" "$size"
    # A short note in the strip under the content.
    echo "!scene choice" >&3; click nav-record; wait_for "$v('choice-keep')"
    click choice-keep; wait_for "$v('toast')"; shoot "$lang-$size-toast" "$size"
    exec 3>&-
    kill "${pids[-1]}" 2>/dev/null || true
    wait "${pids[-1]}" 2>/dev/null || true
    unset 'pids[-1]'
  done
  kill "${pids[-1]}" 2>/dev/null || true
  unset 'pids[-1]'
  rm -f "$work/display"
done
echo "screenshots in $out"
