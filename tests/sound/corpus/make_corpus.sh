#!/usr/bin/env bash
# Makes the reader corpus in the folder given as $1 (sox and ffmpeg needed; the Ogg and MP3 files
# only when oggenc and lame are installed): sound files written by other tools (sox, ffmpeg, oggenc,
# lame; Debian packages sox, ffmpeg, vorbis-tools, lame), re-paged by ogg_repage.cpp beside this
# script, and made by hand, each with the reference decode ffmpeg gives ("<file>.ref": s16le, u8 for
# 8-bit WAVs of one or two channels, f32le for lossy codecs, at the file's own channel count). The
# corpus test runs it at test time.
# Every run makes the same files (sox runs repeatable, without random dither; every oggenc stream
# has its serial number), so a file that fails fails every time.
# Some of its outputs are committed as seeds of the sound fuzz harnesses (tests/fuzz/corpus/sound*).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
cd "$out"

ref() {  # ref <file> <sample format> [more ffmpeg options]
  local file=$1 fmt=$2
  shift 2
  ffmpeg -v error -y -i "$file" "$@" -f "$fmt" "$file.ref"
}

# A tone of two partials that differ per channel, so a swapped or folded channel shows.
tone() {  # tone <file> <rate> <channels> <seconds> [sox output options]
  local file=$1 rate=$2 channels=$3 seconds=$4
  shift 4
  local synth=()
  for ((c = 0; c < channels; ++c)); do synth+=(sine $((300 + 170 * c))); done
  sox -R -n -r "$rate" -c "$channels" "$@" "$file" synth "$seconds" "${synth[@]}" vol 0.8
}

# ---- WAV: every depth, channel counts, rates ----
tone w_u8_mono_11k.wav 11025 1 0.3 -b 8 -e unsigned-integer
ref w_u8_mono_11k.wav u8
tone w_u8_stereo_8k.wav 8000 2 0.3 -b 8 -e unsigned-integer
ref w_u8_stereo_8k.wav u8
tone w_s16_mono_22k.wav 22050 1 0.3 -b 16
ref w_s16_mono_22k.wav s16le
tone w_s16_stereo_96k.wav 96000 2 0.2 -b 16
ref w_s16_stereo_96k.wav s16le
tone w_s24_stereo_48k.wav 48000 2 0.3 -b 24
ref w_s24_stereo_48k.wav s16le
tone w_s32_mono_44k.wav 44100 1 0.3 -b 32
ref w_s32_mono_44k.wav s16le
tone w_f32_stereo_44k.wav 44100 2 0.3 -b 32 -e floating-point
ref w_f32_stereo_44k.wav s16le
tone w_f64_mono_16k.wav 16000 1 0.3 -b 64 -e floating-point
ref w_f64_mono_16k.wav s16le
tone w_s16_3ch_32k.wav 32000 3 0.3 -b 16
ref w_s16_3ch_32k.wav s16le
tone w_s16_4ch_22k.wav 22050 4 0.3 -b 16
ref w_s16_4ch_22k.wav s16le
tone w_s24_5ch_48k.wav 48000 5 0.2 -b 24
ref w_s24_5ch_48k.wav s16le
tone w_s16_6ch_44k.wav 44100 6 0.2 -b 16
ref w_s16_6ch_44k.wav s16le
tone w_u8_6ch_8k.wav 8000 6 0.3 -b 8 -e unsigned-integer
ref w_u8_6ch_8k.wav s16le
# ffmpeg's defaults: a LIST/INFO chunk before "data"; extensible headers for more than two channels.
ffmpeg -v error -y -i w_s16_stereo_96k.wav -ar 44100 -c:a pcm_s16le w_ffmpeg_default.wav
ref w_ffmpeg_default.wav s16le
ffmpeg -v error -y -i w_s16_6ch_44k.wav -c:a pcm_s24le w_ffmpeg_6ch_s24.wav
ref w_ffmpeg_6ch_s24.wav s16le
ffmpeg -v error -y -i w_s16_mono_22k.wav -c:a pcm_f32le w_ffmpeg_f32.wav
ref w_ffmpeg_f32.wav s16le
# Written to a pipe: the sizes cannot be filled in afterwards (0xFFFFFFFF); the data runs to the end.
ffmpeg -v error -i w_s16_mono_22k.wav -c:a pcm_s16le -f wav - | cat >w_ffmpeg_pipe.wav
ref w_ffmpeg_pipe.wav s16le
# WAVE_FORMAT_EXTENSIBLE for a plain 16-bit stereo file.
sox -R w_s16_stereo_96k.wav -t wavpcm -b 16 w_plain.wav rate 22050
ref w_plain.wav s16le

