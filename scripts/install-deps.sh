#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project; installs nothing that is already there.
set -euo pipefail
packages=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev libfreeimage-dev zlib1g-dev libsquish-dev bison lua5.4 python3)
missing=()
for p in "${packages[@]}"; do
  # A removed package can leave its configuration behind: only "install ok installed" counts as present.
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
