#!/usr/bin/env bash
# Runs the benchmarks (bench/, Google Benchmark, on the simulated machine) in
# one run, the compared pairs interleaved, and prints the table of ratios:
#   API_GetOID against the bare DeviceIoControl it wraps     goal <= 1.5x
#   listing the adapters against its own driver requests      (reported)
#   heap and resident growth per call over long runs          goal: flat
#   scripts/bench.sh [REPETITIONS]
# Timings are reported, never asserted: the suite has no timing tests.
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-5}
jobs=$(nproc 2>/dev/null || echo 2)
(( jobs > 8 )) && jobs=8

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target lanoric_bench
out=build/default/bench.json
LANORIC_SCENARIO= LANORIC_TRACE= build/default/lanoric_bench \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out" --benchmark_out_format=json --benchmark_format=console >/dev/null

python3 - "$out" <<'EOF'
import json
import statistics
import sys

with open(sys.argv[1]) as source:
    runs = json.load(source)["benchmarks"]

def samples(name, field="real_time"):
    return [run[field] for run in runs
            if run.get("run_type") == "iteration" and run["run_name"] == name]

def median(name, field="real_time"):
    values = samples(name, field)
    if not values:
        sys.exit("no runs of %s" % name)
    return statistics.median(values)

def counter(name, key):
    return median(name, key)

get_oid = median("BM_GetOID")
bare = median("BM_BareDeviceIoControl")
listing = median("BM_ListAdapters")
requests = counter("BM_ListAdapters", "requests_per_call")
oid_growth = counter("BM_GetOIDMemory/iterations:1", "heap_bytes_per_call")
oid_resident = counter("BM_GetOIDMemory/iterations:1", "resident_kb_growth")
list_growth = counter("BM_ListAdaptersMemory/iterations:1", "heap_bytes_per_call")
list_resident = counter("BM_ListAdaptersMemory/iterations:1", "resident_kb_growth")
oid_calls = counter("BM_GetOIDMemory/iterations:1", "calls")
list_calls = counter("BM_ListAdaptersMemory/iterations:1", "calls")

rows = [
    ("API_GetOID / bare DeviceIoControl",
     "%.2fx  (%.0f ns / %.0f ns)" % (get_oid / bare, get_oid, bare), "<= 1.5x",
     "ok" if get_oid / bare <= 1.5 else "OVER"),
    ("adapter list / its driver requests",
     "%.1fx  (%.1f us for %.0f requests of %.0f ns)" % (listing / (requests * bare), listing / 1000, requests, bare),
     "report", ""),
    ("API_GetOID heap growth per call",
     "%.3f B  (%.0fk calls, resident %+.0f KiB)" % (oid_growth, oid_calls / 1000, oid_resident), "flat",
     "ok" if abs(oid_growth) < 0.01 else "GROWS"),
    ("adapter list heap growth per call",
     "%.3f B  (%.0fk calls, resident %+.0f KiB)" % (list_growth, list_calls / 1000, list_resident), "flat",
     "ok" if abs(list_growth) < 0.01 else "GROWS"),
]
width = max(len(row[0]) for row in rows)
value_width = max(len(row[1]) for row in rows)
print("%-*s  %-*s  %-8s %s" % (width, "measure", value_width, "median of the repetitions", "goal", ""))
for name, value, goal, verdict in rows:
    print("%-*s  %-*s  %-8s %s" % (width, name, value_width, value, goal, verdict))
EOF
