// The readers over codec libraries: Ogg Vorbis (vorbisfile), MP3 (libmpg123) and the audio of
// AVI/WMV files (libavformat/libavcodec, resampled to 16-bit PCM by libswresample).
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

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

// ---- source callbacks shared by the codec libraries ----

namespace {

// Writes the patched granule positions and checksums into bytes read from the source at `at`.
void applyGranulePatches(const std::vector<SoundOggFile::GranulePatch>& patches, int64_t at, uint8_t* bytes,
                         int64_t count) {
  // A patch covers bytes 6-25 of its page: the granule (6-13) and the checksum (22-25).
  auto p = std::lower_bound(patches.begin(), patches.end(), at - 25,
                            [](const SoundOggFile::GranulePatch& patch, int64_t v) { return patch.at < v; });
  for (; p != patches.end() && p->at + 6 < at + count; ++p) {
    for (int i = 0; i < 8; ++i)
      if (p->at + 6 + i >= at && p->at + 6 + i < at + count)
        bytes[p->at + 6 + i - at] = p->granule[i];
    for (int i = 0; i < 4; ++i)
      if (p->at + 22 + i >= at && p->at + 22 + i < at + count)
        bytes[p->at + 22 + i - at] = p->crc[i];
  }
}

// Clears the bytes read from the source at `at` that lie in runs libogg skips as it reads the whole
// file: a capture pattern there would otherwise make libogg wait for a page past the end of a
// part's window (so pages behind it in the part were lost), or make a page of bytes that
// rewritten granule positions change.
void applyBlanks(const std::vector<SoundOggFile::Blank>& blanks, int64_t at, uint8_t* bytes, int64_t count) {
  for (const SoundOggFile::Blank& b : blanks) {
    const int64_t from = std::max(b.begin, at), to = std::min(b.end, at + count);
    if (from < to)
      std::memset(bytes + (from - at), 0, size_t(to - from));
  }
}

// Frame counts of damaged files may be anything: sums of them (never negative) stop at the largest.
int64_t addFrames(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// vorbisfile reads one part of an Ogg file through a window onto the reader's source.
size_t windowRead(void* buf, size_t size, size_t count, void* opaque) {
  SoundOggFile::Window* w = static_cast<SoundOggFile::Window*>(opaque);
  if (size == 0 || count > size_t(0x7fffffff) / size)
    return 0;
  int64_t want = int64_t(size * count);
  const int64_t left = w->end - w->begin - w->position;
  if (want > left)
    want = left;
  if (want <= 0)
    return 0;
  const int64_t at = w->begin + w->position;
  if (w->source->tell() != at && w->source->seek(at, 0) != 0)
    return 0;
  const int n = w->source->read(buf, int(want));
  if (n <= 0)
    return 0;
  if (w->patches)
    applyGranulePatches(*w->patches, at, static_cast<uint8_t*>(buf), n);
  if (w->blanks)
    applyBlanks(*w->blanks, at, static_cast<uint8_t*>(buf), n);
  w->position += n;
  return size_t(n) / size;
}

int windowSeek(void* opaque, ogg_int64_t offset, int origin) {
  SoundOggFile::Window* w = static_cast<SoundOggFile::Window*>(opaque);
  const int64_t length = w->end - w->begin;
  const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_END ? length : w->position;
  // (offset is the caller's: clamped before it is added.)
  const int64_t target = base + std::clamp<int64_t>(offset, -length, length);
  w->position = std::clamp<int64_t>(target, 0, length);
  return 0;
}

int windowClose(void*) {
  return 0;  // the reader closes its source itself
}

long windowTell(void* opaque) {
  return long(static_cast<SoundOggFile::Window*>(opaque)->position);
}

const ov_callbacks kOggCallbacks = {windowRead, windowSeek, windowClose, windowTell};

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The granule position of the page whose header `h` holds.
int64_t pageGranuleOf(const uint8_t* h) {
  return int64_t(uint64_t(le32(h + 6)) | uint64_t(le32(h + 10)) << 32);
}

// Whether the page's checksum is right, by libogg's own reckoning (which overwrites the header's
// checksum bytes with it).
bool oggPageChecksumHolds(uint8_t* header, int headerBytes, uint8_t* body, size_t bodyBytes) {
  const uint32_t stored = le32(header + 22);
  ogg_page og = {header, long(headerBytes), body, long(bodyBytes)};
  ogg_page_checksum_set(&og);
  return le32(header + 22) == stored;
}

// Feeds libogg's sync the source's next bytes up to `end` (the runs in `blanks` cleared, where
// given); false at the end or where the source cannot be read.
bool feedOggSync(ogg_sync_state* sync, SoundSource& source, int64_t* fed, int64_t end,
                 const std::vector<SoundOggFile::Blank>* blanks) {
  const int want = int(std::min<int64_t>(end - *fed, 65536));
  char* buf = want > 0 && source.seek(*fed, 0) == 0 ? ogg_sync_buffer(sync, want) : nullptr;
  const int got = buf ? source.read(buf, want) : 0;
  if (got <= 0)
    return false;
  if (blanks)
    applyBlanks(*blanks, *fed, reinterpret_cast<uint8_t*>(buf), got);
  ogg_sync_wrote(sync, got);
  *fed += got;
  return true;
}

// A link of a chained Ogg file: where its first page starts, the part it belongs to, and whether
// a whole page of it has a positive granule position (it reached its audio).
struct OggLink {
  int64_t begin = 0;
  size_t part = 0;
  bool audio = false;
};

// A walk over an Ogg file's pages by their own lengths. A page that starts a stream after one that
// does not starts a link (so does one that repeats a serial number of the streams starting with
// it), and every link is a part of its own: vorbisfile then never opens a chain, whose open loses
// the setup of every link it has read when a later link cannot be set up (it holds them in its
// recursion until the whole chain is known). Where no whole page stands (no page header, or a
// checksum that fails), the links behind are found as libogg finds their pages, and are parts of
// their own as well; the runs of bytes libogg skips there are noted (`skipped`), and the flags
// describe the walk up to there. A last page that the file cuts short is noted.
struct OggWalk {
  std::vector<SoundOggFile::Part> parts;
  std::vector<OggLink> links;
  bool cut = false;           // the file ends inside a page
  bool ended = false;         // the walk reached the end of the file, inside a page or after one
  bool audioReached = false;  // a whole page with a positive granule position (past the headers)
  bool linkEnded = false;     // every stream of the last link came to its last page, and the file ends
};

OggWalk walkOggPages(SoundSource& source, std::vector<SoundOggFile::Blank>* skipped) {
  OggWalk walk;
  walk.parts.push_back({0, source.size, 0, 0});
  std::vector<uint32_t> live;   // the streams of the last link that have not ended
  std::vector<uint32_t> group;  // the streams the last link starts with
  // A link begins the part it stands in, or a part of its own when that part holds a link.
  auto startLink = [&](int64_t at) {
    if (!walk.links.empty() && walk.links.back().part + 1 == walk.parts.size()) {
      walk.parts.back().end = at;
      walk.parts.push_back({at, source.size, 0, 0});
    }
    walk.links.push_back({at, walk.parts.size() - 1, false});
    group.clear();
  };
  uint8_t h[27 + 255];
  std::vector<uint8_t> body;
  bool previousStarts = false;
  int64_t at = 0;
  while (at < source.size && source.seek(at, 0) == 0) {
    const int got = source.read(h, 27);
    if (got <= 0 || std::memcmp(h, "OggS", size_t(std::min(got, 4))) != 0)
      break;
    // A page that starts a stream after one that does not starts a link, even when the file cuts
    // that page short; so does a page that follows the end of every stream, though the file cuts
    // it before its flags.
    const bool starts = got >= 6 && (h[5] & 2);
    const bool repeated =
        starts && got >= 18 && std::find(group.begin(), group.end(), le32(h + 14)) != group.end();
    const bool linkStarts =
        (got < 6 && live.empty() && !walk.links.empty()) || (starts && !previousStarts) || repeated;
    if (got < 27 || source.read(h + 27, h[26]) != h[26]) {
      if (linkStarts)
        startLink(at);
      walk.cut = true;
      break;
    }
    int64_t length = 27 + h[26];
    for (int i = 0; i < h[26]; ++i)
      length += h[27 + i];
    if (at + length > source.size) {
      if (linkStarts)
        startLink(at);
      walk.cut = true;
      break;
    }
    // A page whose checksum fails is not there for libogg: the walk goes on as libogg does.
    body.resize(size_t(length - 27 - h[26]));
    if ((!body.empty() && source.read(body.data(), int(body.size())) != int(body.size())) ||
        !oggPageChecksumHolds(h, 27 + h[26], body.data(), body.size()))
      break;
    if (linkStarts)
      startLink(at);
    if (starts) {
      if (!previousStarts)
        live.clear();
      group.push_back(le32(h + 14));
      live.push_back(le32(h + 14));
    }
    if (h[5] & 4)
      live.erase(std::remove(live.begin(), live.end(), le32(h + 14)), live.end());
    if (pageGranuleOf(h) > 0) {
      walk.audioReached = true;
      if (!walk.links.empty())
        walk.links.back().audio = true;
    }
    previousStarts = starts;
    at += length;
  }
  walk.ended = walk.cut || at >= source.size;
  walk.linkEnded = !walk.cut && at >= source.size && live.empty();
  if (walk.ended)
    return walk;
  // Damaged bytes: the links behind them, the page before counting as none that starts a stream.
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  int64_t fed = at, next = at;
  previousStarts = false;
  for (;;) {
    ogg_page og;
    const long n = ogg_sync_pageseek(&sync, &og);
    if (n == 0) {
      if (!feedOggSync(&sync, source, &fed, source.size, nullptr))
        break;
      continue;
    }
    const int64_t page = next;
    next += n < 0 ? -n : n;
    if (n < 0) {
      skipped->push_back({page, next});
      continue;
    }
    const bool starts = ogg_page_bos(&og) != 0;
    const uint32_t serial = uint32_t(ogg_page_serialno(&og));
    if ((starts && !previousStarts) ||
        (starts && std::find(group.begin(), group.end(), serial) != group.end()))
      startLink(page);
    if (starts)
      group.push_back(serial);
    previousStarts = starts;
  }
  ogg_sync_clear(&sync);
  return walk;
}

// A page of a link's Vorbis stream as the decoder reads it: the pages libogg finds (one whose
// checksum fails is not there for it), and the packets it puts together from them.
struct OggLinkPage {
  int64_t at = 0;                // the page's first byte in the source
  int64_t bytes = 0;             // its length
  uint32_t crc = 0;              // its checksum (libogg found it right)
  int64_t granule = -1;          // as the file gives it
  int64_t frames = 0;            // libvorbis's frames of the link up to the last packet the page ends
  int64_t lastPacket = 0;        // the frames that packet adds
  bool audio = false;            // the page ends a packet after the three headers
  bool afterHeaders = false;     // it starts after them
  bool setup = false;            // the setup header ends on it
  bool audioAfterSetup = false;  // and audio follows the setup header on it
  bool eos = false;
  bool endTrimmable = false;  // its last packet ends the stream where libvorbis knows its position
  bool hole = false;          // packets before its own, or among them, are lost
  bool decodes = true;        // libvorbis decodes every packet it ends
  bool startLoses = false;    // one it cannot decode follows one it can
};

// The pages of the link's Vorbis stream between begin and end, with the frames libvorbis decodes
// from their packets: none for the first, then half of each block and half of the one before it.
// The stream is `serial`, or where that is -1 the one vorbisfile takes: the first of the pages the
// link starts with whose first packet is a Vorbis identification header. Nothing when the stream's
// headers set up no decoder. damagedEnd: bytes no page holds follow the stream's last page. The
// bytes are read as the decoder reads them, blanks cleared.
std::vector<OggLinkPage> walkLinkPages(SoundSource& source, const std::vector<SoundOggFile::Blank>& blanks,
                                       int64_t begin, int64_t end, int64_t serial, bool* holes,
                                       bool* damagedEnd) {
  std::vector<OggLinkPage> pages;
  ogg_sync_state sync;
  ogg_stream_state stream;
  vorbis_info info;
  vorbis_comment comment;
  ogg_sync_init(&sync);
  ogg_stream_init(&stream, int(serial));
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  int64_t fed = begin;   // the next byte for the sync
  int64_t next = begin;  // the byte the sync has come to
  int headers = 0;
  bool refused = false;
  long previous = -1;  // the block of the last packet libvorbis decoded
  int64_t frames = 0;
  // libvorbis loses its position at a gap in the packets (a lost page, a packet it cannot decode)
  // until a packet carries a granule position again.
  bool placed = true;
  bool lost = false;  // packets lost since the last page
  while (!refused) {
    ogg_page og;
    const long n = ogg_sync_pageseek(&sync, &og);
    if (n == 0) {
      if (!feedOggSync(&sync, source, &fed, end, &blanks))
        break;
      continue;
    }
    const int64_t at = next;
    next += n < 0 ? -n : n;
    if (n < 0) {
      *damagedEnd = true;
      continue;
    }
    if (serial < 0) {
      // vorbisfile looks among the pages that start streams only.
      if (!ogg_page_bos(&og))
        break;
      ogg_stream_reset_serialno(&stream, ogg_page_serialno(&og));
      ogg_stream_pagein(&stream, &og);
      ogg_packet op;
      const bool vorbis = ogg_stream_packetout(&stream, &op) > 0 && vorbis_synthesis_idheader(&op);
      ogg_stream_reset(&stream);
      if (!vorbis)
        continue;
      serial = uint32_t(ogg_page_serialno(&og));
    }
    if (uint32_t(ogg_page_serialno(&og)) != uint32_t(serial)) {
      // vorbisfile takes another stream's first page behind the headers for the end of the link
      // and starts its decoder afresh on the next page of the link: the packets in progress are
      // lost, and the next packet gives no frames.
      if (ogg_page_bos(&og) && headers >= 3) {
        ogg_stream_reset_serialno(&stream, int(serial));
        previous = -1;
        placed = false;
        lost = true;
        *holes = true;
      }
      continue;
    }
    *damagedEnd = false;
    OggLinkPage page;
    page.at = at;
    page.bytes = n;
    page.crc = le32(og.header + 22);
    page.granule = ogg_page_granulepos(&og);
    page.afterHeaders = headers >= 3;
    page.eos = ogg_page_eos(&og) != 0;
    ogg_stream_pagein(&stream, &og);
    ogg_packet op;
    bool decoded = false;  // an audio packet of the page so far
    for (int r; (r = ogg_stream_packetout(&stream, &op)) != 0;) {
      if (r < 0) {
        placed = false;
        lost = true;
        *holes = true;
        continue;
      }
      if (headers < 3) {
        if (vorbis_synthesis_headerin(&info, &comment, &op) != 0) {
          refused = true;
          break;
        }
        // (Segments left in the stream after the setup header are this page's.)
        page.setup = ++headers == 3;
        page.audioAfterSetup = page.setup && stream.lacing_fill > stream.lacing_returned;
        // Headers libvorbis takes but builds no decoder from: vorbisfile opens the link and then
        // fails every read.
        vorbis_dsp_state dsp;
        if (page.setup && vorbis_synthesis_init(&dsp, &info) != 0)
          refused = true;
        else if (page.setup)
          vorbis_dsp_clear(&dsp);
        continue;
      }
      page.audio = true;
      const long block = vorbis_packet_blocksize(&info, &op);
      if (block < 0) {
        // vorbisfile's seek cannot be trusted in such a link; started on such a page, vorbisfile
        // drops a packet it can decode from the front of the page for each one it cannot that
        // follows one it can.
        placed = false;
        page.startLoses = page.startLoses || decoded;
        page.decodes = false;
        page.lastPacket = 0;
        page.endTrimmable = false;
        *holes = true;
        continue;
      }
      decoded = true;
      page.lastPacket = previous >= 0 ? (previous + block) >> 2 : 0;
      frames += page.lastPacket;
      previous = block;
      page.endTrimmable = placed && op.e_o_s;
      placed = placed || op.granulepos != -1;
    }
    page.frames = frames;
    page.hole = lost;
    lost = false;
    pages.push_back(page);
  }
  if (refused || headers < 3)
    pages.clear();
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return pages;
}

// The checksum of a page whose granule position is rewritten, from its old one: the checksum is
// linear in the page's bits, so it changes by the checksum of a page of zeros that holds the
// difference of the two positions (the body need not be read again).
uint32_t oggCrcWithGranule(uint32_t crc, int64_t bytes, int64_t from, int64_t to) {
  static const std::vector<uint8_t> zeros(27 + 255 + 255 * 255);  // the largest page
  uint8_t header[27] = {};
  for (int i = 0; i < 8; ++i)
    header[6 + i] = uint8_t((uint64_t(from) ^ uint64_t(to)) >> (8 * i));
  const int64_t bodyBytes = std::clamp<int64_t>(bytes - 27, 0, int64_t(zeros.size()) - 27);
  ogg_page og = {header, 27, const_cast<uint8_t*>(zeros.data()), long(bodyBytes)};
  ogg_page_checksum_set(&og);
  return crc ^ le32(header + 22);
}

// a - b, false where it does not fit in 64 bits.
bool difference(int64_t a, int64_t b, int64_t* out) {
  return !__builtin_sub_overflow(a, b, out);
}

// The codec of an Ogg file's first packet, when its first page is whole.
const char* oggCodecOf(const uint8_t* packet, int64_t bytes) {
  if (bytes < 8)
    return "unknown codec";
  if (std::memcmp(packet, "OpusHead", 8) == 0)
    return "Opus";
  if (std::memcmp(packet, "\177FLAC", 5) == 0 || std::memcmp(packet, "fLaC", 4) == 0)
    return "FLAC";
  if (std::memcmp(packet, "Speex   ", 8) == 0)
    return "Speex";
  if (std::memcmp(packet, "\200theora", 7) == 0)
    return "Theora";
  if (std::memcmp(packet, "\x01vorbis", 7) == 0)
    return "Vorbis";
  if (std::memcmp(packet, "fishead", 8) == 0)
    return "Skeleton";
  return "unknown codec";
}

}  // namespace

// Speaker positions (WAVE_FORMAT_EXTENSIBLE bits) of the Vorbis channel orders of 3 to 8 channels:
// L C R; FL FR RL RR; FL C FR RL RR; the same and LFE; FL C FR SL SR RC LFE; FL C FR SL SR RL RR LFE.
const uint32_t kVorbisPositions[9][SoundFold::kMaxChannels] = {
    {},
    {},
    {},
    {0x1, 0x4, 0x2},
    {0x1, 0x2, 0x10, 0x20},
    {0x1, 0x4, 0x2, 0x10, 0x20},
    {0x1, 0x4, 0x2, 0x10, 0x20, 0x8},
    {0x1, 0x4, 0x2, 0x200, 0x400, 0x100, 0x8},
    {0x1, 0x4, 0x2, 0x200, 0x400, 0x10, 0x20, 0x8},
};

// ---- Ogg Vorbis ----

SoundOggFile::SoundOggFile() : decoder_(new OggVorbis_File) {
  std::memset(decoder_, 0, sizeof(OggVorbis_File));
}

SoundOggFile::~SoundOggFile() {
  close();
  delete static_cast<OggVorbis_File*>(decoder_);
}

bool SoundOggFile::open(const char* name) {
  close();
  if (!name || !*name)
    return false;
  if (!source_.openFile(name)) {
    close();
    return false;
  }
  name_ = name;
  return start(name);
}

bool SoundOggFile::openMemory(uint8_t* data, int size) {
  close();
  source_.openMemory(data, size);
  return start("memory chunk");
}

bool SoundOggFile::openPart(size_t index) {
  closeDecoder();
  heads_.clear();
  saidLostFirst_ = saidLostLast_ = false;
  if (index >= parts_.size())
    return false;
  window_ = {&source_, parts_[index].begin, parts_[index].end, 0, &patches_, &blanks_};
  // The link is measured before vorbisfile reads it, so that it opens once, on the positions it
  // is given.
  if (!measured_.count(window_.begin)) {
    const size_t before = patches_.size();
    measured_[window_.begin] = measureLink(window_.begin, window_.end, -1);
    sortPatches(before);
  }
  if (!measured_[window_.begin].decodes || !openDecoder())
    return false;
  part_ = index;
  // Links vorbisfile finds that the walk did not (in damaged bytes) are measured once it has found
  // them, and it reads their lengths afresh.
  if (measureLinks() && !openDecoder())
    return false;
  findHeadPages();
  if (heads_[0].offset >= 0 && !startLink(0)) {
    closeDecoder();
    return false;
  }
  return true;
}

bool SoundOggFile::openDecoder() {
  closeDecoder();
  window_.position = 0;
  OggVorbis_File* vf = static_cast<OggVorbis_File*>(decoder_);
  if (ov_open_callbacks(&window_, vf, nullptr, 0, kOggCallbacks) < 0) {
    std::memset(vf, 0, sizeof(OggVorbis_File));
    return false;
  }
  decoderOpen_ = true;
  return true;
}

void SoundOggFile::closeDecoder() {
  if (decoderOpen_)
    ov_clear(static_cast<OggVorbis_File*>(decoder_));
  decoderOpen_ = false;
  std::memset(decoder_, 0, sizeof(OggVorbis_File));
}

void SoundOggFile::findHeadPages() {
  const OggVorbis_File* vf = static_cast<OggVorbis_File*>(decoder_);
  heads_.assign(size_t(vf->links), HeadPage());
  int64_t first = 0;
  for (int link = 0; link < vf->links; ++link) {
    HeadPage& head = heads_[size_t(link)];
    const int64_t frames = std::max<int64_t>(vf->pcmlengths[2 * link + 1], 0);
    const auto measured = measured_.find(window_.begin + vf->offsets[link]);
    head.first = first;
    head.frames = frames;
    if (measured != measured_.end()) {
      const LinkMeasure& m = measured->second;
      head.drop = std::min(m.trim, frames);
      head.holes = m.holes;
      head.measure = &m;
      if (m.head >= window_.begin && m.head < window_.end) {
        head.offset = m.head - window_.begin;
        if (!difference(m.reach, vf->pcmlengths[2 * link], &head.reach))
          head.reach = std::numeric_limits<int64_t>::max();
      }
    }
    first = addFrames(first, frames);
  }
}

bool SoundOggFile::sortPatches(size_t before) {
  if (patches_.size() == before)
    return false;
  std::sort(patches_.begin(), patches_.end(),
            [](const GranulePatch& a, const GranulePatch& b) { return a.at < b.at; });
  return true;
}

bool SoundOggFile::measureLinks() {
  const OggVorbis_File* vf = static_cast<OggVorbis_File*>(decoder_);
  const size_t before = patches_.size();
  for (int link = 0; link < vf->links; ++link) {
    const int64_t begin = window_.begin + vf->offsets[link];
    const int64_t end = link + 1 < vf->links ? window_.begin + vf->offsets[link + 1] : window_.end;
    if (!measured_.count(begin))
      measured_[begin] = measureLink(begin, end, int64_t(uint32_t(vf->serialnos[link])));
  }
  return sortPatches(before);
}

SoundOggFile::LinkMeasure SoundOggFile::measureLink(int64_t begin, int64_t end, int64_t serial) {
  bool holes = false, damagedEnd = false;
  const std::vector<OggLinkPage> pages =
      walkLinkPages(source_, blanks_, begin, end, serial, &holes, &damagedEnd);
  // The pages that end audio packets.
  std::vector<size_t> audio;
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i].audio)
      audio.push_back(i);
  LinkMeasure measure;
  // (A link that vorbisfile would start on a page where it loses packets is refused.)
  measure.decodes = !pages.empty() && (audio.empty() || !pages[audio.front()].startLoses);
  measure.holes = holes;
  // vorbisfile starts the link's audio at the page after its headers; the reader starts it at the
  // page that ends them when audio follows the setup header there, or when the next page is the
  // link's last, by its flag or as the last of the stream there is (vorbisfile drops that page's
  // packets when it starts on it behind another stream's page or at the start of a chain).
  size_t setup = 0;
  while (setup < pages.size() && !pages[setup].setup)
    ++setup;
  if (setup < pages.size() &&
      (pages[setup].audioAfterSetup ||
       (setup + 1 < pages.size() && (pages[setup + 1].eos || setup + 2 == pages.size()))))
    measure.head = pages[setup].at;
  measure.reach = std::numeric_limits<int64_t>::max();  // until a later page ends a packet
  if (audio.empty()) {
    // Headers alone: the link's length comes from its last page.
    if (!pages.empty() && pages.back().granule > 0)
      patchGranule(pages.back().at, pages.back().bytes, pages.back().crc, pages.back().granule, 0);
    return measure;
  }
  // Where a page's granule position places the link: its offset from the frames the packets
  // decode to up to the page (negative for a start trim). None for a page without a position, or
  // one too far from its frames for 64 bits.
  auto offsetOf = [](const OggLinkPage& page, int64_t* offset) {
    return page.granule != -1 && difference(page.granule, page.frames, offset);
  };
  const OggLinkPage& first = pages[audio.front()];
  const OggLinkPage& last = pages[audio.back()];
  // How far the last page's position falls short of where an offset puts it: libvorbis ends the
  // last packet early by at most the frames it adds, and only where it knows where that packet
  // stands (-1: further, or not at all).
  const int64_t endAllowance = last.endTrimmable ? last.lastPacket : 0;
  auto shortOf = [&](int64_t offset) {
    int64_t lastOffset = 0, early = 0;
    return offsetOf(last, &lastOffset) && difference(offset, lastOffset, &early) && early >= 0 &&
                   early <= endAllowance
               ? early
               : int64_t(-1);
  };
  // The rule: a link's offset is its first audio page's when its last audio page agrees with it
  // (within the end trim); otherwise the positions are damaged (restarted, going backwards, all
  // 0, out of range) and the link plays every frame of its packets from their start.
  int64_t offset = 0;
  if (audio.size() == 1) {
    // One audio page, the first and the last: a granule position that ends its last packet
    // early is an encoder's end trim; one that trims more than that can is a stream copy's cut
    // near the end of a sound, which keeps the frames before the cut point on the page and
    // means the last frames of its packets.
    if (shortOf(0) < 0 && !offsetOf(last, &offset))
      offset = 0;
  } else if (!offsetOf(first, &offset) || shortOf(offset) < 0) {
    offset = 0;
  }
  const int64_t frames = last.frames;
  // The end trim: what the last page's position falls short of the page before it (which a lost
  // page earlier does not move), or else of the link's offset.
  int64_t endTrim = -1;
  if (audio.size() > 1) {
    int64_t before = 0;
    if (offsetOf(pages[audio[audio.size() - 2]], &before))
      endTrim = shortOf(before);
  }
  if (endTrim < 0)
    endTrim = std::max<int64_t>(shortOf(offset), 0);
  // A trim of every frame: the positions are damaged.
  const int64_t trim = offset < 0 && offset > endTrim - frames ? -offset : 0;
  // Every page that ends an audio packet counts the frames up to its last; a later last page
  // (the start of a packet the file cuts short) the link's; a page that ends none, none.
  for (size_t i = 0; i < pages.size(); ++i) {
    int64_t granule = pages[i].granule;
    if (pages[i].audio)
      granule = i == audio.back() ? frames - endTrim : pages[i].frames;
    else if (i + 1 == pages.size() && i > audio.back())
      granule = frames - endTrim;
    else if (pages[i].afterHeaders)
      granule = -1;
    if (granule != pages[i].granule)
      patchGranule(pages[i].at, pages[i].bytes, pages[i].crc, pages[i].granule, granule);
    // vorbisfile's seek takes the pages after the headers for the start of the audio up to the
    // first of them that ends a packet.
    if (i > setup && granule != -1 && measure.reach == std::numeric_limits<int64_t>::max())
      measure.reach = granule;
  }
  measure.trim = trim;
  // vorbisfile starts a link behind a lost first audio page and ends it at a lost last page without
  // a word (it reports a hole in the middle).
  measure.lostFirst = measure.head < 0 && setup + 1 < pages.size() && pages[setup + 1].hole;
  measure.lostLast = damagedEnd && !pages.back().eos;
  // Where a seek may start in a link with holes: a page whose decode is the one from the link's
  // start, since the packets around its start are all there; its decode starts at or after the
  // frames of the page before it.
  for (size_t i = setup + 2; holes && i + 1 < pages.size(); ++i) {
    if (pages[i - 1].audio && pages[i].audio && !pages[i - 1].hole && !pages[i].hole && !pages[i + 1].hole &&
        pages[i].decodes && pages[i + 1].decodes)
      measure.starts.push_back({pages[i].at, pages[i - 1].frames});
  }
  return measure;
}

