// The readers over codec libraries: MP3 (libmpg123) and the audio of AVI/WMV files
// (libavformat/libavcodec, resampled to 16-bit PCM by libswresample). The Ogg Vorbis reader has
// a file of its own (soundogg.cpp).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "sound/soundstream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <mpg123.h>
}

// ---- MP3 ----

namespace {

// Layer III bitrates (kbit/s) by MPEG-1 / MPEG-2 and 2.5, and sample rates by version.
const int kBitratesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
const int kBitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
const int kRatesV1[4] = {44100, 48000, 32000, 0};
const int kRatesV2[4] = {22050, 24000, 16000, 0};

// The largest bitrate and rate of up to 64 Layer III frame headers in the file's bytes.
bool scanMp3Header(SoundSource& source, int* bitrate, int* rate) {
  *bitrate = *rate = 0;
  uint8_t window[4096 + 3];
  int carried = 0, found = 0;
  for (;;) {
    const int n = source.read(window + carried, 4096);
    if (n <= 0)
      break;
    const int avail = carried + n;
    int i = 0;
    for (; i + 3 < avail && found < 64; ++i) {
      const uint8_t* h = window + i;
      if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || (h[1] & 0x18) == 0x08 || (h[1] & 0x06) != 0x02)
        continue;
      const bool v1 = (h[1] & 0x18) == 0x18;
      // The tables are picked into pointers, not indexed as a conditional: see walkMp3Frames.
      const int* bitrates = v1 ? kBitratesV1 : kBitratesV2;
      const int* rates = v1 ? kRatesV1 : kRatesV2;
      const int b = bitrates[h[2] >> 4];
      const int r = rates[(h[2] >> 2) & 3];
      if (b == 0 || r == 0)
        continue;
      ++found;
      if (b > *bitrate)
        *bitrate = b;
      if (r > *rate)
        *rate = r;
    }
    if (found >= 64)
      break;
    carried = avail - i;
    std::memmove(window, window + i, size_t(carried));
  }
  if (*rate > 44100)
    *rate = 44100;
  return found > 0;
}

// Samples one frame decodes to: 384 for Layer I, 1152 for Layer II, and 1152 for Layer III of
// MPEG-1 but 576 of MPEG-2 and 2.5 (version 3 is MPEG-1).
int mp3SamplesPerFrame(int version, int layer) {
  return layer == 1 ? 384 : layer == 3 && version != 3 ? 576 : 1152;
}

// What a walk over the frames finds, from header to header by the lengths the headers give (after
// an ID3v2 tag); bytes between frames are skipped one at a time. Frames of every layer count,
// since the library decodes them all, and it may have settled on a later frame's rate than the
// first one's.
struct Mp3Walk {
  bool rateDiffers = false;    // a frame has another sample rate than the output's
  bool samplesDiffer = false;  // a frame decodes to another number of samples than the first
  int64_t cutEnd = 0;          // where the last frame would end when the file cuts it short, else 0
};