# Hand-made chunk layouts around the PCM of w_plain.wav (a plain 44-byte header).
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
pcm=$(mktemp)
tail -c +45 w_plain.wav >"$pcm"
fmt=$(mktemp)
head -c 36 w_plain.wav | tail -c 24 >"$fmt"  # "fmt " chunk: id, size 16, the 16 bytes
pcmbytes=$(stat -c %s "$pcm")
chunk() {  # chunk <id> <body file>: the chunk with its pad byte
  local n
  n=$(stat -c %s "$2")
  printf '%s' "$1"
  le32 "$n"
  cat "$2"
  if ((n % 2)); then printf '\0'; fi
}
riff() {  # riff <out> <chunk files...>
  local body
  body=$(mktemp)
  printf WAVE >"$body"
  shift_out=$1
  shift
  cat "$@" >>"$body"
  { printf RIFF; le32 "$(stat -c %s "$body")"; cat "$body"; } >"$shift_out"
  rm -f "$body"
}
tmp=$(mktemp -d)
printf 'INFOICMT\x13\x00\x00\x00data: comment text\x00\x00' >"$tmp/list"
chunk LIST "$tmp/list" >"$tmp/c_list"
printf 'odd' >"$tmp/odd3"
chunk junk "$tmp/odd3" >"$tmp/c_odd"
printf '\x10\x27\x00\x00' >"$tmp/fact"
chunk fact "$tmp/fact" >"$tmp/c_fact"
chunk data "$pcm" >"$tmp/c_data"
printf 'tail of seven' >"$tmp/tail"
chunk note "$tmp/tail" >"$tmp/c_tail"
riff w_list_with_data_text.wav "$fmt" "$tmp/c_list" "$tmp/c_data"
riff w_odd_chunk_before_fmt.wav "$tmp/c_odd" "$fmt" "$tmp/c_data"
riff w_odd_chunks_around_data.wav "$fmt" "$tmp/c_odd" "$tmp/c_fact" "$tmp/c_data" "$tmp/c_tail" "$tmp/c_list"
riff w_data_before_fmt.wav "$tmp/c_list" "$tmp/c_data" "$fmt"
for f in w_list_with_data_text w_odd_chunk_before_fmt w_odd_chunks_around_data w_data_before_fmt; do
  cp w_plain.wav.ref "$f.wav.ref"
done
rm -rf "$tmp" "$pcm" "$fmt"

have() { command -v "$1" >/dev/null 2>&1; }