void SoundOggFile::patchGranule(int64_t at, int64_t bytes, uint32_t crc, int64_t from, int64_t to) {
  GranulePatch patch;
  patch.at = at;
  const uint32_t sum = oggCrcWithGranule(crc, bytes, from, to);
  for (int i = 0; i < 8; ++i)
    patch.granule[i] = uint8_t(uint64_t(to) >> (8 * i));
  for (int i = 0; i < 4; ++i)
    patch.crc[i] = uint8_t(sum >> (8 * i));
  patches_.push_back(patch);
}

int64_t SoundOggFile::partFrame(int64_t decoded) const {
  int64_t frame = decoded;
  for (const HeadPage& head : heads_) {
    if (decoded <= head.first)
      break;
    frame -= std::min(head.drop, decoded - head.first);
  }
  return frame;
}

int64_t SoundOggFile::decoderFrame(int64_t frame) const {
  int64_t decoded = frame;
  for (const HeadPage& head : heads_) {
    if (decoded < head.first)
      break;
    decoded = addFrames(decoded, head.drop);
  }
  return decoded;
}

int SoundOggFile::dropStartFrames(char* block, int bytes) {
  // ov_read delivers the frames of one link at a time.
  if (patches_.empty() || heads_.empty())
    return bytes;
  const int frameBytes = sourceChannels_ > 2 ? 4 : sourceChannels_ * 2;
  const int64_t frames = bytes / frameBytes;
  const int64_t from = ov_pcm_tell(static_cast<OggVorbis_File*>(decoder_)) - frames;
  auto link = std::upper_bound(heads_.begin() + 1, heads_.end(), from,
                               [](int64_t v, const HeadPage& head) { return v < head.first; }) -
              1;
  const int64_t drop = std::clamp<int64_t>(link->drop - (from - link->first), 0, frames);
  if (drop == 0)
    return bytes;
  std::memmove(block, block + drop * frameBytes, size_t((frames - drop) * frameBytes));
  return int((frames - drop) * frameBytes);
}

