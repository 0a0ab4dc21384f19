#!/usr/bin/env bash
# Prints the idle figures of a running process: resident and private memory (smaps_rollup), its
# threads, and over a measuring window its CPU use and its threads' wake-ups per second (context
# switches, voluntary and not, summed over the threads alive at the window's end).
#
#   scripts/idle_figures.sh PID [SETTLE_SECONDS [WINDOW_SECONDS]]    defaults: 30 and 60
set -euo pipefail
pid=${1:?usage: $0 PID [SETTLE_SECONDS [WINDOW_SECONDS]]}
settle=${2:-30}
window=${3:-60}
[ -d "/proc/$pid" ] || { echo "no process $pid" >&2; exit 1; }

# utime + stime of the whole process, in clock ticks. The program's name, in parentheses, may hold
# blanks ("Corvane Agent"), so the fields are counted from its closing parenthesis: the state is
# field 3, utime and stime fields 14 and 15.
cpu_ticks() { sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }
# Each thread's context switches, voluntary and not: "TID COUNT" lines.
switches() {
  for status in /proc/"$pid"/task/*/status; do
    awk -v tid="$(basename "$(dirname "$status")")" \
      '/^(voluntary|nonvoluntary)_ctxt_switches:/ { sum += $2 } END { print tid, sum + 0 }' \
      "$status" 2>/dev/null || true
  done
}
kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/smaps_rollup"; }

sleep "$settle"
ticks_before=$(cpu_ticks)
switches_before=$(switches)
sleep "$window"
ticks_after=$(cpu_ticks)
switches_after=$(switches)
# Over the threads alive at the end, from their count at the start (none for a thread started
# since); a thread that ended in the window takes its count with it, so it is left out.
woken=$(awk 'NR == FNR { before[$1] = $2; next } { sum += $2 - before[$1] } END { print sum + 0 }' \
  <(echo "$switches_before") <(echo "$switches_after"))
hz=$(getconf CLK_TCK)

private=$(($(kb Private_Clean) + $(kb Private_Dirty)))
echo "idle figures of $pid after ${settle} s, measured over ${window} s:"
echo "  RSS:           $(kb Rss) kB"
echo "  private:       $private kB (clean $(kb Private_Clean) kB, dirty $(kb Private_Dirty) kB, anonymous $(kb Anonymous) kB)"
echo "  threads:       $(ls "/proc/$pid/task" | wc -l)"
awk -v t=$((ticks_after - ticks_before)) -v hz="$hz" -v w="$window" \
  'BEGIN { printf "  CPU:           %.3f %%\n", 100 * t / hz / w }'
awk -v s="$woken" -v w="$window" \
  'BEGIN { printf "  wake-ups:      %.1f per second\n", s / w }'
