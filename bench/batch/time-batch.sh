#!/bin/sh
# Times `orvelin -j N` on a multi-page TIFF for N = 1, 2, 4, 8 and the core count; prints pages per
# second and the speed-up over -j 1 for a G4 TIFF output and for a folder of G4 TIFFs.
#   bench/batch/time-batch.sh ORVELIN_BINARY [INPUT.tif] [RUNS]
# INPUT defaults to /tmp/orvelin-batch/a4-40.tif (scripts/make-batch-tiff.sh makes it); each figure is the
# best of RUNS runs (default 3). JOBS="1 3 15" times other values of N; the first is the speed-ups' base.
set -eu
tool=$1
input=${2:-/tmp/orvelin-batch/a4-40.tif}
runs=${3:-3}
cores=$(nproc)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The page count, from the tool's own summary ("wrote 40 pages to ...").
pages=$("$tool" "$input" -o "$out/count.tif" 2>&1 | sed -n 's/.*wrote \([0-9]*\) page.*/\1/p')
[ -n "$pages" ] || { echo "cannot convert $input with $tool" >&2; exit 1; }

best_seconds() {  # best wall time of $runs runs of: orvelin -j $1 INPUT -o $2
    best=
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -rf "$out/result.tif" "$out/pages"
        mkdir -p "$out/pages"
        start=$(date +%s.%N)
        "$tool" -j "$1" "$input" -o "$2" 2>/dev/null
        end=$(date +%s.%N)
        best=$(echo "$start $end ${best:-1e9}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
        i=$((i + 1))
    done
    echo "$best"
}

echo "$pages pages of $(basename "$input"), $cores cores, best of $runs runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
for target in "$out/result.tif" "$out/pages/"; do
    case $target in */) kind="folder of G4 TIFFs" ;; *) kind="one G4 TIFF" ;; esac
    echo "output: $kind"
    printf '%6s %10s %10s %12s %10s\n' "-j" "seconds" "pages/s" "x (-j 1)" "x / N"
    base=
    for n in $(printf '%s\n' ${JOBS:-1 2 4 8 $cores} | awk '!seen[$1]++'); do
        [ "$n" -le "$cores" ] || continue
        seconds=$(best_seconds "$n" "$target")
        base=${base:-$seconds}
        echo "$n $seconds $pages $base" |
            awk '{printf "%6d %10.2f %10.2f %12.2f %10.2f\n", $1, $2, $3 / $2, $4 / $2, $4 / $2 / $1}'
    done
done
