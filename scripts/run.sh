#!/usr/bin/env bash
# The main job as it stands: installs what a fresh machine lacks (as the test command does),
# builds the release preset and shows the simulated phone a person would plug in: a phone
# "demo" is created, filled with sample content and shown.  The phone lives in a fresh
# temporary state root removed at the end, unless KPLATFORM_ROOT names one to keep.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

kp_install_packages "${KP_BUILD_PACKAGES[@]}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kplatform

if [ -z "${KPLATFORM_ROOT:-}" ]; then
  KPLATFORM_ROOT=$(mktemp -d)
  trap 'rm -rf "$KPLATFORM_ROOT"' EXIT
fi
export KPLATFORM_ROOT
export KPLATFORM_LOCK_DIR=${KPLATFORM_LOCK_DIR:-$KPLATFORM_ROOT}
kplatform=build/release/bin/kplatform
"$kplatform" phone show demo >/dev/null 2>&1 || { "$kplatform" phone create demo && "$kplatform" phone fill demo; }
"$kplatform" phone show demo
"$kplatform" phone list
