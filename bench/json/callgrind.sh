#!/bin/sh
# Counts the instructions per byte that each codec spends parsing the
# generated ~1 MB Graph-like /me/accounts reply, under callgrind. Unlike
# MB/s, this figure hardly moves on a busy machine.
#
#   bench/json/callgrind.sh [BENCH_BINARY] [CODEC...]
#
# BENCH_BINARY defaults to build/bin/bench_json (configure with
# -DLUMORA_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release); the codecs default to
# all five.
set -eu

bench="${1:-build/bin/bench_json}"
[ $# -gt 0 ] && shift
codecs="${*:-lumora rapidjson-pool rapidjson-malloc nlohmann simdjson}"
iterations=3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '%-18s %14s\n' codec instr/byte
for codec in $codecs; do
    info=$(valgrind --tool=callgrind --toggle-collect=lumora_callgrind_parse \
        --callgrind-out-file="$tmp/$codec.out" "$bench" --callgrind="$codec" \
        --iterations=$iterations 2>/dev/null)
    bytes=$(printf '%s\n' "$info" | sed -n 's/^bytes=\([0-9]*\).*/\1/p')
    ir=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$tmp/$codec.out")
    awk -v ir="$ir" -v b="$bytes" -v n="$iterations" -v c="$codec" \
        'BEGIN { printf "%-18s %14.1f\n", c, ir / (b * n) }'
done
