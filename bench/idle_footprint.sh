#!/usr/bin/env bash
# Idle footprint of the application on a desktop: starts `vocalquill` with default settings in a
# scratch home on a display of its own (Xvfb) with a window manager (openbox) and a private
# session bus, as a user's session has them, lets it idle (selection polling included) and prints
# its CPU time as a share of the wall time, its resident memory, and the mappings that hold the
# most of it. Targets: <= 0.5 % of one core, <= 40 MB.
# Usage: bench/idle_footprint.sh <path to vocalquill> [seconds, default 30]
set -euo pipefail
app="${1:?path to the vocalquill binary}"
seconds="${2:-30}"
for tool in Xvfb openbox dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "idle_footprint: $tool is missing" >&2; exit 1; }
done

scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# A runtime folder of its own too: otherwise a Vocalquill the user runs on this display would be
# asked to show its window, and the program started here would leave at once.
mkdir -m 700 "$scratch/runtime" "$scratch/bus"
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
  XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# The display: Xvfb names the free display it took on the descriptor it is given.
exec 3>"$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 1 200); do [ -s "$scratch/display" ] && break; sleep 0.05; done
[ -s "$scratch/display" ] || { echo "idle_footprint: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"

# A private session bus that activates nothing.
cat >"$scratch/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-address=1 >"$scratch/bus.address" \
  2>"$scratch/bus.log" &
pids+=($!)
for _ in $(seq 1 200); do grep -q . "$scratch/bus.address" 2>/dev/null && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$scratch/bus.address")
[ -n "$DBUS_SESSION_BUS_ADDRESS" ] || { echo "idle_footprint: no session bus" >&2; exit 1; }

openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
pids+=($!)

"$app" >"$scratch/app.log" 2>&1 &
pid=$!
pids+=("$pid")

# Start-up is not idle time: the session starts 1.5 s in (later on a loaded machine), and the
# work it sets off is given two seconds more to settle.
for _ in $(seq 1 600); do
  grep -q "Session started, API key:" "$scratch/app.log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
  echo "idle_footprint: vocalquill ended at start:" >&2
  tail -n 20 "$scratch/app.log" >&2
  exit 1
fi
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(cpu_ticks)
start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu_ticks)
end=$(date +%s.%N)
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")

# Where the memory is: resident kB per mapped file (or kind of anonymous mapping), largest first.
echo "largest resident mappings (kB):"
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "") ? "[anonymous]" : $6 }
     /^Rss:/ { rss[name] += $2 }
     END { for (n in rss) printf "%8d  %s\n", rss[n], n }' "/proc/$pid/smaps" | sort -rn | head -n 12

awk -v b="$before" -v a="$after" -v t="$ticks" -v s="$start" -v e="$end" -v r="$rss_kb" 'BEGIN {
  cpu = (a - b) / t; wall = e - s; share = 100 * cpu / wall; mb = r / 1024;
  printf "idle %.1f s on a desktop: cpu %.3f s\n", wall, cpu;
  printf "target: idle cpu, share of one core = %.2f%% (<= 0.50%%) %s\n", share,
         share <= 0.5 ? "OK" : "MISSED";
  printf "target: idle resident memory = %.1f MB (<= 40.0 MB) %s\n", mb, mb <= 40 ? "OK" : "MISSED";
}'