bool SoundOggFile::startLink(size_t link) {
  // From its head page, or where vorbisfile starts it. A seek to the end leaves the link, so the
  // next seek sets it up afresh from the page it finds (and keeps the audio of a head page that is
  // also the link's last).
  OggVorbis_File* vf = static_cast<OggVorbis_File*>(decoder_);
  const int64_t at = heads_[link].offset >= 0 ? heads_[link].offset : vf->dataoffsets[link];
  return ov_raw_seek(vf, vf->end) == 0 && ov_raw_seek(vf, at) == 0;
}

void SoundOggFile::reportRefusal(const char* what, bool ended, bool audioReached) {
  // The codecs of the streams the file starts with: its first page, and the pages behind it that
  // start a stream too (a Skeleton stream comes first beside the media stream it describes).
  bool vorbis = false;
  const char* codec = nullptr;  // the first that is not Skeleton
  // A page that starts no stream came after them: the file names every stream's codec.
  bool allNamed = false;
  int64_t at = 0;
  for (int pages = 0; pages < 64; ++pages) {
    uint8_t page[27 + 255 + 8] = {};
    const int got = source_.seek(at, 0) == 0 ? source_.read(page, sizeof(page)) : 0;
    if (got < 4 || std::memcmp(page, "OggS", 4) != 0) {
      if (at == 0) {
        cmdPrintf("WARNING: Input(%s) does not appear to be an Ogg bitstream.\n", what);
        return;
      }
      break;
    }
    const int64_t packet = got >= 27 ? 27 + page[26] : 27;
    int64_t pageEnd = packet;
    for (int i = 0; i < page[26] && packet <= got; ++i)
      pageEnd += page[27 + i];
    const bool whole = got >= 27 && packet <= got && at + pageEnd <= sourceSize_;
    if (!whole && at == 0) {
      cmdPrintf("WARNING: Input(%s) is Ogg cut short: the file ends inside its first page (%lld bytes).\n",
                what, (long long)sourceSize_);
      return;
    }
    if (at > 0 && (got < 6 || !(page[5] & 2))) {
      allNamed = got >= 6;
      break;
    }
    // A later page that the file cuts short still names its codec when enough of it came.
    const char* c = oggCodecOf(page + packet, packet < got ? std::min<int64_t>(got, pageEnd) - packet : 0);
    if (whole || std::strcmp(c, "unknown codec") != 0) {
      vorbis = vorbis || std::strcmp(c, "Vorbis") == 0;
      if (!codec && std::strcmp(c, "Skeleton") != 0)
        codec = c;
    }
    if (!whole)
      break;
    at += pageEnd;
  }
  // Headers cut short: the file ends before any page reaches audio.
  const bool headersCut = ended && !audioReached;
  if (vorbis && headersCut)
    cmdPrintf("WARNING: Input(%s) is Ogg Vorbis cut short before the end of its headers (%lld bytes).\n",
              what, (long long)sourceSize_);
  else if (vorbis)
    cmdPrintf("WARNING: Input(%s) is Ogg Vorbis with damaged headers.\n", what);
  else if (headersCut && (!codec || !allNamed))
    // The file may end inside the first page of a Vorbis stream behind the streams it names.
    cmdPrintf("WARNING: Input(%s) is Ogg cut short before the end of its headers (%lld bytes).\n", what,
              (long long)sourceSize_);
  else
    cmdPrintf("WARNING: Input(%s) is Ogg, not Vorbis (%s).\n", what, codec ? codec : "Skeleton");
}

