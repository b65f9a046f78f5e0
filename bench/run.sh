#!/usr/bin/env bash
# Measures QelRunPluginService against the floor program (bench/floor.cc) on
# the sample plugin's Echo service and prints the table of the Performance
# section of docs/development.md: wall time, instructions and peak memory of one run,
# and how the tool's cost grows with the parameters text and the response.
#
#   bench/run.sh            the table
#   bench/run.sh --micro    the table, then the micro-benchmarks
#   PAIRS=41 bench/run.sh   more paired runs (default 31)
#
# Builds both programs in Release in build/bench/. Tools: perf (wall time,
# `perf stat`), GNU time (peak memory), valgrind (callgrind's instruction
# count). Wall times are taken in pairs, floor then tool, and the ratio is
# the median of the pairs' ratios, which holds on a noisy machine where
# absolute times do not.
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=${PAIRS:-31}
micro=false
[ "${1:-}" = "--micro" ] && micro=true

missing=()
command -v perf >/dev/null || missing+=(linux-perf)
[ -x /usr/bin/time ] || missing+=(time)
command -v valgrind >/dev/null || missing+=(valgrind)
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'ok installed' ||
  missing+=(libbenchmark-dev)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench/run.sh needs: ${missing[*]} (apt-get install them as root)" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF \
  -DQEL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" >/dev/null
tool=$build/bin/QelRunPluginService
floor=$build/bin/QelRunPluginFloor

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# "P1=value1 P2=value2 ..." with $1 items.
items() {
  local text="" i
  for ((i = 1; i <= $1; i++)); do text+="P$i=value$i "; done
  printf '%s' "${text% }"
}

# Wall time and CPU time of one run in milliseconds; the program's output is
# dropped.
times_ms() {
  perf stat -o "$scratch/perf" -e task-clock -- "$@" >/dev/null 2>&1 || true
  awk '/task-clock/ { cpu = $1 } /seconds time elapsed/ { wall = $1 * 1000 }
       END { printf "%.4f %.4f\n", wall, cpu }' "$scratch/perf"
}

# Peak resident memory of one run in KB.
peak_kb() {
  /usr/bin/time -o "$scratch/time" -f '%M' "$@" >/dev/null 2>&1 || true
  tail -n 1 "$scratch/time"
}

# User-space instructions of one run, as callgrind counts them (whatever
# the run's exit status). Leading NAME=VALUE words are set in the run's
# environment.
instructions() {
  local environment=()
  while [[ $1 == [A-Z_]*=* ]]; do
    environment+=("$1")
    shift
  done
  { env "${environment[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" \
      2>&1 >/dev/null || true; } |
    awk '/Collected :/ { print $NF }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs the commands of the arrays named $1 and $2 in turn, $pairs times,
# measured by the function $3, which prints one or more figures. For each
# figure prints one line: the median of each command and the median of the
# pairs' ratios, second/first.
paired() {
  local -n first=$1 second=$2
  local measure=$3 i
  : >"$scratch/pairs"
  for ((i = 0; i < pairs; i++)); do
    echo "$($measure "${first[@]}") $($measure "${second[@]}")" >>"$scratch/pairs"
  done
  local fields k
  fields=$(($(head -n 1 "$scratch/pairs" | wc -w) / 2))
  for ((k = 1; k <= fields; k++)); do
    echo "$(cut -d' ' -f$k "$scratch/pairs" | median)" \
      "$(cut -d' ' -f$((k + fields)) "$scratch/pairs" | median)" \
      "$(awk -v a=$k -v b=$((k + fields)) '{ print $b / $a }' "$scratch/pairs" | median)"
  done
}

row() { printf '%-46s %10s %10s %8.2f   %s\n' "$1" "$2" "$3" "$4" "$5"; }

# instruction_row LABEL TARGET FIRST SECOND: callgrind's counts of the
# commands in the arrays named FIRST and SECOND, and their ratio.
instruction_row() {
  local -n first=$3 second=$4
  local a b
  a=$(instructions "${first[@]}")
  b=$(instructions "${second[@]}")
  row "$1" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')" "$2"
}

echo_run=(Echo SamplePlugin.so "Name=World" Name)
floor_cmd=("$floor" "${echo_run[@]}")
tool_cmd=("$tool" "${echo_run[@]}")
for program in "$tool" "$floor"; do
  "$program" "${echo_run[@]}" >/dev/null  # a first run: files cached, log created
done

echo "QelRunPluginService against the floor program: the sample plugin's Echo service"
echo "(Name=World), $pairs paired runs for wall time and peak memory; callgrind for instructions."
libraries() { ldd "$1" | awk '/=>/ { printf "%s%s", sep, $1; sep = " " }'; }
echo "Shared libraries: tool $(libraries "$tool"); floor $(libraries "$floor")."
echo
printf '%-46s %10s %10s %8s   %s\n' "figure" "floor" "tool" "tool/floor" "target"
paired floor_cmd tool_cmd times_ms >"$scratch/times"
read -r f t r < <(sed -n 1p "$scratch/times")
row "wall time of one run, median (ms)" "$f" "$t" "$r" "<= 1.15"
read -r f t r < <(sed -n 2p "$scratch/times")
row "CPU time of one run, median (ms)" "$f" "$t" "$r" "(for reading the wall time)"
instruction_row "instructions of one run" "<= 2" floor_cmd tool_cmd
paired floor_cmd tool_cmd peak_kb >"$scratch/peaks"
read -r f t r <"$scratch/peaks"
row "peak resident memory (KB)" "$f" "$t" "$r" "<= 1.3"

echo
printf '%-46s %10s %10s %8s   %s\n' "growth of the tool" "smaller" "larger" "ratio" "target"
# Commands of one size for the growth table, into the array named $1: Echo
# of $2 parameter items, and a response of $2 items "@@@x" without "=".
echo_items() {
  local -n command=$1
  command=("$tool" Echo SamplePlugin.so "$(items "$2")" P1)
}
response_items() {
  local -n command=$1
  command=("$tool" Items ResponseItemsPlugin.so "ITEMS=$2" QEL_PLUGIN_RESPONSE_RETURN_CODE)
}

# growth LABEL MAKER SMALL LARGE TARGET: the commands MAKER makes for both
# sizes, and the largest ratio they may show.
growth() {
  local label=$1 maker=$2 small=$3 large=$4 target=$5
  local small_cmd large_cmd
  $maker small_cmd "$small"
  $maker large_cmd "$large"
  instruction_row "$label, instructions" "<= $target" small_cmd large_cmd
  local s l r
  paired small_cmd large_cmd times_ms >"$scratch/times"
  read -r s l r <"$scratch/times"
  row "$label, wall (ms)" "$s" "$l" "$r" "<= $target"
}
growth "parameters 100 -> 1,000 items" echo_items 100 1000 10
growth "response 12 -> 97 pairs" echo_items 10 100 10
growth "response 100,000 -> 1M items" response_items 100000 1000000 12
# The time limit's waiting thread, in a run that finishes within it.
limited_cmd=(QEL_RUN_TIME_LIMIT=3600 "${tool_cmd[@]}")
instruction_row "time limit unset -> 3600 s, instructions" "<= 1.05" tool_cmd limited_cmd

if $micro; then
  echo
  "$build/bin/qel_micro_benchmarks"
fi
