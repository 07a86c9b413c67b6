#!/usr/bin/env bash
# What counting for /metrics costs on the hot path: the 1 KiB keep-alive GET of bench/run.sh
# (a), against two nimb servers that differ only in `metrics = true`, both with the
# download log on. One discarded warm-up round, then ROUNDS rounds in which the two take
# turns (off, on; the next round on, off), pinned (servers on CPU 0, wrk -t1 on CPU 1) and
# unpinned (wrk -t2); prints each run (rate, and the server's CPU time per request) and the
# medians of the per-round ratios on / off.
# Usage: bench/metrics_overhead.sh [ROUNDS (default 5)] [SECONDS per wrk run (default 10)]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
nimb_bin=${NIMB_BIN:-$repo/build/nimb}
rounds=${1:-5}
seconds=${2:-10}
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

tmp=$(mktemp -d)
declare -A pid port
cleanup() {
    for name in "${!pid[@]}"; do kill "${pid[$name]}" 2>/dev/null || true; done
    for name in "${!pid[@]}"; do wait "${pid[$name]}" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/share" "$tmp/home"
head -c 1024 /dev/urandom >"$tmp/share/file1k.txt"
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start NAME PIN METRICS
start() {
    local name=$1 pin=() ini=$tmp/$1.ini
    [[ $2 == pinned ]] && pin=(taskset -c 0)
    printf 'timeout.idle = 600\nmetrics = %s\n' "$3" >"$ini"
    port[$name]=$(free_port)
    NIMB_VERSION_SERVER=http://127.0.0.1:9 HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config \
        "${pin[@]}" "$nimb_bin" --path "$tmp/share" --port "${port[$name]}" --file "$ini" \
        >"$tmp/$name.out" 2>"$tmp/$name.err" </dev/null &
    pid[$name]=$!
    for ((i = 0; i < 100; i++)); do
        curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:${port[$name]}/shared/file1k.txt" && return 0
        sleep 0.1
    done
    echo "$name did not start" >&2
    exit 1
}

stop_all() {
    for name in "${!pid[@]}"; do kill "${pid[$name]}"; wait "${pid[$name]}" || true; done
    pid=()
}

# The server's user + system CPU time so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# rate NAME PIN: "REQUESTS_PER_SECOND CPU_MICROSECONDS_PER_REQUEST" of one wrk run (the CPU
# time is the server's, less sensitive to other work on the machine than the rate); the log
# is emptied after each run.
rate() {
    local cmd=(wrk -t2 -c64 -d"${seconds}s") before out
    [[ $2 == pinned ]] && cmd=(taskset -c 1 wrk -t1 -c64 -d"${seconds}s")
    before=$(cpu_ticks "${pid[$1]}")
    out=$(timeout -k 5 $((seconds + 30)) "${cmd[@]}" "http://127.0.0.1:${port[$1]}/shared/file1k.txt")
    awk -v ticks=$(($(cpu_ticks "${pid[$1]}") - before)) -v hz="$(getconf CLK_TCK)" '
        /^Requests\/sec:/ {rps = $2} / requests in / {n = $1}
        END {printf "%s %.2f\n", rps, ticks / hz / n * 1e6}' <<<"$out"
    : >"$tmp/$1.out"
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds after a warm-up, wrk ${seconds} s"
for pin in pinned unpinned; do
    start off "$pin" false
    start on "$pin" true
    ratios=() cpu_ratios=()
    for ((round = 0; round <= rounds; round++)); do
        order=(off on)
        ((round % 2)) && order=(on off)
        declare -A got=() cpu=()
        for name in "${order[@]}"; do read -r got[$name] cpu[$name] < <(rate "$name" "$pin"); done
        ratio=$(awk -v a="${got[on]}" -v b="${got[off]}" 'BEGIN {printf "%.3f", a / b}')
        cpu_ratio=$(awk -v a="${cpu[on]}" -v b="${cpu[off]}" 'BEGIN {printf "%.3f", a / b}')
        label="round $round"
        ((round)) || label="warm-up"
        printf '  %-9s %-8s off %7.0f req/s %5s us CPU   on %7.0f req/s %5s us CPU   on/off rate %s CPU %s\n' \
            "$pin" "$label" "${got[off]}" "${cpu[off]}" "${got[on]}" "${cpu[on]}" "$ratio" "$cpu_ratio"
        ((round)) && ratios+=("$ratio") && cpu_ratios+=("$cpu_ratio")
    done
    scraped=$(curl -sf "http://127.0.0.1:${port[on]}/metrics")
    [[ $scraped == *'route="shared",method="GET",status="200"'* ]] ||
        { echo "the metrics server counted nothing" >&2; exit 1; }
    stop_all
    printf '  %-9s medians of per-round on/off ratios: rate %s, CPU per request %s\n' "$pin" \
        "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${cpu_ratios[@]}" | median)"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