bool SoundOggFile::start(const char* what) {
  sourceSize_ = source_.size;
  OggWalk walk = walkOggPages(source_, &blanks_);
  parts_ = walk.parts;
  // A last link that the file cuts short before its audio, or that holds none, is left out, so
  // the links before it play: vorbisfile refuses a chain whose last link's headers are cut, and a
  // link of headers alone has nothing to play.
  long cutLink = -1;  // counted from 1
  if (walk.ended && walk.links.size() > 1 && !walk.links.back().audio) {
    const OggLink& last = walk.links.back();
    cutLink = long(walk.links.size());
    if (last.begin > parts_[last.part].begin)
      parts_[last.part].end = last.begin;
    else
      parts_.resize(last.part);
    walk.links.pop_back();
  }
  if (!openPart(0)) {
    reportRefusal(what, walk.ended, walk.audioReached);
    close();
    return false;
  }
  bool damaged = false;
  OggVorbis_File* vf = static_cast<OggVorbis_File*>(decoder_);
  const vorbis_info* first = ov_info(vf, 0);
  if (!first || first->channels < 1 || first->channels > SoundFold::kMaxChannels) {
    cmdPrintf("WARNING: %s: Ogg Vorbis of %d channels is not supported (at most %d)\n", what,
              first ? first->channels : 0, SoundFold::kMaxChannels);
    close();
    return false;
  }
  if (first->rate < kAudioMinFrequency || first->rate > kAudioMaxFrequency) {
    cmdPrintf("WARNING: %s: Ogg Vorbis at %ld Hz is not supported\n", what, first->rate);
    close();
    return false;
  }
  const int channels = first->channels;
  const long rate = first->rate;
  // Cue points come from the first link's comments.
  long long cueStart = -1, cueLength = 0;
  if (vorbis_comment* comment = ov_comment(vf, -1)) {
    for (int i = 0; i < comment->comments; ++i) {
      const char* text = comment->user_comments[i];
      if (text && comment->comment_lengths[i] >= 9 && std::strncmp(text, "CUEPOINT=", 9) == 0) {
        long long s = -1, l = 0;
        if (std::sscanf(text + 9, "%lld %lld", &s, &l) >= 1)
          cueStart = s, cueLength = l;
      }
    }
  }
  // Every link plays in the first one's format: links that differ would be read at its channels
  // and rate, so such a file is refused.
  int64_t total = 0;
  long linkNumber = 0;
  for (size_t p = 0; p < parts_.size(); ++p) {
    if (p > 0 && !openPart(p)) {
      // (Each part is one link of the walk.)
      cmdPrintf("WARNING: %s: link %ld of the chained Ogg cannot be decoded; the rest is not played\n", what,
                long(p) + 1);
      damaged = true;
      parts_.resize(p);
      break;
    }
    for (long link = 0; link < ov_streams(vf); ++link, ++linkNumber) {
      const vorbis_info* other = ov_info(vf, int(link));
      if (!other || other->channels != channels || other->rate != rate) {
        cmdPrintf(
            "WARNING: %s: chained Ogg links of different channels or rates (link %ld: %d channels, %ld Hz; "
            "link 1: %d channels, %ld Hz)\n",
            what, linkNumber + 1, other ? other->channels : 0, other ? other->rate : 0L, channels, rate);
        close();
        return false;
      }
    }
    const int64_t frames = partFrame(ov_pcm_total(vf, -1));
    parts_[p].firstFrame = total;
    parts_[p].frames = frames > 0 ? frames : 0;
    total = addFrames(total, parts_[p].frames);
  }
  if (cutLink >= 0 && !damaged)
    cmdPrintf("WARNING: %s: link %ld of the chained Ogg %s; the links before it play\n", what, cutLink,
              walk.linkEnded ? "holds no audio" : "is cut short before its audio");
  if ((part_ != 0 || !decoderOpen_) && !openPart(0)) {
    close();
    return false;
  }
  sourceChannels_ = channels;
  if (channels > 2)
    fold_.setPositions(kVorbisPositions[channels], channels);
  format_.formatTag = 1;
  format_.channels = uint16_t(channels > 2 ? 2 : channels);
  format_.samplesPerSec = uint32_t(rate);
  format_.bitsPerSample = 16;
  format_.blockAlign = uint16_t(format_.channels * 2);
  format_.avgBytesPerSec = uint32_t(rate) * format_.blockAlign;
  format_.extraSize = 0;
  const bool cueFits = cueLength >= 0 ? cueStart <= std::numeric_limits<int64_t>::max() - cueLength
                                      : cueStart >= std::numeric_limits<int64_t>::min() - cueLength;
  int64_t end = cueStart == -1 || !cueFits ? total : int64_t(cueStart + cueLength);
  if (end < 0 || end > total)
    end = total;
  // A damaged granule position may claim any length: the byte count stays representable.
  end = std::min(end, std::numeric_limits<int64_t>::max() / 8);
  dataStart_ = cueStart >= 1 && cueStart < total ? cueStart : 0;
  dataLength_ = end * format_.channels * 2;
  return true;
}