# ---- Ogg ----
if have oggenc; then
tone o_src_stereo_44k.wav 44100 2 1.0 -b 16
tone o_src_mono_22k.wav 22050 1 1.0 -b 16
oggenc -Q -q 6 -s 5191 -o o_vorbis_stereo.ogg o_src_stereo_44k.wav
ref o_vorbis_stereo.ogg f32le
oggenc -Q -q 4 -s 5192 -o o_vorbis_mono.ogg o_src_mono_22k.wav
ref o_vorbis_mono.ogg f32le
cp o_vorbis_stereo.ogg o_theme.oga
cp o_vorbis_stereo.ogg.ref o_theme.oga.ref
cp o_vorbis_mono.ogg o_sniffed.snd
cp o_vorbis_mono.ogg.ref o_sniffed.snd.ref
# Chained: two links of one format follow each other; links that differ are refused.
oggenc -Q -q 6 -s 5193 -o o_link2.ogg o_src_stereo_44k.wav
cat o_vorbis_stereo.ogg o_link2.ogg >o_chained_same.ogg
cat o_vorbis_stereo.ogg.ref o_vorbis_stereo.ogg.ref >o_chained_same.ogg.ref
cat o_vorbis_stereo.ogg o_vorbis_mono.ogg >o_chained_formats.ogg
# Chained with one serial number for every link (as a stream that restarts its encoder writes
# them): two links of other tones, lengths and qualities, then a link in another format. The
# lengths are ones whose first and last pages ffmpeg trims as the granule positions say.
sox -R -n -r 44100 -c 2 -b 16 o_src_link2.wav synth 1.2 sine 523 sine 659 vol 0.7
oggenc -Q -q 6 -s 5150 -o o_serial1.ogg o_src_stereo_44k.wav
oggenc -Q -q 3 -s 5150 -o o_serial2.ogg o_src_link2.wav
oggenc -Q -q 4 -s 5150 -o o_serial3.ogg o_src_mono_22k.wav
ref o_serial1.ogg f32le
ref o_serial2.ogg f32le
cat o_serial1.ogg o_serial2.ogg >o_chained_serial.ogg
cat o_serial1.ogg.ref o_serial2.ogg.ref >o_chained_serial.ogg.ref
cat o_serial1.ogg o_serial3.ogg >o_chained_serial_formats.ogg
# Three links of one serial number; and three, with serial numbers of their own or one for all,
# cut inside the second or the third link's headers: 1 to 5 bytes into its first page (before its
# flags), inside that page, right after it, or inside the setup header's page. The links before
# the cut are whole and play; the reference is theirs.
sox -R -n -r 44100 -c 2 -b 16 o_src_link3.wav synth 1.3 sine 400 sine 600 vol 0.6
oggenc -Q -q 4 -s 5150 -o o_serial4.ogg o_src_link3.wav
ref o_serial4.ogg f32le
cat o_serial1.ogg o_serial2.ogg o_serial4.ogg >o_chained_serial3.ogg
cat o_serial1.ogg.ref o_serial2.ogg.ref o_serial4.ogg.ref >o_chained_serial3.ogg.ref
oggenc -Q -q 6 -s 5151 -o o_own1.ogg o_src_stereo_44k.wav
oggenc -Q -q 3 -s 5152 -o o_own2.ogg o_src_link2.wav
oggenc -Q -q 4 -s 5153 -o o_own3.ogg o_src_link3.wav
for spec in own2_3:own:2:3 own2_30:own:2:30 own2_2000:own:2:2000 own3_58:own:3:58 \
  one2_5:one:2:5 one2_58:one:2:58 one2_2000:one:2:2000 one3_1:one:3:1 one3_30:one:3:30 one3_2000:one:3:2000; do
  IFS=: read -r name kind link bytes <<<"$spec"
  if [ "$kind" = own ]; then links=(o_own1.ogg o_own2.ogg o_own3.ogg); else links=(o_serial1.ogg o_serial2.ogg o_serial4.ogg); fi
  { cat "${links[@]:0:link-1}"; head -c "$bytes" "${links[link-1]}"; } >o_cutchain_$name.ogg
  cat o_serial1.ogg.ref >o_cutchain_$name.ogg.ref
  if ((link == 3)); then cat o_serial2.ogg.ref >>o_cutchain_$name.ogg.ref; fi
done
# The same with a first link of 2.5 seconds, long enough to be streamed.
tone o_src_long.wav 44100 2 2.5 -b 16
oggenc -Q -q 6 -s 5150 -o o_serial0.ogg o_src_long.wav
ref o_serial0.ogg f32le
{ cat o_serial0.ogg; head -c 2000 o_serial2.ogg; } >o_cutchain_long2_2000.ogg
cp o_serial0.ogg.ref o_cutchain_long2_2000.ogg.ref
rm -f o_own*.ogg o_src_link3.wav o_src_long.wav
# More than two channels, in the Vorbis orders of 3, 6 (5.1), 7 (6.1) and 8 (7.1) channels
# (oggenc maps the WAV order); nine have no order and are refused. The 5.1 file's LFE is silent:
# libvorbis and ffmpeg decode the band-limited LFE of that mapping only some 40 dB alike.
for n in 3 6 7 8 9; do
  tone o_src_${n}ch.wav 48000 "$n" 0.3 -b 16
  if ((n == 6)); then
    sox -R o_src_6ch.wav o_src_lfe.wav remix 1 2 3 0 5 6
    mv o_src_lfe.wav o_src_6ch.wav
  fi
  oggenc -Q -q 4 -s $((5200 + n)) -o o_vorbis_${n}ch.ogg o_src_${n}ch.wav 2>/dev/null
  ref o_vorbis_${n}ch.ogg f32le
