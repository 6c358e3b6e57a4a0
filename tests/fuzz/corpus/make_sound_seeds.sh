#!/usr/bin/env bash
# Makes the small sound seeds that are not taken from the reader corpus or found by the harnesses
# (sox, vorbis-tools, lame, ffmpeg, and the re-pager tests/sound/corpus/ogg_repage.cpp): Ogg chains
# whose links share a serial number or have their own (cut at the harnesses' 4096-byte input limit,
# inside the second link's headers, or 3 bytes into its first page), Oggs with their first audio
# packets on the page that ends the headers (and all of it there), a Vorbis stream behind an Opus
# one, Oggs whose start a decoder trims (cut by stream copy, with negative granule positions and a
# last one 2^32 too high as ffmpeg writes them; granule positions 100 frames below the frames),
# chains that start with a short link whose only audio page is its last or holds its headers too
# (cut at the input limit), Oggs with a damaged granule position on their first, a middle and their
# last audio page, positions that restart at 0 or are all 0, -2^63 on the first audio page and
# 2^63-1 on the last, a page lost (its checksum failing), one cut near its end by stream copy onto
# one page, a 6-channel Ogg, an MP3
# whose rate and MPEG version change twice, one whose MPEG-1 part with an Info tag is followed by an
# MPEG-2 part, and an MP3 cut short with its Info tag.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 8000 -c 1 -b 16 "$tmp/a.wav" synth 0.1 sine 300 vol 0.8
sox -n -r 8000 -c 1 -b 16 "$tmp/b.wav" synth 0.1 sine 500 vol 0.8
oggenc -Q -q -1 -s 77 -o "$tmp/a.ogg" "$tmp/a.wav"
oggenc -Q -q 0 -s 77 -o "$tmp/b.ogg" "$tmp/b.wav"
cat "$tmp/a.ogg" "$tmp/b.ogg" | head -c 4096 >soundogg/serial_chain_cut.ogg
oggenc -Q -q 0 -s 78 -o "$tmp/b78.ogg" "$tmp/b.wav"
cat "$tmp/a.ogg" "$tmp/b78.ogg" | head -c 4096 >soundogg/own_serial_chain_cut.ogg
cat "$tmp/a.ogg" "$tmp/b78.ogg" | head -c $(($(stat -c %s "$tmp/a.ogg") + 3)) >soundogg/chain_cut_3_bytes_in.ogg
"${CXX:-c++}" -std=c++17 -O1 -o "$tmp/ogg_repage" ../../sound/corpus/ogg_repage.cpp -lvorbis -logg
"$tmp/ogg_repage" join 3 "$tmp/a.ogg" soundogg/headpage_join.ogg
"$tmp/ogg_repage" one "$tmp/a.ogg" soundogg/headpage_one.ogg
sox -n -r 8000 -c 1 -b 16 "$tmp/c.wav" synth 1.5 sine 300 vol 0.8
oggenc -Q -q -1 -s 77 -o "$tmp/c.ogg" "$tmp/c.wav"
ffmpeg -v error -ss 0.7 -i "$tmp/c.ogg" -c copy -page_duration 150000 soundogg/cut_copy.ogg
"$tmp/ogg_repage" trim 100 "$tmp/c.ogg" soundogg/start_trim.ogg
"$tmp/ogg_repage" trim 0 "$tmp/c.ogg" "$tmp/c16.ogg"
"$tmp/ogg_repage" granule 2 1099511627776 "$tmp/c16.ogg" soundogg/granule_first.ogg
"$tmp/ogg_repage" granule 3 -1099511627776 "$tmp/c16.ogg" soundogg/granule_middle.ogg
"$tmp/ogg_repage" granule -1 11000 "$tmp/c16.ogg" soundogg/granule_last.ogg
ffmpeg -v error -ss 1.4 -i "$tmp/c16.ogg" -c copy soundogg/cut_end.ogg
sox -n -r 8000 -c 1 -b 16 "$tmp/d.wav" synth 2.5 sine 300 vol 0.8
oggenc -Q -q -1 -s 77 -o "$tmp/d.ogg" "$tmp/d.wav"
"$tmp/ogg_repage" trim 0 "$tmp/d.ogg" "$tmp/d16.ogg"
"$tmp/ogg_repage" restart 3 "$tmp/d16.ogg" soundogg/granule_restart.ogg
"$tmp/ogg_repage" zero "$tmp/d16.ogg" soundogg/granule_zero.ogg
"$tmp/ogg_repage" granule 2 -9223372036854775808 "$tmp/c16.ogg" "$tmp/low.ogg"
"$tmp/ogg_repage" granule -1 9223372036854775807 "$tmp/low.ogg" soundogg/granule_extremes.ogg
"$tmp/ogg_repage" damage 3 "$tmp/c16.ogg" soundogg/lost_page.ogg
sox -n -r 8000 -c 1 -b 16 "$tmp/t.wav" synth 0.05 sine 500 vol 0.8
oggenc -Q -q -1 -s 79 -o "$tmp/t.ogg" "$tmp/t.wav"
cat "$tmp/t.ogg" "$tmp/b78.ogg" | head -c 4096 >soundogg/short_first_chain.ogg
"$tmp/ogg_repage" one "$tmp/t.ogg" "$tmp/t1.ogg"
cat "$tmp/t1.ogg" "$tmp/b78.ogg" | head -c 4096 >soundogg/one_page_first_chain.ogg
ffmpeg -v error -i "$tmp/a.wav" -t 0.03 -map 0:a -map 0:a -c:a:0 libopus -b:a:0 6k -c:a:1 libvorbis -q:a:1 -1 \
  -f ogg soundogg/opus_vorbis.ogg
sox -n -r 8000 -c 6 -b 16 "$tmp/six.wav" synth 0.1 sine 300 sine 400 sine 500 sine 60 sine 700 sine 800 vol 0.8
oggenc -Q -q -1 -o soundogg/six_channels.ogg "$tmp/six.wav" 2>/dev/null
for rate in 8:8000 16:16000 22.05:22050; do
  sox -n -r "${rate#*:}" -c 2 -b 16 "$tmp/m${rate#*:}.wav" synth 0.2 sine 300 vol 0.8
  lame --quiet -b 8 -t --resample "${rate%:*}" "$tmp/m${rate#*:}.wav" "$tmp/p${rate#*:}.mp3"
done
cat "$tmp/p22050.mp3" "$tmp/p8000.mp3" "$tmp/p16000.mp3" >soundmp3/rate_versions.mp3
sox -n -r 32000 -c 2 -b 16 "$tmp/m32000.wav" synth 0.1 sine 300 vol 0.8
lame --quiet -b 32 --resample 32 "$tmp/m32000.wav" "$tmp/tag32000.mp3"
cat "$tmp/tag32000.mp3" "$tmp/p16000.mp3" >soundmp3/tag_mpeg1_mpeg2.mp3
lame --quiet -b 8 "$tmp/m8000.wav" "$tmp/info.mp3"
head -c $(($(stat -c %s "$tmp/info.mp3") * 2 / 3)) "$tmp/info.mp3" >soundmp3/info_cut_8k.mp3
