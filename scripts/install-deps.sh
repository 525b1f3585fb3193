#!/usr/bin/env bash
# Installs the Debian packages VelmoraDesk needs to build, run and test, and the browser
# tests' npm package (tests/web). Does nothing when they are all there already, so it is
# safe to run before every build.
#   --fuzz   also what scripts/fuzz.sh needs: clang and its libFuzzer and sanitizer runtimes
#   --bench  also what bench/ compares with and measures by: nginx, Apache, wrk, bc, tc
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libgtest-dev libasio-dev libcurl4-openssl-dev
  curl wrk
  iproute2 nftables
  litmus cadaver rclone
  libminiupnpc-dev
  miniupnpd-nftables nftables miniupnpc
  # The relay tier behind a proxy.
  haproxy
  # The browser tests: Node.js, the browser, and a Japanese font for their screenshots.
  nodejs chromium fonts-ipafont-gothic
  # Desktop search: recollq and recollindex.
  recollcmd
  # The desktop program (ui/): without these the build leaves it out and says so.
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev
  # The desktop tests run the real window on a virtual display.
  xvfb xauth
)
for group in "$@"; do
  case "$group" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --bench) packages+=(nginx-light apache2 wrk bc openssl procps iproute2 python3) ;;
    *) echo "unknown group: $group" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's chromium through playwright-core, pinned by the lock
# file; the package brings no browser of its own.
web_tests=$(cd "$(dirname "$0")/../tests/web" && pwd)
if [ ! -d "$web_tests/node_modules/playwright-core" ]; then
  echo "Installing the browser tests' npm packages"
  (cd "$web_tests" && npm ci --no-audit --no-fund --silent)
fi
