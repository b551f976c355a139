#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the fuzz and
# sanitizer builds and the program need, as root or through sudo.
# Runs apt-get update only when something is missing; does nothing when all is present.
#
#   scripts/install-deps.sh            everything
#   scripts/install-deps.sh --program  what building and running the program needs (scripts/run)
set -euo pipefail

only_program=false
if [[ ${1:-} == --program ]]; then only_program=true; fi

PACKAGES=(
  build-essential cmake pkg-config git
  # Ninja: the Makefile generator regenerates the QML caches at every build.
  ninja-build
  # The key-export test feeds OpenSSL's command line through xxd.
  xxd
  libssl-dev openssl
  # Without recommendations libcurl does not bring the system's authorities.
  ca-certificates
  libargon2-dev
  libzxcvbn-dev
  nlohmann-json3-dev
  libicu-dev
  libcurl4-openssl-dev
  libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  # The interface: Qt 6 Quick with its runtime QML modules, SVG, Quick Test,
  # the platform plugins (offscreen for the tests) and a font to draw text with.
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev libgl-dev
  libqt6svg6 qt6-qpa-plugins fonts-dejavu-core
  # The licence list names a contributor in Malayalam, which DejaVu lacks.
  fonts-smc-manjari
  # Names in Devanagari and emoji sequences, which DejaVu lacks too.
  fonts-lohit-deva fonts-noto-color-emoji
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-dialogs qml6-module-qttest
  # The information page's toolkit panel draws its badge with QtQuick.Shapes.
  qml6-module-qtquick-shapes
  # The toolkit's own file dialog (used without a desktop portal) lists folders
  # with Qt.labs.folderlistmodel; the portal test runs a private dbus-daemon.
  qml6-module-qt-labs-folderlistmodel dbus-daemon
  # The installation test validates the desktop entry.
  desktop-file-utils
  # The program's own window on a Wayland desktop (X11 needs nothing more).
  qt6-wayland
)
# Only the fuzz build and the format check use these.
CHECK_PACKAGES=(
  # Fuzz build: clang with libc++, libFuzzer and the sanitizers' runtimes.
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev lld-16
  # CI checks that the sources follow the tracked .clang-format.
  clang-format-16
)
if ! $only_program; then PACKAGES+=("${CHECK_PACKAGES[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: packages missing and neither root nor sudo; run as root: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