Mp3Walk walkMp3Frames(SoundSource& source, long outputRate) {
  static const int kRatesV25[4] = {11025, 12000, 8000, 0};
  static const int kLayer1V1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
  static const int kLayer1V2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
  static const int kLayer2V1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  Mp3Walk walk;
  uint8_t h[10];
  int64_t at = 0;
  if (source.seek(0, 0) != 0)
    return walk;
  if (source.read(h, 10) == 10 && std::memcmp(h, "ID3", 3) == 0)
    at = 10 + ((h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f)) +
         (h[5] & 0x10 ? 10 : 0);
  int misses = 0;
  int firstSamples = 0;
  int64_t previousEnd = -1;
  uint8_t previous[4] = {};
  // Headers are read out of a window of the file, which a walk from frame to frame crosses in a
  // few reads.
  constexpr int kWindow = 16384;
  std::unique_ptr<uint8_t[]> window(new uint8_t[kWindow]);
  int64_t windowAt = 0, windowEnd = 0;
  auto header = [&](int64_t offset) {
    if (offset < windowAt || offset + 4 > windowEnd) {
      windowAt = offset;
      const int n = source.seek(offset, 0) == 0 ? source.read(window.get(), kWindow) : 0;
      windowEnd = offset + (n > 0 ? n : 0);
    }
    if (offset + 4 > windowEnd)
      return false;
    std::memcpy(h, window.get() + (offset - windowAt), 4);
    return true;
  };
  while (misses < 65536 && at < source.size && header(at)) {
    const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = 4 - ((h[1] >> 1) & 3);
    const bool sync = h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && version != 1 && layer != 4;
    const int* bitrates = layer == 1   ? (version == 3 ? kLayer1V1 : kLayer1V2)
                          : layer == 2 ? (version == 3 ? kLayer2V1 : kBitratesV2)
                                       : (version == 3 ? kBitratesV1 : kBitratesV2);
    // The table is picked into a pointer first: GCC 12's bounds sanitizer reads the wrong element
    // of a conditional expression of arrays here (11025 Hz for an 8000 Hz header).
    const int* rates = version == 3 ? kRatesV1 : version == 2 ? kRatesV2 : kRatesV25;
    const int b = sync ? bitrates[h[2] >> 4] : 0;
    const int r = sync ? rates[(h[2] >> 2) & 3] : 0;
    if (b == 0 || r == 0) {
      ++at, ++misses;
      continue;
    }
    misses = 0;
    walk.rateDiffers = walk.rateDiffers || r != outputRate;
    const int samples = mp3SamplesPerFrame(version, layer);
    if (firstSamples == 0)
      firstSamples = samples;
    walk.samplesDiffer = walk.samplesDiffer || samples != firstSamples;
    const int pad = (h[2] >> 1) & 1;
    const int64_t length =
        layer == 1 ? (12000 * b / r + pad) * 4 : (layer == 3 && version != 3 ? 72000 : 144000) * b / r + pad;
    // A frame the file cuts short, right behind a frame of the same version, layer and rate.
    if (at + length > source.size && at == previousEnd && (h[1] & 0xFE) == (previous[1] & 0xFE) &&
        (h[2] & 0x0C) == (previous[2] & 0x0C))
      walk.cutEnd = at + length;
    previousEnd = at + length;
    std::memcpy(previous, h, 4);
    at += length;
  }
  return walk;
}

}  // namespace

struct SoundMp3File::Decoder {
  mpg123_handle* handle = nullptr;
  // The file as the library reads it: a last frame that the file cuts short is completed with
  // zero bytes, so the part of it that arrived plays (other decoders decode it so too).
  SoundSource* source = nullptr;
  int64_t size = 0;
  int64_t position = 0;
  static constexpr int kCacheBytes = 16384;
  std::unique_ptr<uint8_t[]> cache;
  int64_t cacheAt = 0, cacheEnd = 0;
  // Whether each opening scans the frames (see reopen).
  bool scan = true;
  // Frames at another rate than the first frame's are resampled to the first frame's rate.
  long outRate = 0;
  long inRate = 0;
  SwrContext* resampler = nullptr;
  // Decoded PCM at the output rate waiting to be read.
  std::vector<uint8_t> pending;
  size_t pendingAt = 0;
  bool ended = false;
};

namespace {

ssize_t mpgRead(void* opaque, void* buf, size_t bytes) {
  SoundMp3File::Decoder& d = *static_cast<SoundMp3File::Decoder*>(opaque);
  int64_t want = int64_t(bytes > 0x7fffffff ? 0x7fffffff : bytes);
  if (want > d.size - d.position)
    want = d.size - d.position;
  if (want <= 0)
    return 0;
  if (d.position < d.cacheAt || d.position >= d.cacheEnd) {
    // The library reads a byte at a time where it looks for a frame: it reads out of a window of
    // the file, which then holds the zeros past a frame that the file cuts short.
    if (!d.cache)
      d.cache.reset(new uint8_t[SoundMp3File::Decoder::kCacheBytes]);
    const int64_t room = std::min<int64_t>(SoundMp3File::Decoder::kCacheBytes, d.size - d.position);
    int64_t filled = 0;
    if (d.position < d.source->size) {
      if (d.source->seek(d.position, 0) != 0)
        return -1;
      const int n = d.source->read(d.cache.get(), int(std::min(room, d.source->size - d.position)));
      if (n < 0)
        return -1;
      filled = n;
    }
    if (d.position + filled >= d.source->size) {
      std::memset(d.cache.get() + filled, 0, size_t(room - filled));
      filled = room;
    }
    d.cacheAt = d.position;
    d.cacheEnd = d.position + filled;
    if (filled <= 0)
      return 0;
  }
  const int64_t n = std::min(want, d.cacheEnd - d.position);
  std::memcpy(buf, d.cache.get() + (d.position - d.cacheAt), size_t(n));
  d.position += n;
  return ssize_t(n);
}

off_t mpgSeek(void* opaque, off_t offset, int origin) {
  SoundMp3File::Decoder& d = *static_cast<SoundMp3File::Decoder*>(opaque);
  const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_END ? d.size : d.position;
  const int64_t target = base + offset;
  if (target < 0 || target > d.size)
    return -1;
  d.position = target;
  return off_t(target);
}

bool mpgLibraryReady() {
  static const bool ready = mpg123_init() == MPG123_OK;
  return ready;
}

}  // namespace

