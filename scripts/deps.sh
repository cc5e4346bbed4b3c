#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing when they are all present.
set -euo pipefail

packages=(
    cmake ninja-build pkg-config clang libclang-rt-14-dev g++
    qt6-base-dev qt6-svg-dev qt6-webengine-dev qtkeychain-qt6-dev libsecret-1-0 libgl-dev
    libsodium-dev libgmime-3.0-dev libssl-dev libcurl4-openssl-dev libexpected-dev libsqlite3-dev zlib1g-dev
    unixodbc-dev tdsodbc odbc-postgresql mdbtools-dev libfreexl-dev libcsv-dev libquazip1-qt6-dev
    libgtest-dev librsvg2-bin
)
test_packages=(
    python3-aiosmtpd postfix postgresql-15 xvfb xauth x11-utils imagemagick
    gnome-keyring dbus dbus-x11 poppler-utils python3-xlwt openssl
    desktop-file-utils appstream shared-mime-info bash-completion dpkg-dev file lintian
)

wanted=("${packages[@]}")
if [ "${1:-}" = "--test" ]; then
    wanted+=("${test_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# Postfix is only wanted for smtp-sink/smtp-source; no mail daemon is configured.
echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
