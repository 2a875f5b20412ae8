#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (with --run, also what run.sh needs);
# quick when all are there.
set -euo pipefail
packages=(g++ cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev libqt6opengl6-dev libgl1-mesa-dev libglu1-mesa-dev libpolyclipping-dev
          xvfb xauth fonts-dejavu-core locales-all)
# run.sh shares its virtual display through a VNC server; the tests do not need one.
if [ "${1:-}" = "--run" ]; then packages+=(x11vnc); fi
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
