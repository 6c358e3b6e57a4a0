#!/usr/bin/env bash
# Makes the small sound seeds that are not taken from the reader corpus or found by the harnesses
# (sox, vorbis-tools): an Ogg chain whose links share a serial number (cut at the harnesses'
# 4096-byte input limit, inside the second link's headers) and a 6-channel Ogg.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 8000 -c 1 -b 16 "$tmp/a.wav" synth 0.1 sine 300 vol 0.8
sox -n -r 8000 -c 1 -b 16 "$tmp/b.wav" synth 0.1 sine 500 vol 0.8
oggenc -Q -q -1 -s 77 -o "$tmp/a.ogg" "$tmp/a.wav"
oggenc -Q -q 0 -s 77 -o "$tmp/b.ogg" "$tmp/b.wav"
cat "$tmp/a.ogg" "$tmp/b.ogg" | head -c 4096 >soundogg/serial_chain_cut.ogg
sox -n -r 8000 -c 6 -b 16 "$tmp/six.wav" synth 0.1 sine 300 sine 400 sine 500 sine 60 sine 700 sine 800 vol 0.8
oggenc -Q -q -1 -o soundogg/six_channels.ogg "$tmp/six.wav" 2>/dev/null
