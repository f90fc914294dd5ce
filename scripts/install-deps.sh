#!/usr/bin/env bash
# Installs every Debian package and npm module that the build, the tests and a run need.
# Idempotent: when everything is present it touches nothing (no apt-get update).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates openssl curl
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # Audio: the capture core and the tap program, the headless audio server, test voices
  libpulse-dev pulseaudio pulseaudio-utils sox espeak-ng
  # A private PipeWire stack with its PulseAudio server, for the tap's tests on PipeWire
  pipewire pipewire-pulse wireplumber pipewire-bin
  # The benchmarks' resampling peers
  libsoxr-dev libsamplerate0-dev
  # The desktop program: windows and web views, shortcuts, secrets, the embedded page
  libgtk-3-dev libwebkit2gtk-4.1-dev libkeybinder-3.0-dev libsecret-1-dev brotli libbrotli-dev fonts-dejavu-core
  # A desktop session: D-Bus, the keyring and its password prompts, links and the browser handler
  gnome-keyring gcr libsecret-tools dbus dbus-x11 libglib2.0-bin xdg-utils desktop-file-utils
  # The private headless desktop of the tests and of run.sh without a display
  xvfb xauth openbox xcompmgr x11-utils xdotool imagemagick
  # The local substitute services
  libsqlite3-dev libpocketsphinx-dev pocketsphinx-en-us
  # The page's tooling and its browser tests
  nodejs npm chromium
  # Fuzzing
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from elsewhere (NodeSource); a working node and npm are enough.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's tooling needs a newer Node.js and npm than Debian 12's own (README.md, set-up).
if ! node -e 'const [major, minor] = process.versions.node.split(".").map(Number);
              process.exit(major > 20 || (major === 20 && minor >= 19) ? 0 : 1)' ||
   [ "$(npm --version | cut -d. -f1)" -lt 11 ]; then
  echo "install-deps: Node.js $(node --version) with npm $(npm --version) is too old for the page's tooling;" \
    "install Node.js 20.19 or later with npm 11 (see README.md)" >&2
  exit 1
fi

# The page's npm packages, reinstalled only when the lock file changed since the last install.
web=$(cd "$(dirname "$0")/../desktop/web" && pwd)
if [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund)
fi