bool SoundMp3File::open(const char* name) {
  close();
  if (!name || !*name)
    return false;
  name_ = name;
  if (!source_.openFile(name)) {
    close();
    return false;
  }
  return start();
}

bool SoundMp3File::openMemory(uint8_t* data, int) {
  delete[] data;
  close();
  return false;
}

bool SoundMp3File::start() {
  sourceSize_ = source_.size;
  int bitrate = 0, scanRate = 0;
  const bool scanned = scanMp3Header(source_, &bitrate, &scanRate);
  if (!scanned) {
    cmdPrintf("WARNING: %s: no MP3 frame header found\n", name_.c_str());
    close();
    return false;
  }
  int err = 0;
  mpg123_handle* h = mpgLibraryReady() ? mpg123_new(nullptr, &err) : nullptr;
  if (!h) {
    cmdPrintf("WARNING: %s: no MP3 decoder can be started\n", name_.c_str());
    close();
    return false;
  }
  dec_ = new Decoder;
  Decoder& d = *dec_;
  d.handle = h;
  d.source = &source_;
  d.size = sourceSize_;
  // Added to the library's defaults, which keep gapless decoding (encoder delay and padding cut).
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
  // Every rate as it is: frames at another rate than the first are resampled here, with a better
  // resampler than the library's own.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i)
    mpg123_format(h, rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_replace_reader_handle(h, mpgRead, mpgSeek, nullptr) != MPG123_OK ||
      mpg123_open_handle(h, dec_) != MPG123_OK ||
      mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || channels != 2 ||
      encoding != MPG123_ENC_SIGNED_16 || rate < kAudioMinFrequency || rate > kAudioMaxFrequency) {
    cmdPrintf("WARNING: %s: the MP3 stream cannot be decoded\n", name_.c_str());
    close();
    return false;
  }
  d.outRate = d.inRate = rate;
  // An Info/Xing header may claim any frame count, and the library's resampling walks that many
  // frames as it sets up: billions from a damaged header keep one call busy for minutes. A frame
  // takes more than a byte, so a count beyond the file's size is false; that header is ignored
  // (the scan below counts the frames themselves).
  if (mpg123_framelength(h) > off_t(sourceSize_))
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0);
  const Mp3Walk walk = walkMp3Frames(source_, rate);
  if (walk.cutEnd > sourceSize_)
    d.size = walk.cutEnd;
  d.scan = false;
  if (!reopen()) {
    close();
    return false;
  }
  // The library ends gapless decoding (and puts the encoder delay back) when its scan counts
  // fewer frames than the Info header says, as in every file cut short: such a file keeps the
  // header's trim by opening without a scan, and its length is what decodes.
  const off_t headerFrames = mpg123_framelength(h);
  long delay = -1;
  double unused = 0;
  const bool encoderDelay = mpg123_getstate(h, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0;
  mpg123_scan(h);
  const bool keepTrim = encoderDelay && mpg123_framelength(h) < headerFrames;
  // The library's own walk over the frame headers sees the frames it decodes, of whatever layer
  // and after whatever it resynchronised over.
  bool framesVary = walk.rateDiffers || walk.samplesDiffer;
  int firstSamples = 0;
  for (int e; !framesVary && ((e = mpg123_framebyframe_next(h)) == MPG123_OK || e == MPG123_NEW_FORMAT);) {
    mpg123_frameinfo info;
    if (mpg123_info(h, &info) != MPG123_OK)
      continue;
    const int samples = mp3SamplesPerFrame(info.version == MPG123_1_0   ? 3
                                           : info.version == MPG123_2_0 ? 2
                                                                        : 0,
                                           info.layer);
    if (firstSamples == 0)
      firstSamples = samples;
    framesVary = info.rate != rate || samples != firstSamples;
  }
  framesVary_ = framesVary;
  // The library turns sample positions into frames at the samples per frame of the frame it read
  // last, and its scan ends with a seek back to the start: where the frames vary, the start trim
  // of an Info tag would land in the wrong frame (a frame of 576 samples after ones of 1152 loses
  // the first 576 samples; the other way keeps 529 of the encoder delay). Such a file opens
  // without a scan; its trim is then placed from the first frame, and its length is what decodes.
  d.scan = !keepTrim && !framesVary;
  if (!reopen()) {
    close();
    return false;
  }
  frameBytes_ = 4;
  format_.formatTag = 1;
  format_.channels = 2;
  format_.samplesPerSec = uint32_t(rate);
  format_.bitsPerSample = 16;
  format_.blockAlign = 4;
  format_.avgBytesPerSec = uint32_t(rate) * 4;
  // The library's exact length after a scan of every frame; the header estimate (whole seconds
  // plus one) only when it knows none. It counts native samples, so a file whose frames vary is
  // decoded once to count what it gives, as is a file opened without a scan.
  const off_t exactFrames = mpg123_length(h);
  if (framesVary || keepTrim) {
    int64_t total = 0;
    uint8_t scratch[8192];
    for (int n; (n = read(scratch, sizeof(scratch))) > 0;)
      total += n;
    dataLength_ = total;
    if (seek(0, 0) != 0) {
      close();
      return false;
    }
  } else if (exactFrames > 0) {
    dataLength_ = int64_t(exactFrames) * 4;
  } else {
    dataLength_ = (int64_t(sourceSize_) * 8 / (int64_t(bitrate) * 1000) + 1) * scanRate * 4;
  }
  return true;
}