done
rm -f o_src_link2.wav o_serial*.ogg o_serial*.ref o_src_*ch.wav
ffmpeg -v error -y -i o_src_stereo_44k.wav -c:a libopus -b:a 64k -fflags +bitexact \
  -serial_offset 5301 o_opus.opus
mv o_opus.opus o_opus.ogg
ffmpeg -v error -y -i o_src_mono_22k.wav -c:a flac -fflags +bitexact -serial_offset 5302 -f ogg o_flac.ogg
# Vorbis behind another stream's first page: the sound of a Theora video, and an Opus and a Vorbis
# stream in one file.
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -i o_src_stereo_44k.wav -t 1 -c:v libtheora -q:v 3 \
  -c:a libvorbis -q:a 4 -fflags +bitexact -serial_offset 5303 -f ogg o_theora_vorbis.ogg
ref o_theora_vorbis.ogg f32le -map 0:a
ffmpeg -v error -y -i o_src_stereo_44k.wav -map 0:a -map 0:a -c:a:0 libopus -c:a:1 libvorbis -fflags +bitexact \
  -serial_offset 5305 -f ogg o_opus_vorbis.ogg
ref o_opus_vorbis.ogg f32le -map 0:a:1
# Re-paged by ogg_repage (beside this script; OGG_REPAGE names it built, else it is built here):
# the first audio packets on the page that ends the headers, as some muxers write them. 18 whole
# packets; 18 and the start of the next, which runs on into the next page; a short sound whose
# audio is all on that page, its last; and chains of such links, with serial numbers of their own
# and with one for all. Tones over pink noise, so that packets are longer than a segment (and loud
# enough for 16-bit PCM to keep 90 dB of them).
repage=${OGG_REPAGE:-}
if [ -z "$repage" ]; then
  repage=$(mktemp -d)/ogg_repage
  "${CXX:-c++}" -std=c++17 -O1 -o "$repage" "$here/ogg_repage.cpp" -lvorbis -logg
fi
rich() {  # rich <file> <seconds> <left Hz> <right Hz>
  sox -R -n -r 44100 -c 2 -b 16 o_tones.wav synth "$2" sine "$3" sine "$4" vol 0.8
  sox -R -n -r 44100 -c 2 -b 16 o_noise.wav synth "$2" pinknoise vol 0.15
  sox -R -m -v 1 o_tones.wav -v 1 o_noise.wav "$1"
  rm -f o_tones.wav o_noise.wav
}
rich o_src_rich.wav 1.5 300 470
rich o_src_rich2.wav 1.2 520 660
rich o_src_short.wav 0.25 300 470
oggenc -Q -q 6 -s 5161 -o o_rich_a.ogg o_src_rich.wav
oggenc -Q -q 4 -s 5162 -o o_rich_b.ogg o_src_rich2.wav
oggenc -Q -q 6 -s 5161 -o o_rich_b1.ogg o_src_rich2.wav
oggenc -Q -q 6 -s 5194 -o o_short.ogg o_src_short.wav
"$repage" join 18 o_rich_a.ogg o_headpage_join.ogg
"$repage" split 18 o_rich_a.ogg o_headpage_split.ogg
"$repage" one o_short.ogg o_headpage_one.ogg
"$repage" split 5 o_rich_b.ogg o_headpage_b.ogg
"$repage" join 7 o_rich_b1.ogg o_headpage_b1.ogg
for f in o_headpage_join o_headpage_split o_headpage_one o_headpage_b o_headpage_b1; do
  ref $f.ogg f32le