int SoundOggFile::readFolded(char* out, int bytes) {
  const int channels = sourceChannels_;
  int frames = bytes / 4;
  if (frames > 1024)
    frames = 1024;
  wide_.resize(size_t(frames) * size_t(channels));
  int section = 0;
  const long n = ov_read(static_cast<OggVorbis_File*>(decoder_), reinterpret_cast<char*>(wide_.data()),
                         frames * channels * 2, 0, 2, 1, &section);
  if (n <= 0)
    return int(n);
  const int got = int(n) / (channels * 2);
  for (int i = 0; i < got; ++i) {
    int64_t values[SoundFold::kMaxChannels];
    for (int c = 0; c < channels; ++c)
      values[c] = wide_[size_t(i) * size_t(channels) + size_t(c)];
    int16_t pair[2];
    fold_.frame(values, pair);
    std::memcpy(out + i * 4, pair, sizeof(pair));
  }
  return got * 4;
}

int SoundOggFile::read(void* buf, int bytes) {
  if (!decoderOpen_)
    return 0;
  // Whole frames: vorbisfile refuses a request for less than one.
  bytes -= bytes % format_.blockAlign;
  char* out = static_cast<char*>(buf);
  int got = 0;
  while (got < bytes && decoderOpen_) {
    // A lost first page is said as the read starts the link; a lost last page, as it ends it.
    const int64_t at = ov_pcm_tell(static_cast<OggVorbis_File*>(decoder_));
    for (const HeadPage& head : heads_)
      if (at == head.first && head.measure && head.measure->lostFirst && !saidLostFirst_) {
        cmdPrintf("vorbis error %d\n", -OV_HOLE);
        saidLostFirst_ = true;
      }
    int section = 0;
    const long n = sourceChannels_ > 2 ? readFolded(out + got, bytes - got)
                                       : ov_read(static_cast<OggVorbis_File*>(decoder_), out + got,
                                                 bytes - got, 0, 2, 1, &section);
    if (n < 0) {
      cmdPrintf("vorbis error %ld\n", -n);
      // A hole (a page lost or damaged) loses only its packets: the audio after it plays.
      if (n == OV_HOLE)
        continue;
      break;
    }
    if (n == 0) {
      if (!heads_.empty() && heads_.back().measure && heads_.back().measure->lostLast && !saidLostLast_) {
        cmdPrintf("vorbis error %d\n", -OV_HOLE);
        saidLostLast_ = true;
      }
      // The end of a part: the next one goes on from its start.
      if (part_ + 1 < parts_.size() && openPart(part_ + 1))
        continue;
      break;
    }
    got += dropStartFrames(out + got, int(n));
  }
  return got;
}

