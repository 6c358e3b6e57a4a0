// The Ogg Vorbis reader (see soundogg.h). Sections: vorbisfile's window onto the source; the walk
// over the file's pages and each link's scan; a link's measure (its granule positions, trims and
// seek pages); opening, reading and seeking over the links.
#include "sound/soundogg.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "lib/interface/cmdsystem.h"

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

namespace {

using Blank = SoundOggFile::Blank;
using GranulePatch = SoundOggFile::GranulePatch;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Frame counts of damaged files may be anything: sums of them (never negative) stop at the largest.
int64_t addFrames(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// a - b, false where it does not fit in 64 bits.
bool difference(int64_t a, int64_t b, int64_t* out) {
  return !__builtin_sub_overflow(a, b, out);
}

// ---- vorbisfile's window onto the source ----

// Writes the patched granule positions and checksums into bytes read from the source at `at`.
void applyGranulePatches(const std::vector<GranulePatch>& patches, int64_t at, uint8_t* bytes,
                         int64_t count) {
  // A patch covers bytes 6-25 of its page: the granule (6-13) and the checksum (22-25).
  auto p = std::lower_bound(patches.begin(), patches.end(), at - 25,
                            [](const GranulePatch& patch, int64_t v) { return patch.at < v; });
  for (; p != patches.end() && p->at + 6 < at + count; ++p) {
    for (int i = 0; i < 8; ++i)
      if (p->at + 6 + i >= at && p->at + 6 + i < at + count)
        bytes[p->at + 6 + i - at] = p->granule[i];
    for (int i = 0; i < 4; ++i)
      if (p->at + 22 + i >= at && p->at + 22 + i < at + count)
        bytes[p->at + 22 + i - at] = p->crc[i];
  }
}

// Clears the bytes read from the source at `at` that lie in blanks (sorted and apart): only the
// runs the read touches are looked at.
void applyBlanks(const std::vector<Blank>& blanks, int64_t at, uint8_t* bytes, int64_t count) {
  auto b = std::upper_bound(blanks.begin(), blanks.end(), at,
                            [](int64_t v, const Blank& blank) { return v < blank.end; });
  for (; b != blanks.end() && b->begin < at + count; ++b) {
    const int64_t from = std::max(b->begin, at), to = std::min(b->end, at + count);
    std::memset(bytes + (from - at), 0, size_t(to - from));
  }
}

// Whether a blank lies inside [begin, end).
bool blankWithin(const std::vector<Blank>& blanks, int64_t begin, int64_t end) {
  auto b = std::upper_bound(blanks.begin(), blanks.end(), begin,
                            [](int64_t v, const Blank& blank) { return v < blank.end; });
  return b != blanks.end() && b->begin < end;
}

size_t windowRead(void* buf, size_t size, size_t count, void* opaque) {
  SoundOggFile::Window* w = static_cast<SoundOggFile::Window*>(opaque);
  if (size == 0 || count > size_t(0x7fffffff) / size)
    return 0;
  int64_t want = int64_t(size * count);
  const int64_t left = w->length() - w->position;
  if (want > left)
    want = left;
  if (want <= 0)
    return 0;
  if (!w->held.empty()) {
    std::memcpy(buf, w->held.data() + w->position, size_t(want));
    w->position += want;
    return size_t(want) / size;
  }
  // At most two pieces of the source: before the skip and after it.
  uint8_t* out = static_cast<uint8_t*>(buf);
  int64_t got = 0;
  while (got < want) {
    const int64_t at = w->sourceAt(w->position);
    const int64_t piece = std::min(want - got, (at < w->skipFrom ? w->skipFrom : w->end) - at);
    if (w->source->tell() != at && w->source->seek(at, 0) != 0)
      break;
    const int n = w->source->read(out + got, int(piece));
    if (n <= 0)
      break;
    applyGranulePatches(*w->patches, at, out + got, n);
    applyBlanks(*w->blanks, at, out + got, n);
    w->position += n;
    got += n;
    if (n < piece)
      break;
  }
  return size_t(got) / size;
}

int windowSeek(void* opaque, ogg_int64_t offset, int origin) {
  SoundOggFile::Window* w = static_cast<SoundOggFile::Window*>(opaque);
  const int64_t length = w->length();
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

// The codec of a stream's first packet.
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

// ---- the walk ----

// One link's Vorbis stream as the decoder reads it, fed the link's pages as the walk finds them:
// the pages libogg gives (one whose checksum fails is not there for it), and the frames libvorbis
// decodes from their packets: none for the first, then half of each block and half of the one
// before it. The stream is the first of the streams the link starts with whose first packet is a
// Vorbis identification header, as vorbisfile takes it.
struct SoundOggFile::LinkScan {
  struct Page {
    int64_t at = 0;             // the page's first byte in the source
    int64_t bytes = 0;          // its length
    uint32_t crc = 0;           // its checksum (libogg found it right)
    int64_t granule = -1;       // as the file gives it
    int64_t frames = 0;         // libvorbis's frames of the link up to the last packet the page ends
    int64_t startFrames = -1;   // and up to the first packet that begins on it (-1: none ends on it)
    int64_t lastPacket = 0;     // the frames that packet adds
    bool audio = false;         // the page ends a packet after the three headers
    bool afterHeaders = false;  // it starts after them
    bool setup = false;         // the setup header ends on it
    bool eos = false;
    bool endTrimmable = false;  // its last packet ends the stream where libvorbis knows its position
    bool hole = false;          // packets before its own, or among them, are lost
    bool decodes = true;        // libvorbis decodes every packet it ends
  };

  LinkScan() {
    ogg_stream_init(&stream, 0);
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~LinkScan() {
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_stream_clear(&stream);
  }
  LinkScan(const LinkScan&) = delete;
  LinkScan& operator=(const LinkScan&) = delete;

  // The headers set up a decoder.
  bool decodes() const { return headers >= 3 && !refused; }
  void page(ogg_page* og, int64_t at, long bytes);

  std::vector<Page> pages;
  bool holes = false;
  int64_t undecodable = 0;             // audio packets libvorbis cannot decode
  int64_t serial = -1;                 // the Vorbis stream, once found
  bool looking = true;                 // among the pages that start streams
  const char* codec = nullptr;         // of the first stream it starts with other than Skeleton, or Skeleton
  int64_t skipFrom = -1, skipTo = -1;  // other streams' first pages behind the Vorbis stream's

 private:
  ogg_stream_state stream;
  vorbis_info info;
  vorbis_comment comment;
  int headers = 0;
  bool refused = false;
  long previous = -1;  // the block of the last packet libvorbis decoded
  int64_t frames = 0;
  // libvorbis loses its position at a gap in the packets (a lost page, a packet it cannot decode)
  // until a packet carries a granule position again.
  bool placed = true;
  bool lost = false;  // packets lost since the last page
};

void SoundOggFile::LinkScan::page(ogg_page* og, int64_t at, long bytes) {
  if (refused)
    return;
  if (serial < 0) {
    // vorbisfile looks among the pages that start streams only.
    if (!looking || !ogg_page_bos(og)) {
      looking = false;
      return;
    }
    ogg_stream_reset_serialno(&stream, ogg_page_serialno(og));
    ogg_stream_pagein(&stream, og);
    ogg_packet op;
    const bool got = ogg_stream_packetout(&stream, &op) > 0;
    const bool vorbis = got && vorbis_synthesis_idheader(&op);
    if (got && !vorbis && (!codec || std::strcmp(codec, "Skeleton") == 0))
      codec = oggCodecOf(op.packet, op.bytes);
    ogg_stream_reset(&stream);
    if (!vorbis)
      return;
    serial = uint32_t(ogg_page_serialno(og));
  }
  // (Every page that starts a stream comes before the link's other pages: one behind them starts
  // a link of its own.) Other streams' first pages behind the Vorbis stream's are left out of
  // the link's window, with any bytes among them.
  if (uint32_t(ogg_page_serialno(og)) != uint32_t(serial)) {
    if (ogg_page_bos(og)) {
      if (skipTo < 0)
        skipFrom = pages.front().at + pages.front().bytes;
      skipTo = at + bytes;
    }
    return;
  }
  Page page;
  page.at = at;
  page.bytes = bytes;
  page.crc = le32(og->header + 22);
  page.granule = ogg_page_granulepos(og);
  page.afterHeaders = headers >= 3;
  page.eos = ogg_page_eos(og) != 0;
  // A fresh decoder started on the page (a seek) drops the packet a continued page ends.
  const int firstBegun = ogg_page_continued(og) ? 1 : 0;
  int completed = 0;
  ogg_stream_pagein(&stream, og);
  ogg_packet op;
  for (int r; (r = ogg_stream_packetout(&stream, &op)) != 0;) {
    if (r < 0 && headers < 3) {
      refused = true;  // vorbisfile takes no headers with a gap among them
      break;
    }
    if (r < 0) {
      placed = false;
      lost = true;
      holes = true;
      continue;
    }
    const bool begunHere = completed++ == firstBegun;
    if (headers < 3) {
      if (vorbis_synthesis_headerin(&info, &comment, &op) != 0) {
        refused = true;
        break;
      }
      page.setup = ++headers == 3;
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
      // libvorbis skips the packet: the next one laps onto the one before it.
      placed = false;
      page.decodes = false;
      ++undecodable;
      page.lastPacket = 0;
      page.endTrimmable = false;
      holes = true;
      continue;
    }
    page.lastPacket = previous >= 0 ? (previous + block) >> 2 : 0;
    frames += page.lastPacket;
    previous = block;
    if (begunHere)
      page.startFrames = frames;
    page.endTrimmable = placed && op.e_o_s;
    placed = placed || op.granulepos != -1;
  }
  page.frames = frames;
  page.hole = lost;
  lost = false;
  pages.push_back(page);
}

struct SoundOggFile::WalkFlags {
  bool ended = false;         // no byte outside a page, but where the file ends inside one
  bool audioReached = false;  // a whole page with a positive granule position came before any junk
  bool linkEnded = false;     // every stream of the last link came to its last page, and the file ends
};

// A link of the file as the walk finds it, and what its measure makes of it.
struct SoundOggFile::WalkLink {
  struct Stream {
    bool ended = false;  // its last page came
    long pageno = 0;     // of its latest page
  };
  struct Page {
    int64_t at, bytes;
  };
  bool audio = false;      // a whole page of it has a positive granule position
  bool tentative = false;  // see walk()
  // It starts with a page that starts no stream, so vorbisfile can find no stream in it. A run of
  // such links is kept as one: `count` links, of which only the latest one's streams are known.
  bool lost = false;
  long count = 1;
  std::vector<Page> pages;  // a tentative link's pages of the Vorbis stream of the link before it
  std::unique_ptr<LinkScan> scan;
  // Once measured:
  bool decodes = false;
  bool vorbis = false;
  const char* codec = nullptr;
  int64_t undecodable = 0;
  Part part;

  // Found by serial on every page: a link may hold any number of streams.
  Stream* find(uint32_t serial) {
    auto it = streams_.find(serial);
    return it == streams_.end() ? nullptr : &it->second;
  }
  bool live(uint32_t serial) {
    const Stream* s = find(serial);
    return s && !s->ended;
  }
  bool anyLive() const { return live_ > 0; }
  Stream* add(uint32_t serial, long pageno) {
    ++live_;
    return &(streams_[serial] = {false, pageno});
  }
  void end(Stream* s) {
    if (!s->ended)
      --live_;
    s->ended = true;
  }
  // The streams of a tentative link that turned out to be this link's own.
  void take(const WalkLink& other) {
    for (const auto& [serial, s] : other.streams_)
      if (streams_.emplace(serial, s).second && !s.ended)
        ++live_;
  }
  // A lost link follows in the run: the streams so far are forgotten.
  void forget() {
    streams_.clear();
    live_ = 0;
  }

 private:
  std::unordered_map<uint32_t, Stream> streams_;
  int64_t live_ = 0;  // streams whose last page has not come
};

// One pass over the file, as libogg finds its pages. A page that starts a stream after one that
// does not starts a link, as does one that repeats a serial number of the streams the link started
// with. So does a page of a stream the link does not hold (whose first page is lost), or of one
// that ended and starts over: damage in one link then never joins its pages to another. Where the
// link still has streams going, such a page may instead be of one of them whose first page is lost:
// the new link is tentative, and its streams join the link before it if a page of that link's
// streams follows. Its pages do not: those of the link's Vorbis stream (which had ended) become
// blanks, since the link's window may now reach past them. Links that follow one another and
// start with no stream's first page (pages of streams never started: damage, or a crafted file)
// are kept as one run, whose streams are those of its latest link: they cost what one link does,
// however many pages they hold.
void SoundOggFile::walk(WalkFlags* flags, std::vector<WalkLink>* links) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  int64_t fed = 0;   // the next byte for the sync
  int64_t next = 0;  // the byte the sync has come to
  bool damaged = false, previousStarts = false;
  size_t measured = 0;  // links before this one are measured (a tentative link waits for the next)
  auto measureAll = [&] {
    for (; measured < links->size(); ++measured) {
      WalkLink& link = (*links)[measured];
      std::vector<WalkLink::Page>().swap(link.pages);
      if (link.scan) {
        link.vorbis = link.scan->serial >= 0;
        link.codec = link.scan->codec;
        link.undecodable = link.scan->undecodable;
        link.decodes = measureLink(*link.scan, &link.part);
        link.scan.reset();
      }
    }
  };
  // A link that starts for certain ends every link before it. Only a link that starts with a page
  // that starts a stream is scanned: vorbisfile finds no Vorbis stream in any other.
  auto startLink = [&](bool tentative, bool bos, bool joinsRun = true) {
    if (!tentative)
      measureAll();
    if (!bos && joinsRun && !links->empty() && links->back().lost) {
      WalkLink& run = links->back();
      ++run.count;
      run.forget();
      run.tentative = run.tentative && tentative;
      return;
    }
    links->emplace_back();
    links->back().tentative = tentative;
    links->back().lost = !bos;
    if (bos)
      links->back().scan = std::make_unique<LinkScan>();
  };
  auto addBlank = [&](int64_t begin, int64_t end) {
    if (!blanks_.empty() && blanks_.back().end == begin)
      blanks_.back().end = end;
    else
      blanks_.push_back({begin, end});
    damaged = true;
  };
  // The pages a tentative link holds of the Vorbis stream of the link before it become blanks among
  // those found since it began: one merge of the two ordered lists, so a link of many pages and
  // holes costs their number.
  auto blankPages = [&](const WalkLink& link) {
    std::vector<Blank> added;
    for (const WalkLink::Page& page : link.pages)
      added.push_back({page.at, page.at + page.bytes});
    if (added.empty())
      return;
    auto from = std::lower_bound(blanks_.begin(), blanks_.end(), added.front().begin,
                                 [](const Blank& blank, int64_t v) { return blank.begin < v; });
    const std::vector<Blank> later(from, blanks_.end());
    blanks_.erase(from, blanks_.end());
    auto append = [&](const Blank& b) {
      if (!blanks_.empty() && blanks_.back().end == b.begin)
        blanks_.back().end = b.end;
      else
        blanks_.push_back(b);
    };
    size_t i = 0, j = 0;
    while (i < later.size() || j < added.size()) {
      const bool takeLater = j == added.size() || (i < later.size() && later[i].begin < added[j].begin);
      append(takeLater ? later[i++] : added[j++]);
    }
  };
  // A capture pattern at the end of the file whose page would run past it: a page the file cuts
  // short, unless a page follows (it may hide pages behind it: the search goes on after it).
  int64_t cut = -1;
  size_t blanksBeforeCut = 0;
  bool damagedBeforeCut = false;
  if (source_.seek(0, 0) != 0)
    fed = source_.size;
  for (;;) {
    ogg_page og;
    const long n = ogg_sync_pageseek(&sync, &og);
    if (n == 0) {
      const int want = int(std::min<int64_t>(source_.size - fed, 65536));
      char* buf = want > 0 ? ogg_sync_buffer(&sync, want) : nullptr;
      const int got = buf ? source_.read(buf, want) : 0;
      if (got > 0) {
        ogg_sync_wrote(&sync, got);
        fed += got;
        continue;
      }
      const long left = sync.fill - sync.returned;
      const uint8_t* rest = sync.data + sync.returned;
      if (left > 0 && std::memcmp(rest, "OggS", size_t(std::min<long>(left, 4))) != 0) {
        addBlank(next, next + left);  // junk shorter than a page header
        break;
      }
      if (left <= 0)
        break;
      if (cut < 0) {
        cut = next;
        blanksBeforeCut = blanks_.size();
        damagedBeforeCut = damaged;
      }
      // On from the next capture, as libogg goes on after a page whose checksum fails.
      const void* o = left > 1 ? std::memchr(rest + 1, 'O', size_t(left - 1)) : nullptr;
      const long skip = o ? long(static_cast<const uint8_t*>(o) - rest) : left;
      sync.returned += int(skip);
      sync.headerbytes = 0;
      sync.bodybytes = 0;
      addBlank(next, next + skip);
      next += skip;
      continue;
    }
    const int64_t at = next;
    next += n < 0 ? -int64_t(n) : int64_t(n);
    if (n < 0) {
      addBlank(at, next);
      continue;
    }
    cut = -1;  // the capture at the end was junk
    const bool bos = ogg_page_bos(&og) != 0;
    const uint32_t serial = uint32_t(ogg_page_serialno(&og));
    const long pageno = ogg_page_pageno(&og);
    WalkLink* link = links->empty() ? nullptr : &links->back();
    if (!link) {
      startLink(false, bos);
    } else if (bos) {
      // (While they run, the link's streams are those they start.)
      if (!previousStarts || link->find(serial))
        startLink(false, bos);
    } else if (WalkLink::Stream* s = link->find(serial)) {
      if (s->ended && pageno <= s->pageno)
        startLink(false, bos);
    } else if (link->tentative && (*links)[links->size() - 2].live(serial)) {
      // The link before goes on: the tentative one was a stream of it whose first page is lost.
      // (A tentative link and the one before it are not measured yet; the one before is never
      // tentative, as a tentative link is lost and a lost link joins the run before it.)
      WalkLink& before = (*links)[links->size() - 2];
      before.take(*link);
      blankPages(*link);
      links->pop_back();
    } else {
      startLink(link->anyLive(), bos);
    }
    link = &links->back();
    WalkLink::Stream* stream = link->find(serial);
    if (!stream)
      stream = link->add(serial, pageno);
    stream->pageno = pageno;
    if (ogg_page_eos(&og))
      link->end(stream);
    if (ogg_page_granulepos(&og) > 0) {
      link->audio = true;
      flags->audioReached = flags->audioReached || !damaged;
    }
    if (link->scan)
      link->scan->page(&og, at, n);
    if (link->tentative) {
      const WalkLink& before = (*links)[links->size() - 2];
      if (before.scan && before.scan->serial >= 0 && serial == uint32_t(before.scan->serial))
        link->pages.push_back({at, n});
    }
    previousStarts = bos;
  }
  if (cut >= 0) {
    // The file ends inside a page: its bytes are no junk.
    blanks_.resize(blanksBeforeCut);
    if (!blanks_.empty() && blanks_.back().end > cut)
      blanks_.back().end = cut;
    damaged = damagedBeforeCut;
    // A page that starts a stream after one that does not starts a link, though the file cuts it
    // short; so does a page that follows the end of every stream, cut before its flags.
    uint8_t h[18] = {};
    const int got =
        source_.seek(cut, 0) == 0 ? source_.read(h, int(std::min<int64_t>(18, source_.size - cut))) : 0;
    const bool starts = got >= 6 && (h[5] & 2);
    WalkLink* link = links->empty() ? nullptr : &links->back();
    const bool repeated = starts && link && got >= 18 && link->find(le32(h + 14));
    if ((got < 6 && link && !link->anyLive()) || (starts && !previousStarts) || repeated)
      startLink(false, starts, false);  // (said as a link cut short, as it may be)
  }
  measureAll();
  flags->ended = !damaged;
  flags->linkEnded = cut < 0 && !links->empty() && !links->back().anyLive();
  ogg_sync_clear(&sync);
}

// ---- a link's measure ----

bool SoundOggFile::measureLink(const LinkScan& scan, Part* part) {
  const std::vector<LinkScan::Page>& pages = scan.pages;
  if (!scan.decodes() || pages.empty())
    return false;
  part->head = pages.front().at;
  part->end = pages.back().at + pages.back().bytes;
  // (Other streams' first pages behind the stream's only page are past the window's end.)
  if (std::min(scan.skipTo, part->end) > scan.skipFrom)
    part->skipFrom = scan.skipFrom, part->skipTo = std::min(scan.skipTo, part->end);
  part->holes = scan.holes;
  part->lostLast = !pages.back().eos;
  // Every start of the link decodes from its first page: the identification header ends
  // vorbisfile's scan for a position there, at 0, before it meets an audio packet. (vorbisfile's
  // own start, at the page after the headers, drops a packet it can decode from the front of the
  // page for each one it cannot, and the packets of a last page that it reads first.) A first page
  // that also ends audio packets (every header and the first packets on one page) is positioned
  // as every audio page is, below: 0 there would have libvorbis take its last packet's frames for
  // a start trim.
  if (pages.front().granule != 0 && !pages.front().audio)
    patchGranule(pages.front().at, pages.front().bytes, pages.front().crc, pages.front().granule, 0);
  // The pages that end audio packets.
  std::vector<size_t> audio;
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i].audio)
      audio.push_back(i);
  size_t setup = 0;
  while (setup < pages.size() && !pages[setup].setup)
    ++setup;
  part->reach = std::numeric_limits<int64_t>::max();  // until a later page ends a packet
  if (audio.empty()) {
    // Headers alone: the link's length comes from its last page.
    if (pages.size() > 1 && pages.back().granule > 0)
      patchGranule(pages.back().at, pages.back().bytes, pages.back().crc, pages.back().granule, 0);
    return true;
  }
  // Where a page's granule position places the link: its offset from the frames the packets
  // decode to up to the page (negative for a start trim). None for a page without a position, or
  // one too far from its frames for 64 bits.
  auto offsetOf = [](const LinkScan::Page& page, int64_t* offset) {
    return page.granule != -1 && difference(page.granule, page.frames, offset);
  };
  const LinkScan::Page& first = pages[audio.front()];
  const LinkScan::Page& last = pages[audio.back()];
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
  part->trim = offset < 0 && offset > endTrim - frames ? -offset : 0;
  // Every page that ends an audio packet counts the frames up to its last; a later last page
  // (the start of a packet the file cuts short) the link's; a page that ends none, none.
  bool spans = false;  // a packet runs over more than two pages
  for (size_t i = pages.front().audio ? 0 : 1; i < pages.size(); ++i) {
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
    // first of them that ends a packet. (Where the first page ends the headers, vorbisfile has
    // read the page behind it too, looking for more first pages, and its audio starts after that.)
    if (i > std::max<size_t>(setup, 1) && granule != -1 && part->reach == std::numeric_limits<int64_t>::max())
      part->reach = granule;
    spans = spans || (i > setup && granule == -1);
  }
  // vorbisfile's seek reads back a page at a time to the start of a packet, searches through any
  // junk it lands in, and takes a hole behind the page it lands on for the end of the stream.
  part->clean = !part->holes && !spans && !blankWithin(blanks_, part->head, part->end);
  // Where a seek may decode from otherwise: a page whose packets and its neighbours' are all there,
  // from the frame its first packet ends (a decoder started on a page gives no frames for it). Not
  // a page that ends its stream: vorbisfile started there drops its packets. Where damage leaves no
  // such page among the last few, a page on which a packet begins and ends, and whose packets all
  // decode, serves: its decode from that packet on is the same whatever was lost before it. (Else
  // a seek in a link where every third page is lost decodes from the link's start.)
  constexpr size_t kNearby = 4;
  size_t whole = 0;  // the latest page with whole neighbours, and 1 past it
  for (size_t i = setup + 2; i + 1 < pages.size(); ++i) {
    if (!pages[i].audio || pages[i].startFrames < 0 || !pages[i].decodes || pages[i].eos)
      continue;
    const bool neighbours = pages[i - 1].audio && !pages[i - 1].hole && !pages[i].hole &&
                            !pages[i + 1].hole && pages[i + 1].decodes;
    if (neighbours)
      whole = i + 1;
    if (neighbours || whole == 0 || i >= whole - 1 + kNearby)
      part->starts.push_back({pages[i].at, pages[i].startFrames});
  }
  return true;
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

// ---- opening ----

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

bool SoundOggFile::openPart(size_t index, bool place) {
  closeDecoder();
  if (index >= parts_.size())
    return false;
  const Part& part = parts_[index];
  window_.source = &source_;
  window_.begin = part.head;
  window_.end = part.end;
  window_.skipFrom = part.skipFrom;
  window_.skipTo = part.skipTo;
  window_.patches = &patches_;
  window_.blanks = &blanks_;
  window_.held.clear();
  window_.position = 0;
  if (window_.length() <= Window::kMostHeld) {
    std::vector<uint8_t> bytes(size_t(window_.length()));
    size_t got = 0;
    for (size_t n = 1; got < bytes.size() && n > 0; got += n)
      n = windowRead(bytes.data() + got, 1, bytes.size() - got, &window_);
    if (got == bytes.size())
      window_.held.swap(bytes);  // else read as vorbisfile asks
  }
  if (!openDecoder())
    return false;
  part_ = index;
  saidLostLast_ = false;
  // (The window holds one link: its end is the last page of the link's Vorbis stream.)
  if (ov_streams(static_cast<OggVorbis_File*>(decoder_)) != 1 || (place && !startLink())) {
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

bool SoundOggFile::startLink() {
  return ov_raw_seek(static_cast<OggVorbis_File*>(decoder_), 0) == 0;  // (the window begins at the head)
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
  WalkFlags flags;
  std::vector<WalkLink> links;
  walk(&flags, &links);
  // Links are numbered as the file holds them: a run of lost links counts each.
  long linkCount = 0;
  for (const WalkLink& link : links)
    linkCount += link.count;
  const bool chain = linkCount > 1;
  // A last link that the file cuts short before its audio, or that holds none, is left out (the
  // links before it play): a link of headers alone has nothing to play.
  const long cutLink =
      flags.ended && chain && !links.back().audio && links.back().count == 1 ? linkCount : -1;
  // Every link that decodes plays; one that does not is left out, and the links around it play.
  // The first link that plays gives the format, and every link plays in it: links that differ
  // would be read at its channels and rate, so such a file is refused.
  OggVorbis_File* vf = static_cast<OggVorbis_File*>(decoder_);
  int channels = 0;
  long rate = 0;
  long formatLink = 0;  // the link that gave them
  long long cueStart = -1, cueLength = 0;
  int64_t total = 0;
  // What the warnings will say of the links left out or damaged, once the file plays.
  struct Note {
    long link;
    const char* what;  // "damaged", "lost", a codec, or "packets"
    int64_t packets;
    long lastLink;  // of a run of lost links
  };
  std::vector<Note> notes;
  long number = 0;
  for (WalkLink& link : links) {
    number += link.count;
    if (link.count > 1) {
      notes.push_back({number - link.count + 1, "lost", 0, number});
      continue;
    }
    if (number == cutLink)
      continue;
    bool plays = false;
    if (link.decodes) {
      parts_.push_back(std::move(link.part));
      plays = openPart(parts_.size() - 1, false);
      if (!plays)
        parts_.pop_back();
    }
    if (!plays) {
      notes.push_back({number, link.vorbis ? "damaged" : link.codec ? link.codec : "lost", 0, number});
      continue;
    }
    const vorbis_info* info = ov_info(vf, -1);
    if (parts_.size() == 1) {
      if (!info || info->channels < 1 || info->channels > SoundFold::kMaxChannels) {
        cmdPrintf("WARNING: %s: Ogg Vorbis of %d channels is not supported (at most %d)\n", what,
                  info ? info->channels : 0, SoundFold::kMaxChannels);
        close();
        return false;
      }
      if (info->rate < kAudioMinFrequency || info->rate > kAudioMaxFrequency) {
        cmdPrintf("WARNING: %s: Ogg Vorbis at %ld Hz is not supported\n", what, info->rate);
        close();
        return false;
      }
      channels = info->channels;
      rate = info->rate;
      formatLink = number;
      // Cue points come from the first link's comments.
      if (vorbis_comment* comment = ov_comment(vf, -1)) {
        for (int c = 0; c < comment->comments; ++c) {
          const char* text = comment->user_comments[c];
          if (text && comment->comment_lengths[c] >= 9 && std::strncmp(text, "CUEPOINT=", 9) == 0) {
            long long s = -1, l = 0;
            if (std::sscanf(text + 9, "%lld %lld", &s, &l) >= 1)
              cueStart = s, cueLength = l;
          }
        }
      }
    } else if (!info || info->channels != channels || info->rate != rate) {
      cmdPrintf(
          "WARNING: %s: chained Ogg links of different channels or rates (link %ld: %d channels, %ld Hz; "
          "link %ld: %d channels, %ld Hz)\n",
          what, number, info ? info->channels : 0, info ? info->rate : 0L, formatLink, channels, rate);
      close();
      return false;
    }
    // libvorbis skips a packet it cannot decode, and the link plays the rest.
    if (link.undecodable > 0)
      notes.push_back({number, "packets", link.undecodable, number});
    Part& part = parts_.back();
    // (A damaged granule position may put the decoder anywhere.)
    const int64_t decoded = std::max<int64_t>(ov_pcm_total(vf, -1), 0);
    part.frames = decoded - std::min(part.trim, decoded);
    part.firstFrame = total;
    total = addFrames(total, part.frames);
  }
  if (parts_.empty()) {
    reportRefusal(what, flags.ended, flags.audioReached);
    close();
    return false;
  }
  for (const Note& note : notes) {
    if (std::strcmp(note.what, "packets") == 0 && !chain)
      cmdPrintf("WARNING: %s: %lld of its packets cannot be decoded; the rest plays\n", what,
                (long long)note.packets);
    else if (std::strcmp(note.what, "packets") == 0)
      cmdPrintf(
          "WARNING: %s: link %ld of the chained Ogg: %lld of its packets cannot be decoded; the rest of "
          "it plays\n",
          what, note.link, (long long)note.packets);
    else if (std::strcmp(note.what, "damaged") == 0)
      cmdPrintf("WARNING: %s: link %ld of the chained Ogg has damaged headers; it is not played\n", what,
                note.link);
    else if (std::strcmp(note.what, "lost") == 0 && note.lastLink > note.link)
      cmdPrintf(
          "WARNING: %s: links %ld to %ld of the chained Ogg have lost their headers; they are not played\n",
          what, note.link, note.lastLink);
    else if (std::strcmp(note.what, "lost") == 0)
      cmdPrintf("WARNING: %s: link %ld of the chained Ogg has lost its headers; it is not played\n", what,
                note.link);
    else
      cmdPrintf("WARNING: %s: link %ld of the chained Ogg is not Vorbis (%s); it is not played\n", what,
                note.link, note.what);
  }
  if (cutLink >= 0)
    cmdPrintf("WARNING: %s: link %ld of the chained Ogg %s; the links before it play\n", what, cutLink,
              flags.linkEnded ? "holds no audio" : "is cut short before its audio");
  if (!(part_ == 0 && decoderOpen_ ? startLink() : openPart(0))) {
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

// ---- reading and seeking ----

int SoundOggFile::dropStartFrames(char* block, int bytes) {
  // ov_read delivers the frames of one link at a time; the link's start trim comes first.
  const int64_t trim = parts_[part_].trim;
  if (trim == 0)
    return bytes;
  const int frameBytes = sourceChannels_ > 2 ? 4 : sourceChannels_ * 2;
  const int64_t frames = bytes / frameBytes;
  const int64_t from = ov_pcm_tell(static_cast<OggVorbis_File*>(decoder_)) - frames;
  const int64_t drop = std::clamp<int64_t>(trim - from, 0, frames);
  if (drop == 0)
    return bytes;
  std::memmove(block, block + drop * frameBytes, size_t((frames - drop) * frameBytes));
  return int((frames - drop) * frameBytes);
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
      sayLostLast();
      // The end of a link: the next one goes on from its start.
      if (part_ + 1 < parts_.size() && openPart(part_ + 1))
        continue;
      break;
    }
    got += dropStartFrames(out + got, int(n));
    // A read that stops at the link's last frame (a sample loaded whole) never sees the end.
    OggVorbis_File* vf = static_cast<OggVorbis_File*>(decoder_);
    if (parts_[part_].lostLast && ov_pcm_tell(vf) >= ov_pcm_total(vf, -1))
      sayLostLast();
  }
  return got;
}

void SoundOggFile::sayLostLast() {
  // A lost last page leaves no hole for vorbisfile to find: the reader says it as the link ends.
  if (parts_[part_].lostLast && !saidLostLast_) {
    cmdPrintf("vorbis error %d\n", -OV_HOLE);
    saidLostLast_ = true;
  }
}

int SoundOggFile::seek(int64_t offset, int origin) {
  if (!decoderOpen_ || origin != 0 || parts_.empty())
    return -1;
  size_t p = 0;
  while (p + 1 < parts_.size() && offset >= parts_[p + 1].firstFrame)
    ++p;
  // A link with nothing to play has no position vorbisfile can seek to: it starts over.
  if (parts_[p].frames == 0 && offset == parts_[p].firstFrame)
    return openPart(p) ? 0 : -1;
  if (p != part_ && !openPart(p))
    return -1;
  saidLostLast_ = false;
  const Part& part = parts_[p];
  OggVorbis_File* vf = static_cast<OggVorbis_File*>(decoder_);
  const int64_t target = addFrames(std::max<int64_t>(offset - part.firstFrame, 0), part.trim);
  // vorbisfile's own seek, but where it may not run (see Part::clean) or fails: from the latest
  // page the walk found whole whose decode starts at or before the frame. A frame before the first
  // page after the link's headers that ends a packet decodes from the link's start.
  bool placed = false;
  if (target > part.reach) {
    if (part.clean && ov_pcm_seek(vf, target) == 0)
      return 0;
    auto page =
        std::upper_bound(part.starts.begin(), part.starts.end(), target,
                         [](int64_t v, const std::pair<int64_t, int64_t>& s) { return v < s.second; });
    for (int tries = 0; !placed && page != part.starts.begin() && tries < 3; ++tries) {
      --page;
      placed = ov_raw_seek(vf, window_.windowAt(page->first)) == 0 && ov_pcm_tell(vf) >= 0 &&
               ov_pcm_tell(vf) <= target;
    }
  }
  if (!placed && !startLink())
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
  const int64_t decoded = std::max<int64_t>(ov_pcm_tell(static_cast<OggVorbis_File*>(decoder_)), 0);
  const int64_t frame =
      std::min(addFrames(parts_[part_].firstFrame, decoded - std::min(parts_[part_].trim, decoded)),
               std::numeric_limits<int64_t>::max() / 8);
  return frame * format_.channels * (format_.bitsPerSample / 8);
}

bool SoundOggFile::close() {
  closeDecoder();
  std::vector<Part>().swap(parts_);
  part_ = 0;
  window_ = Window();  // (its held bytes go too)
  std::vector<GranulePatch>().swap(patches_);
  std::vector<Blank>().swap(blanks_);
  saidLostLast_ = false;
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
