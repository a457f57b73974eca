#!/usr/bin/env bash
# The streaming measurement against the decode alone, side by side in one run:
#   1. kalvex --measure of a 24 MP JPEG against `djpeg -outfile /dev/null` on the same file: wall
#      time (at most 1.5 x), CPU time (at most 2.5 x) and peak resident memory (at most 64 MB);
#   2. the same with --regions and 6 regions;
#   3. a 24 MP BMP: wall time against the JPEG's (at most 1 x) and peak memory (at most 64 MB);
#   4. 10,000 regions of 100 x 100 on the 24 MP JPEG (at most 3 s).
# Times are medians of RUNS runs (default 7) after one warm-up run; the first three take turns.
#
#   bash bench/bench_stream.sh [RUNS] [KALVEX]
# Without KALVEX a Release tree is built in build-bench.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-7}
build="$root/build-bench"
if [ -n "${2:-}" ]; then
  kalvex=$2
  picture=${BENCH_PICTURE:-$(dirname "$kalvex")/bench/bench_picture}
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" --target kalvex bench_picture > /dev/null
  kalvex="$build/kalvex"
  picture="$build/bench/bench_picture"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$picture" "$work/big.jpg" 6000 4000 90 12345 0.28
djpeg -bmp -outfile "$work/big.bmp" "$work/big.jpg"
cp "$root/data/sample.KalvexRegions" "$work/six.KalvexRegions" # 6 regions
python3 - "$work/tenk.KalvexRegions" <<'EOF'
import sys
with open(sys.argv[1], 'w') as f:
    f.write('[Program]\nFileType=2\nRegionCount=10000\n')
    for i in range(10000):
        x, y = (i % 100) * 59, (i // 100) * 39
        f.write('\n[Region.%08x]\nX1=%d\nY1=%d\nX2=%d\nY2=%d\n' % (i, x, y, x + 100, y + 100))
EOF
echo "24 MP JPEG: $(stat -c %s "$work/big.jpg") bytes; BMP $(stat -c %s "$work/big.bmp") bytes"

# The commands run in turns, one run of each per round (a warm-up round first), so that a machine
# that speeds up or slows down during the run treats them alike. Per command: median wall ms,
# median CPU ms (user + system) and the largest peak resident KB, to the microsecond (wait4).
# Commands are separated by ";;" on the command line.
measure() {
  python3 - "$runs" "$@" <<'PY'
import os, statistics, sys, time
runs, args = int(sys.argv[1]), sys.argv[2:]
cmds, cur = [], []
for a in args + [';;']:
    if a == ';;':
        cmds.append(cur)
        cur = []
    else:
        cur.append(a)
null = os.open(os.devnull, os.O_WRONLY)
got = [[] for _ in cmds]
for r in range(runs + 1):
    for i, c in enumerate(cmds):
        t0 = time.monotonic()
        pid = os.fork()
        if pid == 0:
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execvp(c[0], c)
        _, status, use = os.wait4(pid, 0)
        wall = (time.monotonic() - t0) * 1000
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit('failed: ' + ' '.join(c))
        if r > 0:
            got[i].append((wall, (use.ru_utime + use.ru_stime) * 1000, use.ru_maxrss))
for g in got:
    print('%.1f %.1f %d' % (statistics.median(x[0] for x in g), statistics.median(x[1] for x in g),
                            max(x[2] for x in g)))
PY
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v <= t ? "met" : "NOT met")}'; }

{
  read -r dw dc dm
  read -r jw jc jm
  read -r rw rc rm
  read -r bw bc bm
} < <(measure djpeg -outfile /dev/null "$work/big.jpg" ";;" \
        "$kalvex" --measure "$work/big.jpg" --format json ";;" \
        "$kalvex" --measure "$work/big.jpg" --regions "$work/six.KalvexRegions" --format json ";;" \
        "$kalvex" --measure "$work/big.bmp" --format json)
echo "djpeg -outfile /dev/null: ${dw} ms wall, ${dc} ms CPU"
show() { # label wall cpu rss
  local rw rc
  rw=$(ratio "$2" "$dw")
  rc=$(ratio "$3" "$dc")
  echo "$1: $2 ms wall = $rw x djpeg ($(verdict "$rw" 1.5), at most 1.5); $3 ms CPU = $rc x ($(verdict "$rc" 2.5), at most 2.5); peak $(($4 / 1024)) MB ($(verdict "$(($4 / 1024))" 64), at most 64)"
}
show "1. kalvex --measure 24 MP JPEG" "$jw" "$jc" "$jm"
show "2. the same with 6 regions" "$rw" "$rc" "$rm"
b=$(ratio "$bw" "$jw")
echo "3. 24 MP BMP: $bw ms wall = $b x the JPEG's ($(verdict "$b" 1.0), at most 1.0); peak $((bm / 1024)) MB ($(verdict "$((bm / 1024))" 64), at most 64)"
read -r tw tc tm < <(runs=1 measure "$kalvex" --measure "$work/big.jpg" --regions "$work/tenk.KalvexRegions" --format csv)
t=$(awk -v v="$tw" 'BEGIN {printf "%.2f", v / 1000}')
tc=$(awk -v v="$tc" 'BEGIN {printf "%.0f", v}')
echo "4. 10,000 regions of 100 x 100: $t s ($(verdict "$t" 3.0), at most 3 s), ${tc} ms CPU, peak $((tm / 1024)) MB"
