#!/usr/bin/env bash
# Starts the Test program on a virtual X server (Xvfb), takes a screenshot of the screen after a
# few seconds, clicks "Open" and takes a second one (<picture>-open.png), closes the program and
# says where the pictures are.
#   bash scripts/screenshot.sh [program [picture [seconds]]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
program=${1:-build/release/app/Test}
picture=${2:-build/screenshots/Test.png}
seconds=${3:-4}
[[ -x $program ]] || { echo "screenshot: $program is not built" >&2; exit 1; }
mkdir -p "$(dirname "$picture")"

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work  # Qt wants a private runtime directory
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

shoot() {
    if command -v import >/dev/null; then
        DISPLAY=$display import -window root "$1"
    elif command -v xwd >/dev/null; then
        DISPLAY=$display xwd -root -silent | convert xwd:- "$1"
    else
        echo "screenshot: no screenshot tool: install imagemagick (or x11-apps)" >&2
        exit 1
    fi
}
shoot "$picture"
echo "screenshot: the window at start, on the virtual screen $display: $picture"

# Then a click on "Open" through the XTest extension (when python3 and libXtst are at hand),
# and a second picture with what it shows.
opened=${picture%.png}-open.png
if command -v python3 >/dev/null &&
    DISPLAY=$display python3 - 330 155 <<'PY' 2>"$work/click.log"; then
import ctypes, sys, time
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = x11.XOpenDisplay(None)
if not display:
    sys.exit(1)
x, y = int(sys.argv[1]), int(sys.argv[2])  # the middle of "Open" at the form's place
xtst.XTestFakeMotionEvent(ctypes.c_void_p(display), -1, x, y, 0)
x11.XFlush(ctypes.c_void_p(display))
time.sleep(0.2)
for press in (1, 0):
    xtst.XTestFakeButtonEvent(ctypes.c_void_p(display), 1, press, 0)
    x11.XFlush(ctypes.c_void_p(display))
    time.sleep(0.1)
x11.XCloseDisplay(ctypes.c_void_p(display))
PY
    sleep 1
    shoot "$opened"
    echo "screenshot: after a click on \"Open\": $opened"
else
    echo "screenshot: no click on \"Open\" (python3 with libX11 and libXtst is needed for it)"
fi
