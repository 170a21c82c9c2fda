# The chart of BENCHMARKS.md: median wall time and peak memory of each
# command on each shape. Called by scripts/bench.sh with datafile and outfile.
set terminal pngcairo size 1100,520 font ",10" noenhanced
set output outfile
set multiplot layout 1,2 title "One extraction of a 192 MiB payload (lower is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set key top left
set xtics rotate by -30 scale 0
set title "median wall time"
set ylabel "seconds"
set yrange [0:*]
plot datafile using 2:xtic(1) title "one line", '' using 3 title "76 CR LF", '' using 4 title "64 LF"
set title "peak memory"
set ylabel "MiB"
plot datafile using 5:xtic(1) title "one line", '' using 6 title "76 CR LF", '' using 7 title "64 LF"
unset multiplot
