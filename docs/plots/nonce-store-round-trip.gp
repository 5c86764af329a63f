# gnuplot -e "set output 'docs/nonce-store-round-trip.svg'" docs/plots/nonce-store-round-trip.gp
# (run from the repository's root): first uses a second against client threads per store,
# with the limit of one commit per call: 16 connections, each one call per round trip.
set terminal svg size 760,560 dynamic font "sans,12"
set title "First uses per second, databases 2.27 ms away (round trip)"
set xlabel "client threads"
set ylabel "accepted requests per second"
set logscale xy
set xtics ("16" 16, "64" 64, "256" 256)
set xrange [12:340]
set yrange [2000:80000]
set key outside below center vertical Left reverse
set grid ytics mytics
set ytics (2000, 5000, 10000, 20000, 50000)
limit = 16 / 0.00227
data = "docs/plots/nonce-store-round-trip.dat"
plot data using 1:2 with linespoints lw 2 pt 7 title "in memory", \
     data using 1:4 with linespoints lw 2 pt 5 title "JdbcNonceStore (group commit)", \
     data using 1:5 with linespoints lw 2 pt 9 title "two shards", \
     data using 1:3 with linespoints lw 2 pt 13 title "one commit per call (the store before)", \
     limit with lines dt 2 lw 2 lc rgb "black" title "limit of one commit per call: 16 connections / 2.27 ms"
