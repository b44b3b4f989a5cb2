#!/usr/bin/env bash
# Makes the XML corpus that the corpus round-trip tests and the peer comparison read:
#
#   bash scripts/make-corpus.sh [OUTDIR]        (default: build/corpus)
#
# OUTDIR/large/    the largest real files: an API registry, the MIME database, ISO codes, CLDR
# OUTDIR/small/    many small real files: every CLDR file below 64 KiB
# OUTDIR/synth/    one ~50 MB synthetic document from bench/SynthXml.cpp (deterministic)
# OUTDIR/MANIFEST  the sha256 and size of every file, and a stamp of how the corpus was made
#
# The real files come from Debian packages (khronos-api unicode-cldr-core shared-mime-info
# iso-codes), installed through scripts/setup.sh when missing. A corpus whose MANIFEST has the
# current stamp and whose files still match it is reused; otherwise the three sets are made
# anew. Environment: SYNTH_BYTES (default 50000000), CXX (default g++).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$here/build/corpus}
synth_bytes=${SYNTH_BYTES:-50000000}
small_limit=65536
export LC_ALL=C # byte order for every sorted list

packages=(khronos-api unicode-cldr-core shared-mime-info iso-codes)
# The stamp changes with this script, the generator, the size asked for and the packages.
stamp() {
    { cat "${BASH_SOURCE[0]}" "$here/bench/SynthXml.cpp"; echo "$synth_bytes"
      dpkg-query -W -f='${Package}=${Version}\n' "${packages[@]}" 2>/dev/null || true
    } | sha256sum | cut -c1-16
}
stamp=$(stamp)
stamp_line() { echo "# Lattica corpus, made by scripts/make-corpus.sh: stamp $stamp"; }

verify() { # the MANIFEST has the stamp and every file listed matches it
    [[ -f $out/MANIFEST ]] && head -n 1 "$out/MANIFEST" | grep -qxF "$(stamp_line)" &&
        (cd "$out" && grep -v '^#' MANIFEST | awk '{print $1 "  " $3}' |
            sha256sum --check --quiet --status)
}
if verify; then
    echo "make-corpus: $out is up to date" >&2
    exit 0
fi

bash "$here/scripts/setup.sh" "${packages[@]}" >&2
stamp=$(stamp)

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/large" "$out/small" "$out/synth" "$out/MANIFEST"
mkdir -p "$out/large" "$out/small" "$out/synth"

take() { # take SOURCE NAME: one real file into large/
    [[ -r $1 ]] || { echo "make-corpus: $1 is missing" >&2; exit 1; }
    cp "$1" "$out/large/$2"
}
take /usr/share/khronos-api/gl.xml gl.xml
take /usr/share/mime/packages/freedesktop.org.xml freedesktop.org.xml
take /usr/share/xml/iso-codes/iso_639-3.xml iso_639-3.xml
take /usr/share/unicode/cldr/common/collation/zh.xml cldr-collation-zh.xml
take /usr/share/unicode/cldr/common/main/cs.xml cldr-main-cs.xml

cldr=/usr/share/unicode/cldr/common
while IFS= read -r rel; do
    cp "$cldr/$rel" "$out/small/cldr-${rel//\//-}"
done < <(cd "$cldr" && find . -type f -name '*.xml' -size -"$small_limit"c -printf '%P\n' | sort)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"${CXX:-g++}" -std=c++20 -O2 -o "$tmp/synthxml" "$here/bench/SynthXml.cpp"
"$tmp/synthxml" "$out/synth/synth-50mb.xml" "$synth_bytes" 1

(
    stamp_line
    echo "# sha256 bytes file"
    cd "$out"
    find large small synth -type f | sort > "$tmp/files"
    paste -d' ' <(xargs -d '\n' sha256sum < "$tmp/files" | cut -d' ' -f1) \
                <(xargs -d '\n' stat -c %s < "$tmp/files") "$tmp/files"
) > "$tmp/MANIFEST"
mv "$tmp/MANIFEST" "$out/MANIFEST"
printf 'make-corpus: %s files, %s bytes in %s\n' "$(grep -vc '^#' "$out/MANIFEST")" \
    "$(awk '!/^#/ {s += $2} END {print s}' "$out/MANIFEST")" "$out" >&2