bool SoundMp3File::reopen() {
  Decoder& d = *dec_;
  mpg123_close(d.handle);
  swr_free(&d.resampler);
  d.inRate = d.outRate;
  d.pending.clear();
  d.pendingAt = 0;
  d.ended = false;
  d.position = 0;
  if (mpg123_open_handle(d.handle, dec_) != MPG123_OK)
    return false;
  // Every opening scans the frames: without the scan the library ends the track where an
  // Info/Xing header says, which can differ from the frames the length was counted from, and a
  // rewound stream would then stop early (a looping read rewinding after every few bytes).
  if (d.scan)
    mpg123_scan(d.handle);
  return true;
}

namespace {

// Appends frames of 16-bit stereo at the decoder's input rate to what waits to be read, through
// the resampler when there is one (a null input drains it).
bool mp3Deliver(SoundMp3File::Decoder& d, const uint8_t* in, int frames) {
  if (!d.resampler) {
    d.pending.insert(d.pending.end(), in, in + frames * 4);
    return true;
  }
  for (;;) {
    const int room = swr_get_out_samples(d.resampler, frames) + 64;
    if (room <= 0 || room > (1 << 22))
      return false;
    const size_t at = d.pending.size();
    d.pending.resize(at + size_t(room) * 4);
    uint8_t* out = d.pending.data() + at;
    const int made = swr_convert(d.resampler, &out, room, in ? &in : nullptr, in ? frames : 0);
    d.pending.resize(at + size_t(made > 0 ? made : 0) * 4);
    if (made < 0)
      return false;
    if (in || made == 0)
      return true;
  }
}

// Drains and drops the resampler, so frames of the next rate start a fresh one.
void mp3EndResampling(SoundMp3File::Decoder& d) {
  if (d.resampler)
    mp3Deliver(d, nullptr, 0);
  swr_free(&d.resampler);
}

bool mp3SetRate(SoundMp3File::Decoder& d, long rate) {
  mp3EndResampling(d);
  d.inRate = rate;
  if (rate == d.outRate)
    return true;
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  if (swr_alloc_set_opts2(&d.resampler, &stereo, AV_SAMPLE_FMT_S16, int(d.outRate), &stereo,
                          AV_SAMPLE_FMT_S16, int(rate), 0, nullptr) >= 0 &&
      swr_init(d.resampler) >= 0)
    return true;
  swr_free(&d.resampler);
  return false;
}

}  // namespace

