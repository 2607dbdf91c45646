#!/usr/bin/env bash
# The main job: installs what a fresh machine lacks (as the test command does), builds the
# release preset and runs `mtphost ARGS`.  With no ARGS it runs a short tour of the whole job
# on the simulated phone "demo": devices, list, fetch the sample album into a temporary
# folder, delete it on the phone, send it back with the metadata of its tags (it lands in
# Music/<artist>/<album> again) and list again.  The tour runs in a fresh temporary state
# root that is removed at the end, unless KPLATFORM_ROOT names one to keep; mtphost ARGS uses
# the state root as it is (by default ~/.local/state/kplatform).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

kp_install_packages "${KP_BUILD_PACKAGES[@]}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target mtphost >/dev/null
mtphost=$PWD/build/release/bin/mtphost

if (($#)); then
  exec "$mtphost" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "${KPLATFORM_ROOT:-}" ]; then
  KPLATFORM_ROOT=$work/state
  mkdir "$KPLATFORM_ROOT"
fi
export KPLATFORM_ROOT
export KPLATFORM_LOCK_DIR=${KPLATFORM_LOCK_DIR:-$KPLATFORM_ROOT}

step() {
  local shown="" a
  for a in "$@"; do [[ $a == *" "* ]] && shown+=" \"$a\"" || shown+=" $a"; done
  echo
  echo "\$ mtphost$shown"
  "$mtphost" "$@"
}

album="Music/The Sample Band/First Light"
fetched=$work/fetched
mkdir "$fetched"
step devices
step list
step list --recursive Music
step fetch "$album" --to "$fetched"
tracks=()
for f in "$fetched"/*; do tracks+=("$album/$(basename "$f")"); done
step delete "${tracks[@]}"
step list "$album"
step send "$fetched"
step list --recursive Music