done
# The identification header not on a page of its own (an unusual muxer): every header and the
# first audio packets on the first page: 5 packets of the 1.5-s sound, and every packet of the
# 0.25-s one but its last, which its last page holds. (The 6-s noise, below, is re-paged so too.)
"$repage" first 5 o_rich_a.ogg o_firstpage_rich.ogg
"$repage" first -1 o_short.ogg o_firstpage_one.ogg
ref o_firstpage_rich.ogg f32le
ref o_firstpage_one.ogg f32le
cat o_headpage_join.ogg o_headpage_b.ogg >o_headpage_chain_own.ogg
cat o_headpage_join.ogg.ref o_headpage_b.ogg.ref >o_headpage_chain_own.ogg.ref
cat o_headpage_split.ogg o_headpage_b1.ogg >o_headpage_chain_one.ogg
cat o_headpage_split.ogg.ref o_headpage_b1.ogg.ref >o_headpage_chain_one.ogg.ref
# A whole chain whose last link holds no audio (the encoding of no sound at all).
sox -R -n -r 44100 -c 2 -b 16 o_src_empty.wav trim 0 0
oggenc -Q -q 6 -s 5163 -o o_empty.ogg o_src_empty.wav
cat o_vorbis_stereo.ogg o_empty.ogg >o_chain_empty_last.ogg
cp o_vorbis_stereo.ogg.ref o_chain_empty_last.ogg.ref
# Cut by stream copy, as sounds are often trimmed (ffmpeg -ss 1.3 -c copy): a 4-s oggenc encode,
# whose first audio page the cut keeps with a negative granule position, and a Theora video's
# sound, whose first page it keeps with a position below its frames. The frames before the cut are
# pre-roll to drop: the reference is ffmpeg's decode of the source from 1.3 s. And the 1.5-s rich
# encode with every granule position 1000 frames lower (re-paged), a start trim: the reference is
# the encode's decode from its frame 1000.
sox -R -n -r 44100 -c 2 -b 16 o_src_a440.wav synth 4 sine 440 sine 550 vol 0.8
oggenc -Q -q 4 -s 5171 -o o_a440.ogg o_src_a440.wav
ffmpeg -v error -y -ss 1.3 -i o_a440.ogg -c copy -fflags +bitexact -serial_offset 5307 o_cut_copy.ogg
ffmpeg -v error -y -ss 1.3 -i o_a440.ogg -f f32le o_cut_copy.ogg.ref
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -i o_src_a440.wav -t 4 -c:v libtheora -q:v 3 \
  -c:a libvorbis -q:a 4 -fflags +bitexact -serial_offset 5308 -f ogg o_a440_video.ogg
ffmpeg -v error -y -ss 1.3 -i o_a440_video.ogg -map 0:a -c copy -fflags +bitexact \
  -serial_offset 5310 o_cut_copy_video.ogg
ffmpeg -v error -y -ss 1.3 -i o_a440_video.ogg -map 0:a -f f32le o_cut_copy_video.ogg.ref
"$repage" trim 1000 o_rich_a.ogg o_start_trim.ogg
ffmpeg -v error -y -i o_rich_a.ogg -af atrim=start_sample=1000 -f f32le o_start_trim.ogg.ref
# Chains that start with short sounds whose only audio page is their last (oggenc's encodes of
# 0.05, 0.1 and 0.15 s): the 0.05-s sound before the 1.2-s rich one, and two short sounds one after
# the other; and a chain whose middle link holds all its audio on its header page (the 0.25-s
# sound re-paged so), between the 1.2-s sound and the 1-s tone. Each link's reference is ffmpeg's
# decode of it alone ("<file>.ref.<link>").
sox -R -n -r 44100 -c 2 -b 16 o_src_tiny.wav synth 0.05 sine 600 sine 700 vol 0.7
sox -R -n -r 44100 -c 2 -b 16 o_src_short1.wav synth 0.1 sine 880 sine 660 vol 0.7
sox -R -n -r 44100 -c 2 -b 16 o_src_short2.wav synth 0.15 sine 520 sine 780 vol 0.7
oggenc -Q -q 4 -s 5172 -o o_tiny.ogg o_src_tiny.wav
oggenc -Q -q 4 -s 5173 -o o_short1.ogg o_src_short1.wav
oggenc -Q -q 4 -s 5174 -o o_short2.ogg o_src_short2.wav
for f in o_rich_b o_tiny o_short1 o_short2; do
  ref $f.ogg f32le
