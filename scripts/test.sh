#!/usr/bin/env bash
# Installs what a fresh machine lacks, then builds and runs every test: all of them in the
# release and asan presets, the thread tests in tsan; the stress test (label `stress`, about
# KP_STRESS_SECONDS (20) a run, its seed printed and taken from KP_STRESS_SEED) in asan and tsan.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
kp_install_packages "${KP_BUILD_PACKAGES[@]}" libbenchmark-dev clang libclang-rt-14-dev

jobs=$(nproc)
presets=(${KP_PRESETS:-release asan tsan})
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# The benchmarks are compiled so that they keep building; scripts/bench.sh runs them.
if [ -z "${KP_PRESETS:-}" ]; then
  echo "=== bench (built, not run) ==="
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j "$jobs"
fi
# A bounded fuzz run of the XML parser and the error document, and of the property-set
# reader; a crash or hang fails the run.
if [ -z "${KP_PRESETS:-}" ] || [ -n "${KP_FUZZ_SECONDS:-}" ]; then
  echo "=== fuzz ==="
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  for target in xml_fuzz propertyset_fuzz; do
  work=$(mktemp -d)
  mkdir "$work/corpus" "$work/state"
  cp tests/fuzz/corpus/* zmtptransfer/resources/propertyconfig.xml "$work/corpus/"
  if ! KPLATFORM_ROOT="$work/state" build/fuzz/bin/$target -max_total_time="${KP_FUZZ_SECONDS:-30}" -timeout=5 \
      -rss_limit_mb=2048 "$work/corpus" >"$work/fuzz.log" 2>&1; then
    tail -50 "$work/fuzz.log"
    rm -rf "$work"
    exit 1
  fi
  echo "$target: $(grep -E '^Done [0-9]+ runs' "$work/fuzz.log" || true)"
  rm -rf "$work"
  done
fi

passed=0
failed=0
status=0
for preset in "${presets[@]}"; do
  echo "=== tests: $preset ==="
  # Each run gets a private state root so nothing leaks between runs or into the user's own.
  root=$(mktemp -d)
  log="$root.log"
  KPLATFORM_ROOT="$root" KPLATFORM_LOCK_DIR="$root" ctest --preset "$preset" 2>&1 | tee "$log" || status=1
  total=$(sed -nE 's/.* tests passed, ([0-9]+) tests failed out of ([0-9]+)$/\2/p' "$log" | tail -1)
  bad=$(sed -nE 's/.* tests passed, ([0-9]+) tests failed out of ([0-9]+)$/\1/p' "$log" | tail -1)
  [ -n "$total" ] || { total=0; bad=0; status=1; }
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  rm -rf "$root" "$log"
done
echo "tests: $passed passed, $failed failed"
exit $status
