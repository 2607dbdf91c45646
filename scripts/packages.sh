# Sourced by the test and run commands: installs what a fresh Debian machine lacks
# (apt-get install -y, skipped when everything is present).
kp_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

# What building the libraries, the tools and the tests needs (TagLib and CLI11 for mtphost).
KP_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libxml2-dev libsqlite3-dev tzdata
                   libtag1-dev libcli11-dev)
