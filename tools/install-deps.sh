#!/bin/sh
# Installs what Omvara needs on Debian 12: the build's libraries, and with --tests everything the
# tests use (virtual display, browser, media tools, clang with its sanitizer and libFuzzer runtimes,
# the package checkers lintian and appstream, the npm packages).
set -eu
cd "$(dirname "$0")/.."

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

build_packages="build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libwayland-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev
  fonts-noto-color-emoji fonts-ebgaramond python3 python3-fonttools python3-brotli help2man"
test_packages="libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick minisign openssl chromium
  lame mpg123 dbus python3-dbus python3-gi desktop-file-utils clang libclang-rt-dev
  lintian appstream gsettings-desktop-schemas libglib2.0-bin sway grim xwayland passwd
  kwin-wayland mutter weston gir1.2-gtk-3.0"

packages="$build_packages"
if [ "${1:-}" = "--tests" ]; then
    packages="$packages $test_packages"
    command -v node >/dev/null 2>&1 || packages="$packages nodejs npm"
fi

as_root apt-get update -qq
# shellcheck disable=SC2086
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $packages >/dev/null

if [ "${1:-}" = "--tests" ]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
