#!/bin/sh
# The machine's own floor for `orvelin -j N`: N independent copies of `orvelin -j 1` at once, each pinned
# to a core of its own and converting a small TIFF of A4 pages, against one copy alone. What -j N loses
# beyond this is the tool's; what this loses is the machine's (shared cache and memory, clock, other work
# on the cores, a VM's neighbours).
#   bench/batch/machine-floor.sh ORVELIN_BINARY [PAGES] [RUNS]
# PAGES per copy (default 3), best of RUNS (default 3). JOBS="1 4 8" chooses N (default 2 4 8 and the
# core count); CORES="6 7 8" the cores to pin to, in order (default every core).
# For each N: the time of one copy alone, the mean and the slowest of the N copies at once, and
# alone / slowest, the share of N the machine gives N jobs at best (time-batch.sh's "x / N").
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
tool=$1
pages=${2:-3}
runs=${3:-3}
cores=${CORES:-$(seq 0 $(($(nproc) - 1)))}
count=$(echo $cores | wc -w)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/scripts/make-batch-tiff.sh" "$work/in.tif" "$pages" lzw >/dev/null

# Runs copies on the first $1 cores at once, $runs times; prints the best mean and best slowest seconds.
copies() {
    best_mean=1e9
    best_slowest=1e9
    i=0
    while [ "$i" -lt "$runs" ]; do
        n=0
        for core in $cores; do
            [ "$n" -lt "$1" ] || break
            (
                start=$(date +%s.%N)
                taskset -c "$core" "$tool" -q --overwrite -j 1 "$work/in.tif" -o "$work/out-$n.tif" 2>/dev/null
                end=$(date +%s.%N)
                echo "$start $end" | awk '{print $2 - $1}' >"$work/time-$n"
            ) &
            n=$((n + 1))
        done
        wait
        set -- "$1" "$(cat "$work"/time-* | awk '{s += $1; if ($1 > m) m = $1} END {print s / NR, m}')"
        rm -f "$work"/time-*
        best_mean=$(echo "$2 $best_mean" | awk '{print ($1 < $3 ? $1 : $3)}')
        best_slowest=$(echo "$2 $best_slowest" | awk '{print ($2 < $3 ? $2 : $3)}')
        i=$((i + 1))
    done
    echo "$best_mean $best_slowest"
}

echo "$pages pages per copy, cores: $(echo $cores), best of $runs runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
alone=$(copies 1 | cut -d' ' -f1)
printf '%6s %10s %10s %10s %12s\n' "N" "alone s" "mean s" "slowest s" "alone/slow"
for n in $(printf '%s\n' ${JOBS:-2 4 8 $count} | awk '!seen[$1]++'); do
    [ "$n" -le "$count" ] || continue
    echo "$n $alone $(copies "$n")" | awk '{printf "%6d %10.3f %10.3f %10.3f %12.2f\n", $1, $2, $3, $4, $2 / $4}'
done
