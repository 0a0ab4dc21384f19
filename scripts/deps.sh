#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; installs nothing when all are present.
set -euo pipefail

packages=(
  build-essential clang libclang-rt-14-dev cmake ninja-build pkg-config clang-format lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libplist-dev libplist++-dev libicu-dev
  libssl-dev libzip-dev zlib1g-dev openssl libboost-dev libcrypt-dev
  libsqlite3-dev libsqlitecpp-dev libpugixml-dev nlohmann-json3-dev
  libcurl4-openssl-dev libcpp-httplib-dev openssl coreutils
  libzxing-dev libpng-dev libjpeg62-turbo-dev
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libnss3-tools dbus-daemon libx11-dev libxcb1-dev
  libxss-dev libxext-dev libxrandr-dev libxtst-dev libxdamage-dev libxfixes-dev libasound2-dev
  fonts-dejavu-core xvfb xserver-xorg-core xserver-xorg-video-dummy xclip desktop-file-utils
  nodejs node-ws lsof libnss-wrapper
  systemd util-linux dconf-cli shellcheck python3-dbusmock systemd-journal-remote passwd
  pciutils dmidecode udisks2 cryptsetup-bin sudo pkexec
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
