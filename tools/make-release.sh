#!/bin/sh
# Cuts a Linux release: the app's folder as a gzip tar archive, its minisign signature and the
# manifest the update endpoint serves.
#
#   tools/make-release.sh --key release.key --url https://velmora.org/releases/ \
#       [--build build | --tree <cmake --install tree>] [--version X.Y.Z] [--out dist]
#
# The version is the one the packed tree was built as (CMakeLists.txt's project(), installed as
# share/omvara/version); --version, when given, must equal it. --build installs that build folder
# (`cmake --install`); --tree takes an installed tree as it is. Writes
# <out>/omvara-<version>-linux-<arch>.tar.gz, its .minisig (whose trusted comment names the
# version and the platform) and <out>/manifest.json, whose archive address is the --url followed
# by the archive's name.
set -eu

usage() {
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
}
refuse() {
    echo "make-release: $*" >&2
    exit 2
}

version= key= url= build= tree= out=dist
while [ $# -gt 0 ]; do
    case "$1" in
        -h | --help) usage; exit 0 ;;
    esac
    [ $# -ge 2 ] || { usage >&2; exit 2; }
    case "$1" in
        --version) version=$2 ;;
        --key) key=$2 ;;
        --url) url=$2 ;;
        --build) build=$2 ;;
        --tree) tree=$2 ;;
        --out) out=$2 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift 2
done
[ -n "$key" ] && [ -n "$url" ] || { usage >&2; exit 2; }
[ -n "$build" ] || [ -n "$tree" ] || build=build
echo "$url" | grep -Eq '^https://[A-Za-z0-9._~:/%-]*/$' ||
    refuse "--url must be an https address ending in /: $url"

case "$(uname -m)" in
    x86_64 | amd64) arch=x86_64 ;;
    aarch64 | arm64) arch=aarch64 ;;
    *) refuse "unknown processor $(uname -m)" ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app="$work/omvara"
if [ -n "$tree" ]; then
    cp -a "$tree" "$app"
else
    cmake --install "$build" --prefix "$app" --strip >/dev/null
fi
[ -x "$app/bin/omvara" ] || refuse "no bin/omvara in the installed tree"
[ -f "$app/share/omvara/version" ] || refuse "no share/omvara/version in the installed tree"
built=$(cat "$app/share/omvara/version")
# The manifest is written by hand below: only these characters may reach it.
echo "$built" | grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$' ||
    refuse "the tree's version is not a semantic version: $built"
[ -z "$version" ] || [ "$version" = "$built" ] ||
    refuse "--version $version differs from the version the tree was built as, $built"
version=$built
# Marks the folder as the app's own, which its updates may replace whole.
echo "$version" >"$app/.omvara-release"

mkdir -p "$out"
name="omvara-$version-linux-$arch.tar.gz"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner -czf "$out/$name" omvara
rm -f "$out/$name.minisig"
# The updater installs only what this comment names: this version, for this platform.
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "omvara $version linux-$arch"
signature=$(base64 -w0 "$out/$name.minisig")
size=$(stat -c %s "$out/$name")

cat >"$out/manifest.json" <<JSON
{
  "version": "$version",
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-$arch": { "url": "$url$name", "signature": "$signature", "size": $size }
  }
}
JSON
echo "$out/$name"
echo "$out/manifest.json"