bool SoundMp3File::decodeMore() {
  Decoder& d = *dec_;
  d.pending.clear();
  d.pendingAt = 0;
  uint8_t scratch[16384];
  for (int idle = 0; !d.ended && d.pending.empty();) {
    size_t done = 0;
    const int err = mpg123_read(d.handle, scratch, sizeof(scratch), &done);
    // Bytes that come with a format notice are still of the format before it.
    bool end = done >= 4 && !mp3Deliver(d, scratch, int(done / 4));
    // A read that brings nothing again and again ends the stream too.
    idle = done >= 4 ? 0 : idle + 1;
    if (err == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      end = end || mpg123_getformat(d.handle, &rate, &channels, &encoding) != MPG123_OK || channels != 2 ||
            encoding != MPG123_ENC_SIGNED_16 || (rate != d.inRate && !mp3SetRate(d, rate));
    } else {
      end = end || err != MPG123_OK;
    }
    if (end || idle >= 64) {
      mp3EndResampling(d);
      d.ended = true;
    }
  }
  return !d.pending.empty();
}

int SoundMp3File::read(void* buf, int bytes) {
  if (!dec_ || bytes <= 0)
    return 0;
  Decoder& d = *dec_;
  uint8_t* out = static_cast<uint8_t*>(buf);
  int got = 0;
  while (got < bytes) {
    if (d.pendingAt >= d.pending.size() && (d.ended || !decodeMore()))
      break;
    const int n = int(std::min(d.pending.size() - d.pendingAt, size_t(bytes - got)));
    std::memcpy(out + got, d.pending.data() + d.pendingAt, size_t(n));
    d.pendingAt += size_t(n);
    got += n;
  }
  delivered_ += got;
  return got;
}

int SoundMp3File::seek(int64_t offset, int origin) {
  if (!dec_ || origin != 0 || offset < 0)
    return -1;
  // Seeking flushes the decoder, so no frame of the old position leaks into the new one.
  const off_t frame = off_t(offset / frameBytes_);
  Decoder& d = *dec_;
  if (frame == 0 || framesVary_) {
    // To the start by opening again: a seek keeps the synthesis state of the frames last
    // decoded, which would leak into the first frames of a loop. Where the frames vary the
    // library's positions are not the output's: the way there is decoded.
    if (!reopen())
      return -1;
    delivered_ = 0;
    uint8_t scratch[8192];
    for (int64_t left = int64_t(frame) * frameBytes_; left > 0;) {
      const int n = read(scratch, int(std::min<int64_t>(left, sizeof(scratch))));
      if (n <= 0)
        return -1;
      left -= n;
    }
    return 0;
  }
  if (mpg123_seek(d.handle, frame, SEEK_SET) < 0)
    return -1;
  d.pending.clear();
  d.pendingAt = 0;
  d.ended = false;
  delivered_ = int64_t(frame) * frameBytes_;
  return 0;
}

int64_t SoundMp3File::tell() {
  return delivered_;
}

bool SoundMp3File::close() {
  if (dec_) {
    if (dec_->handle) {
      mpg123_close(dec_->handle);
      mpg123_delete(dec_->handle);
    }
    swr_free(&dec_->resampler);
    delete dec_;
  }
  dec_ = nullptr;
  source_.close();
  delivered_ = 0;
  frameBytes_ = 0;
  framesVary_ = false;
  reset();
  return true;
}

SoundStream* SoundMp3File::clone() {
  return cloneInto(new SoundMp3File, nullptr);
}

// ---- AVI / WMV audio ----

struct SoundAVIFile::Decoder {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool drained = false;
  // The decoded layout the resampler was set up for; frames of another one end the stream.
  int inRate = 0;
  int inFormat = -1;
  int inChannels = 0;
  // Converted PCM waiting to be read.
  uint8_t* pending = nullptr;
  int pendingBytes = 0;
  int pendingAt = 0;
  int pendingCapacity = 0;
};

