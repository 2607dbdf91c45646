#!/usr/bin/env bash
# Installs what a fresh machine lacks, then builds and runs every test: each test in a process
# of its own and each test program once whole, in the release, asan and tsan presets (the
# stress test, label `stress`, about KP_STRESS_SECONDS (20) a run, its seed printed and taken
# from KP_STRESS_SEED, in asan and tsan only).  The bench preset is compiled (benchmarks are
# not run) and the XML readers are fuzzed for a while.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/packages.sh

kp_install_packages "${KP_BUILD_PACKAGES[@]}" libbenchmark-dev clang libclang-rt-14-dev

started=$SECONDS
jobs=$(nproc)
presets=(${KP_PRESETS:-release asan tsan bench})
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# Bounded fuzz runs of every reader of outside input, one background job a target so that the
# step lasts about as long as one run, each seeded from tests/fuzz/corpus/<target>/.  What a
# run writes (its state root, corpus growth, crash inputs) stays in a temporary folder; a
# crash, leak or hang fails the run with the end of that target's log.
if [ -z "${KP_PRESETS:-}" ] || [ -n "${KP_FUZZ_SECONDS:-}" ]; then
  echo "=== fuzz ==="
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  fuzz_targets=(xml_fuzz propertyset_fuzz zitemxml_fuzz msxml_fuzz hive_fuzz registrar_fuzz vendor_fuzz event_fuzz)
  fuzz_root=$(mktemp -d)
  fuzz_pids=()
  for target in "${fuzz_targets[@]}"; do
    work="$fuzz_root/$target"
    mkdir -p "$work/corpus" "$work/state" "$work/artifacts"
    cp tests/fuzz/corpus/"$target"/* "$work/corpus/"
    [ "$target" != propertyset_fuzz ] || cp zmtptransfer/resources/propertyconfig.xml "$work/corpus/"
    KPLATFORM_ROOT="$work/state" KPLATFORM_LOCK_DIR="$work/state" build/fuzz/bin/"$target" \
      -max_total_time="${KP_FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=1536 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 &
    fuzz_pids+=($!)
  done
  fuzz_failed=0
  for i in "${!fuzz_targets[@]}"; do
    target=${fuzz_targets[$i]}
    if wait "${fuzz_pids[$i]}"; then
      echo "$target: $(grep -E '^Done [0-9]+ runs' "$fuzz_root/$target/fuzz.log" || true)"
    else
      echo "$target FAILED:"
      tail -50 "$fuzz_root/$target/fuzz.log"
      ls "$fuzz_root/$target/artifacts"
      fuzz_failed=1
    fi
  done
  rm -rf "$fuzz_root"
  [ "$fuzz_failed" -eq 0 ] || exit 1
fi

passed=0
failed=0
status=0
for preset in "${presets[@]}"; do
  [ "$preset" != bench ] || continue  # compiled only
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
echo "time: $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
echo "tests: $passed passed, $failed failed"
exit $status
