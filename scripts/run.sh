#!/usr/bin/env bash
# Sets up, builds and starts the Test program. On a machine without a display it runs the
# program on a virtual X server instead, takes a screenshot and closes the program again.
# JOBS bounds the parallel build jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "${JOBS:-$(nproc)}" --target lattica_app
program=build/release/app/Test

# "Open" reads Test.xml beside the program; start with a sample when there is none yet.
[[ -e build/release/app/Test.xml ]] || cp app/Test.xml build/release/app/Test.xml

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "run: there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set)."
    echo "run: so Test runs on a virtual X server (Xvfb) for a few seconds instead; a screenshot"
    echo "run: of its window is saved, and the program is closed again."
    # The screenshot tool (ImageMagick's import) and the library the click on "Open" uses.
    bash scripts/setup.sh imagemagick libxtst6
    bash scripts/screenshot.sh "$program" build/screenshots/Test.png
    echo "run: look at $PWD/build/screenshots/Test.png to see the window."
    exit 0
fi
echo "run: starting $program (Test.xml and Test2.xml are in $(dirname "$program"))"
exec "$program"