done
chain() {  # chain <file> <links...>
  local file=$1 n=0
  shift
  cat "$@" >"$file"
  for link in "$@"; do
    n=$((n + 1))
    cp "$link.ref" "$file.ref.$n"
  done
}
chain o_chain_short_first.ogg o_tiny.ogg o_rich_b.ogg
chain o_chain_shorts.ogg o_short1.ogg o_short2.ogg
chain o_chain_one_page_middle.ogg o_rich_b.ogg o_headpage_one.ogg o_vorbis_stereo.ogg
# 6 s of pink noise (264,600 frames on 18 audio pages), cut 0.1 s before its end by stream copy:
# one audio page, the first and the last, whose granule position counts the 4,410 frames after
# the cut point while its packets decode from some 0.45 s before it. And the noise with damaged
# granule positions (checksums made anew): its first audio page's at 2^40, 2^63-1 and -2^40, a
# middle page's at 2^40, the last page's 64,600 frames early; with every position 441,000 frames
# higher (a stream whose positions start above 0), also with its first audio packets on the page
# that ends its headers; and with every header and its first 18 audio packets on its first page.
# The tests compare them with the undamaged file, decoded by the reader.
sox -R -n -r 44100 -c 2 -b 16 o_src_noise.wav synth 6 pinknoise vol 0.5
oggenc -Q -q 5 -s 5181 -o o_noise.ogg o_src_noise.wav
ffmpeg -v error -y -ss 5.9 -i o_noise.ogg -c copy -fflags +bitexact -serial_offset 5311 o_cut_end.ogg
ref o_cut_end.ogg f32le
"$repage" granule 2 1099511627776 o_noise.ogg o_granule_first_2p40.ogg
"$repage" granule 2 9223372036854775807 o_noise.ogg o_granule_first_max.ogg
"$repage" granule 2 -1099511627776 o_noise.ogg o_granule_first_negative.ogg
"$repage" granule 10 1099511627776 o_noise.ogg o_granule_middle_2p40.ogg
"$repage" granule -1 200000 o_noise.ogg o_granule_last_early.ogg
"$repage" shift 441000 o_noise.ogg o_granule_above.ogg
"$repage" join 18 o_noise.ogg o_noise_join.ogg
"$repage" first 18 o_noise.ogg o_firstpage_noise.ogg
"$repage" shift 441000 o_noise_join.ogg o_granule_above_headpage.ogg
# Positions no trim explains on pages after the first audio page: from page 5 on, each less page
# 4's (two sessions of one stream spliced: the positions restart); every position 0; every page but
# the first audio page's 1,000 frames low. And the two ends of the 64-bit range on the first and the
# last audio page.
"$repage" restart 5 o_noise.ogg o_granule_restart.ogg
"$repage" zero o_noise.ogg o_granule_zero.ogg
"$repage" shift -1000 3 o_noise.ogg o_granule_low_after_first.ogg
"$repage" granule 2 -9223372036854775808 o_noise.ogg o_granule_tmp.ogg
"$repage" granule -1 9223372036854775807 o_granule_tmp.ogg o_granule_lowest_highest.ogg
"$repage" granule 2 9223372036854775807 o_noise.ogg o_granule_tmp.ogg
"$repage" granule -1 -9223372036854775808 o_granule_tmp.ogg o_granule_highest_lowest.ogg
rm -f o_granule_tmp.ogg
# Pages lost (a bit of each flipped, so its checksum fails): one after the middle, the first audio
# page, the last page.
"$repage" damage 12 o_noise.ogg o_lost_middle.ogg
"$repage" damage 2 o_noise.ogg o_lost_first.ogg
"$repage" damage -1 o_noise.ogg o_lost_last.ogg
"$repage" remove -1 o_noise.ogg o_removed_last.ogg
# An undecodable packet (the third on the noise's first audio page: two it can decode come before
# it) whose page's checksum is right.
"$repage" badpacket 2 2 o_noise.ogg o_bad_first_packet.ogg
# The noise and two other sounds chained (serial numbers of their own), and damage that stays in its
# link: the second or the third link's first page lost (its checksum fails) or left out, and the
# second link's setup header left out (its second page). The tests compare what plays with the
# intact links decoded alone.
sox -R -n -r 44100 -c 2 -b 16 o_src_link_b.wav synth 2.5 sine 440 sine 660 vol 0.5
sox -R -n -r 44100 -c 2 -b 16 o_src_link_f.wav synth 3.5 sine 523 sine 784 vol 0.5
oggenc -Q -q 4 -s 5182 -o o_link_b.ogg o_src_link_b.wav
oggenc -Q -q 6 -s 5183 -o o_link_f.ogg o_src_link_f.wav
cat o_noise.ogg o_link_b.ogg o_link_f.ogg >o_chain_abf.ogg
"$repage" damage 0 o_link_b.ogg o_link_tmp.ogg
cat o_noise.ogg o_link_tmp.ogg o_link_f.ogg >o_chain_b_first_lost.ogg
"$repage" remove 0 o_link_b.ogg o_link_tmp.ogg
cat o_noise.ogg o_link_tmp.ogg o_link_f.ogg >o_chain_b_first_removed.ogg
"$repage" remove 1 o_link_b.ogg o_link_tmp.ogg
cat o_noise.ogg o_link_tmp.ogg o_link_f.ogg >o_chain_b_setup_lost.ogg
"$repage" damage 0 o_link_f.ogg o_link_tmp.ogg
cat o_noise.ogg o_link_b.ogg o_link_tmp.ogg >o_chain_f_first_lost.ogg
"$repage" remove 0 o_link_f.ogg o_link_tmp.ogg
cat o_noise.ogg o_link_b.ogg o_link_tmp.ogg >o_chain_f_first_removed.ogg
rm -f o_link_tmp.ogg o_src_link_b.wav o_src_link_f.wav
# 30 s of quieter noise with one packet a page (some 1,300 pages), for junk between every page; and
# 0.2 s of a tone, for long chains.
sox -R -n -r 44100 -c 2 -b 16 o_src_noise30.wav synth 30 pinknoise vol 0.3
oggenc -Q -q 0 -s 5184 -o o_noise30.ogg o_src_noise30.wav
"$repage" each o_noise30.ogg o_noise30_each.ogg
sox -R -n -r 44100 -c 2 -b 16 o_src_blip.wav synth 0.2 sine 880 vol 0.5
oggenc -Q -q 2 -s 5185 -o o_blip.ogg o_src_blip.wav
rm -f o_noise30.ogg o_src_noise30.wav o_src_blip.wav
rm -f o_src_stereo_44k.wav o_src_mono_22k.wav o_link2.ogg o_src_rich*.wav o_src_short*.wav o_src_empty.wav \
  o_rich_*.ogg* o_short.ogg o_headpage_b.ogg* o_headpage_b1.ogg* o_empty.ogg o_src_a440.wav o_a440.ogg \
  o_a440_video.ogg o_src_tiny.wav o_tiny.ogg* o_short1.ogg* o_short2.ogg* o_src_noise.wav o_noise_join.ogg