int SoundOggFile::seek(int64_t offset, int origin) {
  if (!decoderOpen_ || origin != 0 || parts_.empty())
    return -1;
  saidLostFirst_ = saidLostLast_ = false;
  size_t p = 0;
  while (p + 1 < parts_.size() && offset >= parts_[p + 1].firstFrame)
    ++p;
  // A part with nothing to play (its audio cut short) has no position vorbisfile can seek to:
  // it starts over.
  if (parts_[p].frames == 0 && offset == parts_[p].firstFrame)
    return openPart(p) ? 0 : -1;
  if (p != part_ && !openPart(p))
    return -1;
  OggVorbis_File* vf = static_cast<OggVorbis_File*>(decoder_);
  const int64_t target = decoderFrame(offset - parts_[p].firstFrame);
  size_t link = 0;
  while (link + 1 < heads_.size() && target >= heads_[link + 1].first)
    ++link;
  if (heads_.empty())
    return ov_pcm_seek(vf, target) == 0 ? 0 : -1;
  // vorbisfile's own seek, but where it loses audio or cannot find the page: a link's first frame
  // (a rewind) as the link starts when opened, a frame before the first page after the link's
  // headers, and one vorbisfile fails to reach are decoded from the link's start; one in a link
  // with holes, from the latest page before it that the walk found whole.
  const HeadPage& head = heads_[link];
  const int64_t into = target - head.first;
  const bool fromStart = into <= 0 || (head.offset >= 0 && into <= head.reach);
  if (!fromStart && !head.holes && ov_pcm_seek(vf, target) == 0)
    return 0;
  bool started = false;
  if (!fromStart && head.holes && head.measure) {
    const auto& starts = head.measure->starts;
    auto page =
        std::upper_bound(starts.begin(), starts.end(), into,
                         [](int64_t v, const std::pair<int64_t, int64_t>& s) { return v < s.second; });
    started = page != starts.begin() && ov_raw_seek(vf, (page - 1)->first - window_.begin) == 0 &&
              ov_pcm_tell(vf) >= head.first && ov_pcm_tell(vf) <= target;
  }
  if (!started && !startLink(link))
    return -1;
  while (ov_pcm_tell(vf) < target) {
    float** pcm = nullptr;
    int section = 0;
    const long n = ov_read_float(vf, &pcm, int(std::min<int64_t>(target - ov_pcm_tell(vf), 4096)), &section);
    if (n <= 0 && n != OV_HOLE)
      return -1;
  }
  return 0;
}

int64_t SoundOggFile::tell() {
  if (!decoderOpen_)
    return 0;
  // (A damaged granule position may put the decoder anywhere.)
  const int64_t decoded = partFrame(ov_pcm_tell(static_cast<OggVorbis_File*>(decoder_)));
  const int64_t frame = std::min(addFrames(parts_[part_].firstFrame, std::max<int64_t>(decoded, 0)),
                                 std::numeric_limits<int64_t>::max() / 8);
  return frame * format_.channels * (format_.bitsPerSample / 8);
}

bool SoundOggFile::close() {
  closeDecoder();
  parts_.clear();
  part_ = 0;
  window_ = Window();
  heads_.clear();
  measured_.clear();
  std::vector<GranulePatch>().swap(patches_);
  std::vector<Blank>().swap(blanks_);
  sourceChannels_ = 0;
  fold_ = SoundFold();
  std::vector<int16_t>().swap(wide_);
  source_.close();
  reset();
  return true;
}

SoundStream* SoundOggFile::clone() {
  return cloneInto(new SoundOggFile, &source_);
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
