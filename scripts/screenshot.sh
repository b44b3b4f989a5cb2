#!/usr/bin/env bash
# Starts the Test program on a virtual X server (Xvfb), takes a screenshot of the screen after a
# few seconds, closes the program and says where the picture is.
#   bash scripts/screenshot.sh [program [picture [seconds]]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
program=${1:-build/release/app/Test}
picture=${2:-build/screenshots/Test.png}
seconds=${3:-4}
[[ -x $program ]] || { echo "screenshot: $program is not built" >&2; exit 1; }
mkdir -p "$(dirname "$picture")"

work=$(mktemp -d)
xvfb_pid="" program_pid=""
cleanup() {
    local pid
    for pid in $program_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the descriptor given.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[[ -s $work/display ]] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$work/display")"

DISPLAY=$display QT_QPA_PLATFORM=xcb "$program" &
program_pid=$!
sleep "$seconds"
kill -0 "$program_pid" 2>/dev/null || { echo "screenshot: the program ended early" >&2; exit 1; }

if command -v import >/dev/null; then
    DISPLAY=$display import -window root "$picture"
else
    DISPLAY=$display xwd -root -silent | convert xwd:- "$picture"
fi
echo "screenshot: the window on the virtual screen $display is in $picture"
