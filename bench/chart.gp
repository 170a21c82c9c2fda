# The chart of BENCHMARKS.md: median wall time and peak memory of each
# command on each input. Called by scripts/bench.sh with datafile and outfile.
set terminal pngcairo size 1200,560 font ",10" noenhanced
set output outfile
set multiplot layout 1,2 title "One extraction (lower is better; node sits out the 1 GiB input)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set key top left
set xtics rotate by -30 scale 0
set datafile missing NaN
set logscale y
set title "median wall time (log scale)"
set ylabel "seconds"
set yrange [0.1:*]
plot datafile using 2:xtic(1) title "one line", '' using 3 title "76 CR LF", '' using 4 title "64 LF", \
     '' using 5 title "1 GiB, 76 CR LF"
set title "peak memory (log scale)"
set ylabel "MiB"
set yrange [1:*]
plot datafile using 6:xtic(1) title "one line", '' using 7 title "76 CR LF", '' using 8 title "64 LF", \
     '' using 9 title "1 GiB, 76 CR LF"
unset multiplot