fi

# ---- MP3 ----
if have lame; then
tone m_src_stereo_44k.wav 44100 2 1.0 -b 16
tone m_src_mono_22k.wav 22050 1 1.0 -b 16
tone m_src_stereo_32k.wav 32000 2 1.0 -b 16
lame --quiet -b 128 m_src_stereo_44k.wav m_cbr.mp3
ref m_cbr.mp3 f32le
lame --quiet -V 2 m_src_stereo_44k.wav m_vbr.mp3
ref m_vbr.mp3 f32le
lame --quiet -b 64 -m m m_src_mono_22k.wav m_mono.mp3
ref m_mono.mp3 f32le
lame --quiet -b 128 --tt "Corpus tone" --ta "Quillmere tests" --add-id3v2 --pad-id3v2-size 3000 m_src_stereo_32k.wav m_id3v2.mp3
ref m_id3v2.mp3 f32le
# Rate changes (no tags in between): 44.1 then 32 kHz; and MPEG-2 at 22.05 kHz, MPEG-1 at
# 44.1 kHz, MPEG-2 at 16 kHz. They play at the first part's rate. ffmpeg's own decode of such a
# file drops and repeats packets by their timestamps, so the reference is each part's decode
# resampled to the first rate by ffmpeg, one after the other.
tone m_src_stereo_22k.wav 22050 2 0.6 -b 16
tone m_src_stereo_16k.wav 16000 2 0.7 -b 16
lame --quiet -b 128 -t m_src_stereo_44k.wav m_part44.mp3
lame --quiet -b 128 -t m_src_stereo_32k.wav m_part32.mp3
lame --quiet -b 64 -t m_src_stereo_22k.wav m_part22.mp3
lame --quiet -b 64 -t m_src_stereo_16k.wav m_part16.mp3
parts() {  # parts <out> <rate> <part files...>
  local out=$1 rate=$2
  shift 2
  cat "$@" >"$out"
  : >"$out.ref"
  for p in "$@"; do
    ffmpeg -v error -y -i "$p" -ar "$rate" -f f32le "$p.ref"
    cat "$p.ref" >>"$out.ref"
    rm -f "$p.ref"
  done
}
parts m_rate_change.mp3 44100 m_part44.mp3 m_part32.mp3
parts m_rate_versions.mp3 22050 m_part22.mp3 m_part44.mp3 m_part16.mp3
# A first part with its Info/LAME tag (encoder delay and padding trimmed) followed by parts of
# another MPEG version or rate: MPEG-1 then MPEG-2 at 22.05 kHz or MPEG-2.5 at 11.025 kHz, MPEG-2
# then MPEG-1, and MPEG-1 then MPEG-1 at another rate. The MPEG-1 -> MPEG-2 and -> MPEG-2.5 files
# are also cut 1000 bytes into their second part, half-way through it, 1000 bytes before its end and
# less the last byte: each part then decodes as ffmpeg decodes it alone, the cut one from its bytes.
tone m_src_stereo_11k.wav 11025 2 0.6 -b 16
lame --quiet -b 128 m_src_stereo_44k.wav m_tag44.mp3
lame --quiet -b 64 m_src_stereo_22k.wav m_tag22.mp3
lame --quiet -b 32 -t m_src_stereo_11k.wav m_part11.mp3
parts m_tag44_v2.mp3 44100 m_tag44.mp3 m_part22.mp3
parts m_tag44_v25.mp3 44100 m_tag44.mp3 m_part11.mp3
parts m_tag22_v1.mp3 22050 m_tag22.mp3 m_part44.mp3
parts m_tag44_v1.mp3 44100 m_tag44.mp3 m_part32.mp3
for second in v2:m_part22.mp3 v25:m_part11.mp3; do
  size=$(stat -c %s "${second#*:}")
  for cut in in1000:1000 half:$((size / 2)) less1000:$((size - 1000)) less1:$((size - 1)); do
    head -c "${cut#*:}" "${second#*:}" >m_cut_second.mp3
    parts m_tag44_${second%:*}_${cut%:*}.mp3 44100 m_tag44.mp3 m_cut_second.mp3
  done
