#!/bin/sh
# Regenerates the chamber's sound files from code, into src/vendor/audio/
# or the folder given as the only argument. Needs g++ and lame; the build
# itself uses the committed files. Reruns give byte-identical files.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../../src/vendor/audio"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

g++ -std=c++20 -O2 -Wall -Wextra -o "$work/synth" "$here/synth.cpp"
g++ -std=c++20 -O2 -Wall -Wextra -o "$work/mp3tag" "$here/mp3tag.cpp"
mkdir -p "$out"

# render <sound> <file> <kbit/s> <samples> <title> <comment>
render() {
    "$work/synth" "$1" "$work/$1.wav"
    # Constant bitrate, 48 kHz kept, no ID3 tag from lame: mp3tag writes a
    # version 2.4 one after checking the gapless header.
    lame --quiet --cbr -b "$3" --resample 48 -m j -q 0 "$work/$1.wav" "$work/$1.mp3"
    "$work/mp3tag" "$work/$1.mp3" "$work/$2" "$3" "$4" "$5" "$6"
    mv "$work/$2" "$out/$2"
}

render tanpura tanpura-432hz-loop.mp3 112 2880000 \
    "Tanpura drone, Sa 432 Hz" \
    "Pa, Sa, Sa, low Sa; repeats exactly every 4 s, so it loops without a seam."
render bell temple-bell-ghanta.mp3 160 432000 \
    "Temple bell (ghanta)" \
    "One strike with its full decay."
