#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and run.sh need (the VNC server with which run.sh
# shares its virtual display is among them: a test runs run.sh); quick when all are there.
set -euo pipefail
packages=(g++ cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev libqt6opengl6-dev libgl1-mesa-dev libglu1-mesa-dev libpolyclipping-dev
          xvfb xauth fonts-dejavu-core locales-all x11vnc)
# clang for a clang build (CXX=clang++ ./test.sh) and for fuzz/run.sh.
case "${CXX:-}" in *clang*) packages+=(clang) ;; esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