done
rm -f m_cut_second.mp3 m_tag44.mp3 m_tag22.mp3
# Cut short with their Info/LAME tag: at 44.1, 22.05 and 8 kHz, less the last byte, less 1000
# bytes (inside a frame) and half the file.
tone m_src_stereo_8k.wav 8000 2 1.0 -b 16
for spec in 44k:m_src_stereo_44k.wav:128 22k:m_src_stereo_22k.wav:64 8k:m_src_stereo_8k.wav:32; do
  IFS=: read -r rate src kbps <<<"$spec"
  lame --quiet -b "$kbps" "$src" m_info_$rate.mp3
  size=$(stat -c %s m_info_$rate.mp3)
  for cut in less1:$((size - 1)) less1000:$((size - 1000)) half:$((size / 2)); do
    head -c "${cut#*:}" m_info_$rate.mp3 >m_info_${rate}_${cut%:*}.mp3
    ref m_info_${rate}_${cut%:*}.mp3 f32le
  done
  rm -f m_info_$rate.mp3
done
rm -f m_src_*.wav m_part*.mp3
fi

# ---- AVI / WMV ----
tone a_src.wav 22050 2 1.0 -b 16
ffmpeg -v error -y -i a_src.wav -c:a pcm_s16le a_pcm.avi
ref a_pcm.avi s16le
ffmpeg -v error -y -i a_src.wav -c:a adpcm_ms a_adpcm.avi
ref a_adpcm.avi s16le
ffmpeg -v error -y -i a_src.wav -c:a libmp3lame -b:a 96k a_mp3.avi
ref a_mp3.avi f32le
ffmpeg -v error -y -i a_src.wav -c:a wmav2 -b:a 64k a_wma.wmv
ref a_wma.wmv f32le
# Truncated: a header and a part of the packets, or the header alone.
head -c 9000 a_wma.wmv >a_wma_cut.wmv
ref a_wma_cut.wmv f32le || true
head -c 700 a_wma.wmv >a_wma_header_only.wmv
rm -f a_src.wav
