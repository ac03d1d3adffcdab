#!/bin/sh
# Cuts a Linux release: the app's folder as a gzip tar archive, its minisign signature and the
# manifest the update endpoint serves.
#
#   tools/make-release.sh --version 1.2.0 --key release.key --url https://velmora.org/releases/ \
#       [--build build | --tree <cmake --install tree>] [--out dist]
#
# --build installs that build folder (`cmake --install`); --tree takes an installed tree as it is.
# Writes <out>/omvara-<version>-linux-<arch>.tar.gz, its .minisig and <out>/manifest.json, whose
# archive address is the --url followed by the archive's name.
set -eu

usage() {
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

version= key= url= build= tree= out=dist
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
        --version) version=$2 ;;
        --key) key=$2 ;;
        --url) url=$2 ;;
        --build) build=$2 ;;
        --tree) tree=$2 ;;
        --out) out=$2 ;;
        *) usage ;;
    esac
    shift 2
done
[ -n "$version" ] && [ -n "$key" ] && [ -n "$url" ] || usage
[ -n "$build" ] || [ -n "$tree" ] || build=build
# The manifest is written by hand below: only these characters may reach it.
echo "$version" | grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$' ||
    { echo "not a semantic version: $version" >&2; exit 2; }
echo "$url" | grep -Eq '^https://[A-Za-z0-9._~:/%-]*/$' ||
    { echo "--url must be an https address ending in /: $url" >&2; exit 2; }

case "$(uname -m)" in
    x86_64 | amd64) arch=x86_64 ;;
    aarch64 | arm64) arch=aarch64 ;;
    *) echo "unknown processor $(uname -m)" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app="$work/omvara"
if [ -n "$tree" ]; then
    cp -a "$tree" "$app"
else
    cmake --install "$build" --prefix "$app" --strip >/dev/null
fi
[ -x "$app/bin/omvara" ] || { echo "no bin/omvara in the installed tree" >&2; exit 1; }
# Marks the folder as the app's own, which its updates may replace whole.
echo "$version" >"$app/.omvara-release"

mkdir -p "$out"
name="omvara-$version-linux-$arch.tar.gz"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner -czf "$out/$name" omvara
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "omvara $version linux-$arch"
signature=$(base64 -w0 "$out/$name.minisig")

cat >"$out/manifest.json" <<JSON
{
  "version": "$version",
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-$arch": { "url": "$url$name", "signature": "$signature" }
  }
}
JSON
echo "$out/$name"
echo "$out/manifest.json"