namespace {

int avRead(void* opaque, uint8_t* buf, int bytes) {
  const int n = static_cast<SoundSource*>(opaque)->read(buf, bytes);
  return n > 0 ? n : AVERROR_EOF;
}

int64_t avSeek(void* opaque, int64_t offset, int whence) {
  SoundSource* s = static_cast<SoundSource*>(opaque);
  if (whence & AVSEEK_SIZE)
    return s->size;
  if (s->seek(offset, whence & 3) != 0)
    return -1;
  return s->tell();
}

void freeDecoder(SoundAVIFile::Decoder* d) {
  if (!d)
    return;
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  swr_free(&d->resampler);
  avcodec_free_context(&d->codec);
  avformat_close_input(&d->format);
  if (d->io) {
    av_freep(&d->io->buffer);
    avio_context_free(&d->io);
  }
  delete[] d->pending;
  delete d;
}

}  // namespace

bool SoundAVIFile::open(const char* name) {
  close();
  if (!name || !*name)
    return false;
  name_ = name;
  if (!source_.openFile(name)) {
    close();
    return false;
  }
  sourceSize_ = source_.size;
  if (!start()) {
    cmdPrintf("WARNING: %s: no decodable audio stream\n", name);
    close();
    return false;
  }
  // The length is what decodes: a container's stated duration can exceed its packets by
  // thousands of frames, and a damaged file may deliver nothing at all.
  // Short audio is kept as it decodes: a rewind restarts the demuxer, whose header parsing alone
  // can take thousands of reads of a damaged file, and a looping read of a stream of a few
  // frames would rewind after every few bytes.
  int64_t total = 0;
  uint8_t scratch[4096];
  std::vector<uint8_t> pcm;
  for (int n; (n = read(scratch, sizeof(scratch))) > 0;) {
    if (total + n <= kCachedBytes)
      pcm.insert(pcm.end(), scratch, scratch + n);
    else
      std::vector<uint8_t>().swap(pcm);
    total += n;
  }
  if (total <= 0) {
    cmdPrintf("WARNING: %s: no decodable audio in the stream\n", name);
    close();
    return false;
  }
  dataLength_ = total;
  if (int64_t(pcm.size()) == total) {
    freeDecoder(dec_);
    dec_ = nullptr;
    cached_.swap(pcm);
    delivered_ = 0;
    return true;
  }
  return seek(0, 0) == 0;
}

bool SoundAVIFile::start() {
  freeDecoder(dec_);
  dec_ = new Decoder;
  Decoder& d = *dec_;
  if (source_.seek(0, 0) != 0)
    return false;
  uint8_t* ioBuffer = static_cast<uint8_t*>(av_malloc(4096));
  if (!ioBuffer)
    return false;
  d.io = avio_alloc_context(ioBuffer, 4096, 0, &source_, avRead, nullptr, avSeek);
  if (!d.io) {
    av_free(ioBuffer);
    return false;
  }
  d.format = avformat_alloc_context();
  if (!d.format)
    return false;
  d.format->pb = d.io;
  d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  av_log_set_level(AV_LOG_QUIET);
  // Header fields of a hostile file must not size gigabyte tables: no single allocation of the
  // decoding libraries exceeds 16 MB (only this reader uses them).
  av_max_alloc(16 << 20);
  // Only the container the name says: untrusted bytes never reach libavformat's other demuxers.
  const char* dot = std::strrchr(name_.c_str(), '.');
  const bool wmv = dot && (dot[1] == 'w' || dot[1] == 'W');
  const AVInputFormat* container = av_find_input_format(wmv ? "asf" : "avi");
  if (!container)
    return false;
  d.format->probesize = 1 << 16;
  if (avformat_open_input(&d.format, nullptr, container, nullptr) < 0)
    return false;  // the context is freed by the failed open
  if (avformat_find_stream_info(d.format, nullptr) < 0)
    return false;
  const AVCodec* codec = nullptr;
  d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (d.stream < 0 || !codec)
    return false;
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec || avcodec_parameters_to_context(d.codec, d.format->streams[d.stream]->codecpar) < 0 ||
      avcodec_open2(d.codec, codec, nullptr) < 0)
    return false;
  const int inChannels = d.codec->ch_layout.nb_channels;
  const int rate = d.codec->sample_rate;
  if (inChannels < 1 || rate < kAudioMinFrequency || rate > kAudioMaxFrequency)
    return false;
  const int outChannels = inChannels >= 2 ? 2 : 1;
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, outChannels);
  if (swr_alloc_set_opts2(&d.resampler, &outLayout, AV_SAMPLE_FMT_S16, rate, &d.codec->ch_layout,
                          d.codec->sample_fmt, rate, 0, nullptr) < 0 ||
      swr_init(d.resampler) < 0)
    return false;
  d.inRate = rate;
  d.inFormat = d.codec->sample_fmt;
  d.inChannels = inChannels;
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.packet || !d.frame)
    return false;
  format_.formatTag = 1;
  format_.channels = uint16_t(outChannels);
  format_.samplesPerSec = uint32_t(rate);
  format_.bitsPerSample = 16;
  format_.blockAlign = uint16_t(outChannels * 2);
  format_.avgBytesPerSec = uint32_t(rate) * format_.blockAlign;
  return true;
}

