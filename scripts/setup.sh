#!/usr/bin/env bash
# Installs the Debian packages that building and running the program need;
# with --tests also what the tests need (the reference tools they compare
# against, the displays, browsers and sound servers they start), with
# --bench also what scripts/bench.sh compares against. Serves Debian 12
# (bookworm) and its derivatives, through apt-get; on anything else it says
# so in one line and fails.
#
#   scripts/setup.sh            # what scripts/run.sh needs
#   scripts/setup.sh --tests    # and what scripts/test.sh needs
#   scripts/setup.sh --bench    # and what scripts/bench.sh needs
#
# Idempotent: checks dpkg first and only runs apt-get when something is
# missing. When it fails, its last line on standard error is
# "setup: <why>".
set -euo pipefail
cd "$(dirname "$0")/.."

need=run
case ${1:-} in
  "") ;;
  --tests) need=tests ;;
  --bench) need=bench ;;
  *)
    echo "usage: scripts/setup.sh [--tests|--bench]" >&2
    exit 2
    ;;
esac

fail() {
  echo "setup: $*" >&2
  exit 1
}
trap 'echo "setup: stopped by a failed command: $BASH_COMMAND" >&2' ERR

# Package names and versions are Debian 12's: another system would get other
# packages or none, and the program would not build against them.
if ! command -v apt-get >/dev/null || ! command -v dpkg >/dev/null; then
  fail "this system has no apt-get and dpkg; set-up serves only Debian 12 (bookworm) and its derivatives"
fi
system=$(
  . /etc/os-release 2>/dev/null || true
  if [[ ${ID:-} == debian && ${VERSION_ID:-} == 12 ]] ||
    [[ ${VERSION_CODENAME:-} == bookworm || ${DEBIAN_CODENAME:-} == bookworm ]]; then
    echo bookworm
  else
    echo "${PRETTY_NAME:-an unnamed system}"
  fi
)
if [[ $system != bookworm ]]; then
  fail "this is $system, not Debian 12 (bookworm) or a derivative of it, the only systems set-up serves"
fi

# Building and running the program.
packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # libraries
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsoxr-dev libebur128-dev libfftw3-dev libflac-dev libflac++-dev
  libpugixml-dev nlohmann-json3-dev libboost-dev libspdlog-dev libglib2.0-dev
  uuid-dev zlib1g-dev libsodium-dev libconcurrentqueue-dev libpulse-dev
  libgumbo-dev libcurl4-openssl-dev libarchive-dev
  # windows and web views
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the browser remote's type check and bundle
  nodejs esbuild
)
if [[ $need != run ]]; then
  packages+=(
    googletest libgtest-dev libgmock-dev
    # links the sanitized test executables in a third of GNU ld's time
    lld
    # reference tools the tests compare against
    python3 python3-numpy python3-scipy libxml2-utils librsvg2-bin imagemagick
    ffmpeg sox flac mpg123 vorbis-tools faad libltc-dev time
    pulseaudio pulseaudio-utils
    liblo-tools tshark iproute2 faketime stress-ng curl jq pngcheck strace
    # thread backtraces of a show harness that overran its time
    gdb
    libarchive-tools openssl python3-cryptography
    # stylesheet and page-script checks in real engines
    python3-gi gir1.2-webkit2-4.1 xvfb xauth chromium
    # windows under Xvfb: a window manager and tools that drive it
    openbox dbus x11-utils xdotool wmctrl fonts-dejavu-core python3-dbus
    # the shipped desktop entry and file type, checked by the tests
    desktop-file-utils shared-mime-info
  )
fi
if [[ $need == bench ]]; then
  # Google Benchmark, and the remote server's HTTP benchmark and the server
  # it is compared with
  packages+=(libbenchmark-dev wrk nginx-light)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done
# Debian's nodejs comes without npm, which is a package of its own; a
# nodejs from elsewhere may bundle it (and then conflicts with Debian's).
if ! command -v npm >/dev/null; then
  missing+=(npm)
fi

sudo_cmd=()
if ((${#missing[@]} > 0)) && [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || fail "installing packages needs root: run it as root, or install sudo"
  sudo_cmd=(sudo)
fi

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${#missing[@]} packages for the $need set with apt-get (it shows their size and progress):" >&2
  echo "setup:   ${missing[*]}" >&2
  # nginx is only the benchmark's peer, which the benchmark starts on a port
  # of its own; its system service would take port 80 at every boot.
  if [[ " ${missing[*]} " == *" nginx-light "* && ! -e /etc/systemd/system/nginx.service ]]; then
    "${sudo_cmd[@]}" mkdir -p /etc/systemd/system
    "${sudo_cmd[@]}" ln -s /dev/null /etc/systemd/system/nginx.service
    echo "setup: nginx's system service is masked so that it never takes port 80" >&2
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update || fail "apt-get update failed (its errors are above)"
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" ||
    fail "apt-get install failed (its errors are above)"
fi

# Megabytes under a folder (0 when it is missing).
megabytes() {
  local size
  size=$(du -sm "$1" 2>/dev/null | cut -f1) || true
  echo "${size:-0}"
}

# Runs `npm ci` in $1 when its lock file is newer than what is installed,
# printing every 5 s how much it has downloaded (into npm's cache) of about
# $2 MB and unpacked of about $3 MB: npm itself prints nothing to a pipe
# until it is done.
npm_ci() {
  local dir=$1 download=$2 size=$3 begun=$SECONDS pid status=0 log cache cached next
  if [[ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ]]; then
    return 0
  fi
  echo "setup: npm ci in $dir (about $download MB to download, $size MB unpacked)" >&2
  cache=$(npm config get cache 2>/dev/null) || cache=$HOME/.npm
  cached=$(megabytes "$cache")
  log=$(mktemp)
  npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >"$log" 2>&1 &
  pid=$!
  next=$((SECONDS + 5))
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    if ((SECONDS >= next)) && kill -0 "$pid" 2>/dev/null; then
      next=$((SECONDS + 5))
      echo "setup:   $((SECONDS - begun)) s: $(($(megabytes "$cache") - cached)) MB downloaded," \
        "$(megabytes "$dir/node_modules") MB unpacked" >&2
    fi
  done
  wait "$pid" || status=$?
  cat "$log" >&2
  rm -f "$log"
  ((status == 0)) || fail "npm ci in $dir failed (its errors are above)"
  echo "setup:   done in $((SECONDS - begun)) s" >&2
}

# The browser remote's type checker (typescript, pinned by the lock file);
# the build installs it too when it is missing.
npm_ci web/remote 22 67
if [[ $need != run ]]; then
  # playwright-core, which drives Debian's Chromium in the page tests
  npm_ci tests/page 6 13
fi
echo "setup: the $need set is installed" >&2
