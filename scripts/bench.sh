#!/usr/bin/env bash
# Builds the bench preset, runs the component's benchmark against the limits of this machine
# and prints its table: every figure with its limit, the ratio (median and range over the
# repetitions) and the goal.  Draws the scaling into bench/scaling.svg and keeps the table
# in bench/last-run.txt.  KP_REPEAT (5) sets the repetitions; other arguments go to the
# benchmark program (--benchmark_filter=BM_LargeFile, for instance).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
kp_install_packages "${KP_BUILD_PACKAGES[@]}" libbenchmark-dev gnuplot-nox

cmake --preset bench >/dev/null
cmake --build --preset bench -j "${KP_JOBS:-6}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bench/bin/bench_transfer --kp_repeat="${KP_REPEAT:-5}" --kp_out="$work" "$@" | tee "$work/run.txt"
sed -n '/^[0-9-]* [0-9:]*, [0-9]* cores/,$p' "$work/run.txt" > bench/last-run.txt

# Per-object cost against N (log scales), and MB/s of one large file beside its limit.
gnuplot <<EOF
set terminal svg size 1100,440 dynamic font "sans,11" background "white"
set output "bench/scaling.svg"
set datafile missing "NaN"
set multiplot layout 1,2
set title "Cost per object against N"
set logscale xy
set xrange [500:200000]
set xlabel "objects (N)"
set ylabel "microseconds per object"
set key outside bottom center horizontal maxrows 2
set grid
plot "$work/scaling.dat" using 1:"send" with linespoints lw 2 lc rgb "#1f77b4" title "send", \
     "" using 1:"send_raw" with linespoints dt 2 lc rgb "#1f77b4" title "raw creation", \
     "" using 1:"delete" with linespoints lw 2 lc rgb "#d62728" title "delete", \
     "" using 1:"delete_raw" with linespoints dt 2 lc rgb "#d62728" title "raw deletion", \
     "" using 1:"enumerate" with linespoints lw 2 lc rgb "#2ca02c" title "enumerate", \
     "" using 1:"enumerate_raw" with linespoints dt 2 lc rgb "#2ca02c" title "raw walk"
unset logscale
set xrange [*:*]
set title "One 256 MiB file"
set xlabel ""
set ylabel "MB/s"
set yrange [0:*]
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
plot "$work/speed.dat" using 2:xtic(1) title "component" lc rgb "#1f77b4", \
     "" using 3 title "limit on this disk" lc rgb "#aaaaaa"
unset multiplot
EOF
echo "table: bench/last-run.txt, picture: bench/scaling.svg"
