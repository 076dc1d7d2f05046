#!/usr/bin/env bash
# Idle footprint of the application: starts `vocalquill` offscreen with default settings in a
# scratch home, lets it idle (selection polling included) and prints its CPU time as a share of
# the wall time and its resident memory. Targets: <= 0.5 % of one core, <= 80 MB.
# Usage: bench/idle_footprint.sh <path to vocalquill> [seconds, default 30]
set -euo pipefail
app="${1:?path to the vocalquill binary}"
seconds="${2:-30}"
scratch=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT

# A runtime folder of its own too: otherwise a Vocalquill the user runs on this display would be
# asked to show its window, and the program started here would leave at once.
mkdir -m 700 "$scratch/runtime"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
  XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen
"$app" >/dev/null 2>&1 &
pid=$!

# Start-up (the session starts 1.5 s in) is not idle time.
sleep 3
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(cpu_ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu_ticks)
end=$(date +%s.%N)
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")

awk -v b="$before" -v a="$after" -v t="$ticks" -v s="$start" -v e="$end" -v r="$rss_kb" 'BEGIN {
  cpu = (a - b) / t; wall = e - s; share = 100 * cpu / wall; mb = r / 1024;
  printf "idle %.1f s: cpu %.3f s\n", wall, cpu;
  printf "target: idle cpu, share of one core = %.2f%% (<= 0.50%%) %s\n", share,
         share <= 0.5 ? "OK" : "MISSED";
  printf "target: idle resident memory = %.1f MB (<= 80.0 MB) %s\n", mb, mb <= 80 ? "OK" : "MISSED";
}'