bool SoundAVIFile::decodeMore() {
  Decoder& d = *dec_;
  for (;;) {
    const int got = avcodec_receive_frame(d.codec, d.frame);
    if (got == 0 && (d.frame->sample_rate != d.inRate || d.frame->format != d.inFormat ||
                     d.frame->ch_layout.nb_channels != d.inChannels)) {
      cmdPrintf("WARNING: %s: the audio changes format mid-way; the rest is not played\n", name_.c_str());
      av_frame_unref(d.frame);
      return false;
    }
    if (got == 0) {
      const int outFrames = swr_get_out_samples(d.resampler, d.frame->nb_samples);
      if (outFrames < 0 || outFrames > (1 << 22))
        return false;
      const int need = outFrames * format_.blockAlign;
      if (need > d.pendingCapacity) {
        delete[] d.pending;
        d.pending = new uint8_t[size_t(need)];
        d.pendingCapacity = need;
      }
      uint8_t* out = d.pending;
      const int frames =
          swr_convert(d.resampler, &out, outFrames, const_cast<const uint8_t**>(d.frame->extended_data),
                      d.frame->nb_samples);
      av_frame_unref(d.frame);
      if (frames < 0)
        return false;
      d.pendingBytes = frames * format_.blockAlign;
      d.pendingAt = 0;
      if (d.pendingBytes > 0)
        return true;
      continue;
    }
    if (got == AVERROR_EOF || d.drained)
      return false;
    if (got != AVERROR(EAGAIN))
      return false;
    // The decoder wants input.
    int rd;
    while ((rd = av_read_frame(d.format, d.packet)) >= 0 && d.packet->stream_index != d.stream)
      av_packet_unref(d.packet);
    if (rd < 0) {
      d.drained = true;
      avcodec_send_packet(d.codec, nullptr);
      continue;
    }
    const int sent = avcodec_send_packet(d.codec, d.packet);
    av_packet_unref(d.packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
      return false;
  }
}

int SoundAVIFile::read(void* buf, int bytes) {
  if (!cached_.empty() && bytes > 0) {
    const int64_t left = int64_t(cached_.size()) - delivered_;
    const int n = left < bytes ? int(left > 0 ? left : 0) : bytes;
    std::memcpy(buf, cached_.data() + delivered_, size_t(n));
    delivered_ += n;
    return n;
  }
  if (!dec_ || !dec_->codec || bytes <= 0)
    return 0;
  uint8_t* out = static_cast<uint8_t*>(buf);
  int got = 0;
  while (got < bytes) {
    if (dec_->pendingAt >= dec_->pendingBytes && !decodeMore())
      break;
    int n = dec_->pendingBytes - dec_->pendingAt;
    if (n > bytes - got)
      n = bytes - got;
    std::memcpy(out + got, dec_->pending + dec_->pendingAt, size_t(n));
    dec_->pendingAt += n;
    got += n;
  }
  delivered_ += got;
  return got;
}

int SoundAVIFile::seek(int64_t offset, int origin) {
  // Rewinding restarts decoding from the file's start; other positions are not offered.
  if (!source_.isOpen() || origin != 0 || offset != 0)
    return -1;
  delivered_ = 0;
  if (!cached_.empty())
    return 0;
  return start() ? 0 : -1;
}

int64_t SoundAVIFile::tell() {
  return delivered_;
}

bool SoundAVIFile::openMemory(uint8_t* data, int) {
  delete[] data;
  close();
  return false;
}

bool SoundAVIFile::close() {
  freeDecoder(dec_);
  dec_ = nullptr;
  std::vector<uint8_t>().swap(cached_);
  source_.close();
  delivered_ = 0;
  reset();
  return true;
}

SoundStream* SoundAVIFile::clone() {
  return cloneInto(new SoundAVIFile, nullptr);
}
