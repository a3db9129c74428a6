#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: checks dpkg first and only runs apt-get when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsoxr-dev libebur128-dev libfftw3-dev libflac-dev libflac++-dev
  libpugixml-dev nlohmann-json3-dev libboost-dev libspdlog-dev libglib2.0-dev
  uuid-dev zlib1g-dev libsodium-dev libconcurrentqueue-dev libpulse-dev
  libgumbo-dev libcurl4-openssl-dev libarchive-dev
  # reference tools the tests compare against
  python3 python3-numpy python3-scipy libxml2-utils librsvg2-bin imagemagick
  ffmpeg sox flac mpg123 vorbis-tools faad libltc-dev time
  pulseaudio pulseaudio-utils
  liblo-tools tshark iproute2 faketime stress-ng curl jq pngcheck strace
  # the remote server's HTTP benchmark and the server it is compared with
  wrk nginx-light
  # thread backtraces of a show harness that overran its time
  gdb
  libarchive-tools openssl python3-cryptography
  nodejs esbuild
  # stylesheet and page-script checks in real engines
  python3-gi gir1.2-webkit2-4.1 xvfb xauth chromium
  # desktop shell: windows and web views, and their tests under Xvfb and in
  # headless Chromium
  libgtk-3-dev libwebkit2gtk-4.1-dev openbox dbus x11-utils xdotool wmctrl
  fonts-dejavu-core python3-dbus
  # the shipped desktop entry and file type, checked by the tests
  desktop-file-utils shared-mime-info
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done

# nodejs bundles npm (Debian's own npm package conflicts with it); the
# Chromium page tests install playwright-core with it.
check_npm() {
  if ! command -v npm >/dev/null; then
    echo "setup: npm is missing; install a nodejs that bundles it" >&2
    return 1
  fi
}

# The browser remote's type checker (typescript from npm, pinned by its lock
# file); the build runs it and installs it too when it is missing.
install_remote_tools() {
  local dir
  dir="$(dirname "$0")/../web/remote"
  if [[ ! "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ]]; then
    npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error
  fi
}

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages are installed" >&2
  check_npm
  install_remote_tools
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

# On a fresh Debian 12 this is about 2.3 GB and several minutes; apt shows
# its progress below.
echo "setup: installing ${#missing[@]} of ${#packages[@]} packages with apt-get:" >&2
echo "setup:   ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
check_npm
install_remote_tools
echo "setup: done" >&2
