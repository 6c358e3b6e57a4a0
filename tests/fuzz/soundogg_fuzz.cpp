// Fuzzes the OGG sound reader through the stream factory and its file source: what it delivers
// holds still through rewinds, seeks and clones, it is as long as it says, and it is what the
// packets decode to: each link a run of its packets' frames, decoded here with libogg and
// libvorbis alone, that starts no later than the link's first audio page allows (a start trim) and
// ends no earlier than its last packet allows (an end trim), every link played. A file whose links
// decode opens; the bytes an open and a read take from the file grow no faster than the file, and
// the other streams' pages and stray pages an input asks for are read once.
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tests/fuzz/soundfuzz.h"

namespace {

// One link as its packets decode.
struct DecodedLink {
  int channels = 0;  // in the file
  long rate = 0;
  std::vector<int16_t> frames;   // interleaved, folded to stereo past two channels
  int64_t count = 0;             // frames
  int64_t firstPageFrames = -1;  // up to the last packet the first audio page ends
  int64_t firstGranule = -1;     // that page's granule position
  int64_t lastPacket = 0;        // frames the last packet added
  // A reader may drop the frames the first audio page decodes to beyond its granule position.
  int64_t mostStartTrim() const {
    if (firstPageFrames < 0 || firstGranule == -1 || firstGranule >= firstPageFrames)
      return 0;
    int64_t trim = 0;
    if (__builtin_sub_overflow(firstPageFrames, firstGranule, &trim) || trim > count)
      return count;
    return trim;
  }
};

// A sample as vorbisfile writes it: rounded to nearest (SSE2's conversion, whose out-of-range
// answer is the lowest int), then clipped.
int16_t toSample(float v) {
  const double d = double(v * 32768.f);
  long i = std::isnan(d) || d >= 2147483648.0 || d < -2147483648.0 ? -2147483647L - 1 : std::lrint(d);
  return int16_t(std::clamp<long>(i, -32768, 32767));
}

// The next page at or after `*at`: a capture pattern, a whole header and body within the input,
// and a checksum that holds; `*at` then points past it. (A capture whose page would run past the
// end hides no page behind it.)
bool nextPage(const uint8_t* data, size_t size, size_t* at, ogg_page* og) {
  static std::vector<unsigned char> copy;
  for (; *at + 27 <= size; ++*at) {
    const void* o = std::memchr(data + *at, 'O', size - 27 - *at + 1);
    if (!o)
      break;
    *at = size_t(static_cast<const uint8_t*>(o) - data);
    const uint8_t* h = data + *at;
    if (h[1] != 'g' || h[2] != 'g' || h[3] != 'S' || *at + 27 + h[26] > size)
      continue;
    size_t body = 0;
    for (int i = 0; i < h[26]; ++i)
      body += h[27 + i];
    const size_t headerBytes = 27 + size_t(h[26]);
    if (*at + headerBytes + body > size)
      continue;
    copy.assign(h, h + headerBytes + body);
    ogg_page check = {copy.data(), long(headerBytes), copy.data() + headerBytes, long(body)};
    ogg_page_checksum_set(&check);
    if (std::memcmp(copy.data() + 22, h + 22, 4) != 0)
      continue;
    *og = {const_cast<uint8_t*>(h), long(headerBytes), const_cast<uint8_t*>(h) + headerBytes, long(body)};
    *at += headerBytes + body;
    return true;
  }
  return false;
}

// The links of the input as its pages are found (checksums verified). A page that starts a
// stream after one that does not starts a link, as does one that repeats a serial number of the
// streams the link starts with. So does a page of a stream the link does not hold (its first page
// lost) or of an ended one whose page number starts over; where the link still has streams going,
// such a link stands only until a page of those streams follows (it was a stream of theirs: its
// streams join the link, its pages are left out). Links that follow one another and start with a
// page that starts no stream are one run, whose streams are those of its latest link. A
// link's Vorbis stream is the first of the streams it starts with whose first packet is a Vorbis
// identification header; libvorbis decodes every packet behind its three headers, granule
// positions ignored. A lost packet loses itself only (decoding goes on from the packet before it).
// A link whose headers set up no decoder, or have a gap among them, or whose Vorbis stream is one
// page, plays nothing, and the links after it play.
struct PageLink {
  size_t begin = 0;  // index of its first page
  bool tentative = false;
  bool lost = false;  // its first page starts no stream
  struct Stream {
    bool ended;
    long pageno;
  };
  // (By serial: an input may ask for thousands of streams.)
  std::unordered_map<uint32_t, Stream> streams;
  std::unordered_set<uint32_t> group;
  std::vector<size_t> pages;  // indices into the page list
  Stream* find(uint32_t serial) {
    auto it = streams.find(serial);
    return it == streams.end() ? nullptr : &it->second;
  }
  bool anyLive() const {
    return std::any_of(streams.begin(), streams.end(), [](const auto& st) { return !st.second.ended; });
  }
};

std::vector<DecodedLink> decodeLinks(const uint8_t* data, size_t size) {
  // The pages, copied out of the sync, and the links they form.
  std::vector<std::vector<unsigned char>> pageBytes;
  std::vector<PageLink> found;
  {
    bool previousStarts = false;
    ogg_page og;
    for (size_t at = 0; nextPage(data, size, &at, &og);) {
      const size_t index = pageBytes.size();
      std::vector<unsigned char> bytes(og.header, og.header + og.header_len);
      bytes.insert(bytes.end(), og.body, og.body + og.body_len);
      pageBytes.push_back(std::move(bytes));
      const bool starts = ogg_page_bos(&og) != 0;
      const uint32_t serial = uint32_t(ogg_page_serialno(&og));
      const long pageno = ogg_page_pageno(&og);
      PageLink* link = found.empty() ? nullptr : &found.back();
      bool newLink = false, tentative = false;
      if (!link) {
        newLink = true;
      } else if (starts) {
        newLink = !previousStarts || link->group.count(serial) > 0;
      } else if (PageLink::Stream* st = link->find(serial)) {
        newLink = st->ended && pageno <= st->pageno;
      } else if (link->tentative && found.size() >= 2 && found[found.size() - 2].find(serial) &&
                 !found[found.size() - 2].find(serial)->ended) {
        PageLink& before = found[found.size() - 2];
        before.streams.insert(link->streams.begin(), link->streams.end());
        found.pop_back();
      } else {
        newLink = true;
        tentative = link->anyLive();
      }
      if (newLink) {
        // A link that stands for certain fixes the ones before it.
        if (!tentative)
          for (PageLink& l : found)
            l.tentative = false;
        if (!starts && !found.empty() && found.back().lost) {
          found.back().streams.clear();  // the run goes on
        } else {
          found.push_back({});
          found.back().begin = index;
          found.back().tentative = tentative;
          found.back().lost = !starts;
        }
      }
      PageLink& l = found.back();
      if (starts)
        l.group.insert(serial);
      PageLink::Stream* st = l.find(serial);
      if (!st)
        st = &(l.streams[serial] = {false, pageno});
      st->pageno = pageno;
      st->ended = st->ended || ogg_page_eos(&og);
      l.pages.push_back(index);
      previousStarts = starts;
    }
  }
  std::vector<DecodedLink> links;
  SoundFold fold;
  std::vector<int64_t> wide(SoundFold::kMaxChannels);
  for (const PageLink& pl : found) {
    links.emplace_back();
    DecodedLink& link = links.back();
    ogg_stream_state os;
    ogg_stream_init(&os, 0);
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    bool decoderLive = false, haveSerial = false, refused = false;
    int vorbisPages = 0;
    uint32_t serial = 0;
    int headers = 0;
    for (const size_t index : pl.pages) {
      ogg_page og;
      std::vector<unsigned char>& bytes = pageBytes[index];
      og.header = bytes.data();
      og.header_len = 27 + bytes[26];
      og.body = bytes.data() + og.header_len;
      og.body_len = long(bytes.size()) - og.header_len;
      const bool starts = ogg_page_bos(&og) != 0;
      const uint32_t pageSerial = uint32_t(ogg_page_serialno(&og));
      if (!haveSerial) {
        if (!starts)
          break;  // no Vorbis stream among the streams the link starts with
        ogg_stream_reset_serialno(&os, int(pageSerial));
        ogg_stream_pagein(&os, &og);
        ogg_packet op;
        const bool vorbis = ogg_stream_packetout(&os, &op) > 0 && vorbis_synthesis_idheader(&op);
        ogg_stream_reset(&os);
        if (!vorbis)
          continue;
        haveSerial = true;
        serial = pageSerial;
      }
      if (pageSerial != serial)
        continue;
      ++vorbisPages;
      ogg_stream_pagein(&os, &og);
      bool endsAudio = false;
      ogg_packet op;
      for (int p; !refused && (p = ogg_stream_packetout(&os, &op)) != 0;) {
        if (p < 0 && headers < 3)
          refused = true;  // headers with a gap among them are no headers
        if (p < 0)
          continue;
        if (headers < 3) {
          if (vorbis_synthesis_headerin(&vi, &vc, &op) != 0) {
            refused = true;
            break;
          }
          if (++headers == 3) {
            if (vorbis_synthesis_init(&vd, &vi) != 0) {
              refused = true;
              break;
            }
            vorbis_block_init(&vd, &vb);
            decoderLive = true;
            link.channels = vi.channels;
            link.rate = vi.rate;
            if (vi.channels > 2 && vi.channels <= SoundFold::kMaxChannels)
              fold.setPositions(kVorbisPositions[vi.channels], vi.channels);
          }
          continue;
        }
        endsAudio = true;
        op.granulepos = -1;
        if (vorbis_synthesis(&vb, &op) != 0)
          continue;
        vorbis_synthesis_blockin(&vd, &vb);
        float** pcm = nullptr;
        const int n = vorbis_synthesis_pcmout(&vd, &pcm);
        for (int i = 0; i < n && vi.channels <= SoundFold::kMaxChannels; ++i) {
          if (vi.channels <= 2) {
            for (int c = 0; c < vi.channels; ++c)
              link.frames.push_back(toSample(pcm[c][i]));
          } else {
            for (int c = 0; c < vi.channels; ++c)
              wide[size_t(c)] = toSample(pcm[c][i]);
            int16_t pair[2];
            fold.frame(wide.data(), pair);
            link.frames.push_back(pair[0]);
            link.frames.push_back(pair[1]);
          }
        }
        vorbis_synthesis_read(&vd, n);
        link.count += n;
        link.lastPacket = n;
      }
      if (refused)
        break;
      if (endsAudio && link.firstPageFrames < 0) {
        link.firstPageFrames = link.count;
        link.firstGranule = ogg_page_granulepos(&og);
      }
    }
    if (decoderLive) {
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    ogg_stream_clear(&os);
    // (vorbisfile reads a page behind the stream's first before it opens it.)
    if (refused || !decoderLive || vorbisPages < 2)
      links.pop_back();  // plays nothing
  }
  return links;
}

// Whether `out` (from frame `at` on) is made of runs of links `link` and on: each a run of the
// link's frames that starts within its start trim and ends within its last packet, the links in
// order, every one of them played. With `whole` false, `out` may end anywhere. Gives up
// (true) when the search grows beyond `budget` frame comparisons.
bool madeOfRuns(const std::vector<int16_t>& out, int64_t at, const std::vector<DecodedLink>& links,
                size_t link, int channels, bool whole, int64_t* budget) {
  const int64_t outFrames = int64_t(out.size()) / channels;
  if (at == outFrames) {
    // The links left deliver nothing: only where their trims cut every frame (a stream cut
    // short by the read's cap may end anywhere).
    for (size_t k = link; whole && k < links.size(); ++k)
      if (links[k].mostStartTrim() < std::max<int64_t>(links[k].count - links[k].lastPacket, 0))
        return false;
    return true;
  }
  if (link == links.size() || *budget < 0)
    return *budget < 0;
  const DecodedLink& d = links[link];
  const int width = d.channels > 2 ? 2 : d.channels;
  if (width != channels)
    return false;
  const int64_t lowestEnd = std::max<int64_t>(d.count - d.lastPacket, 0);
  for (int64_t start = 0; start <= d.mostStartTrim(); ++start) {
    // The longest run from `start` that `out` holds from `at`.
    int64_t run = 0;
    while (at + run < outFrames && start + run < d.count &&
           std::equal(out.begin() + (at + run) * channels, out.begin() + (at + run + 1) * channels,
                      d.frames.begin() + (start + run) * channels))
      ++run;
    *budget -= run + 1;
    if (!whole && at + run == outFrames)
      return true;
    for (int64_t end = start + run; end >= std::max(start, lowestEnd); --end)
      if (madeOfRuns(out, at + (end - start), links, link + 1, channels, whole, budget))
        return true;
    if (*budget < 0)
      return true;
  }
  return false;
}

void checkAgainstThePackets(const uint8_t* data, size_t size, SoundStream* stream,
                            const std::vector<uint8_t>& first, bool whole) {
  const int channels = stream->getFormat().channels;
  std::vector<int16_t> out(first.size() / 2);
  if (!out.empty())
    std::memcpy(out.data(), first.data(), out.size() * 2);
  const std::vector<DecodedLink> links = decodeLinks(data, size);
  int64_t budget = 50000000;
  const bool runs = madeOfRuns(out, 0, links, 0, channels, whole, &budget);
  if (!runs) {
    // What a reproduction needs to see: the links as the packets decode, and what came out.
    std::fprintf(stderr, "delivered %lld frames of %d channels%s; the packets' links:\n",
                 (long long)(out.size() / size_t(channels)), channels, whole ? "" : " (cut by the cap)");
    for (const DecodedLink& link : links)
      std::fprintf(stderr, "  %lld frames, start trim up to %lld, last packet %lld, %d channels\n",
                   (long long)link.count, (long long)link.mostStartTrim(), (long long)link.lastPacket,
                   link.channels);
  }
  soundfuzz::require(
      runs, "each link delivers a run of what its packets decode to, within its start and end trims");
}

// A refused file: no link plays, or the first that does has a format the engine does not take, or
// a later one differs from it.
void checkRefusal(const uint8_t* data, size_t size) {
  const std::vector<DecodedLink> links = decodeLinks(data, size);
  bool formats = links.empty();
  for (const DecodedLink& link : links)
    formats = formats || link.channels != links[0].channels || link.rate != links[0].rate;
  const bool unsupported =
      !links.empty() && (links[0].channels > SoundFold::kMaxChannels || links[0].rate < kAudioMinFrequency ||
                         links[0].rate > kAudioMaxFrequency);
  soundfuzz::require(formats || unsupported,
                     "a file whose links decode, in one format the engine takes, opens");
}

// One page holding a one-byte packet: the first page of stream `serial`, or with `later` its
// second (a page of a stream whose start is not in the file).
std::vector<uint8_t> onePage(uint32_t serial, bool later) {
  std::vector<uint8_t> page = {'O',
                               'g',
                               'g',
                               'S',
                               0,
                               uint8_t(later ? 0 : 2),
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               uint8_t(serial),
                               uint8_t(serial >> 8),
                               uint8_t(serial >> 16),
                               uint8_t(serial >> 24),
                               uint8_t(later ? 1 : 0),
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               1,
                               1,
                               'x'};
  ogg_page og = {page.data(), 27 + 1, page.data() + 28, 1};
  ogg_page_checksum_set(&og);
  return page;
}

// Where the page that starts at `at` ends (0 when no whole page starts there).
size_t pageEnd(const std::vector<uint8_t>& file, size_t at) {
  if (at + 27 > file.size() || std::memcmp(file.data() + at, "OggS", 4) != 0 ||
      at + 27 + file[at + 26] > file.size())
    return 0;
  size_t end = at + 27 + file[at + 26];
  for (int i = 0; i < file[at + 26]; ++i)
    end += file[at + 27 + i];
  return end <= file.size() ? end : 0;
}

// An input may ask for more behind or among its pages, so that the bytes an open reads are
// measured against files larger than the fuzzer writes, by its last byte:
// - 0xA0 + n: n x 64 KB of 'O's, zeros or random bytes behind it (by the byte before);
// - 0xB0 + n: n x 128 first pages of other streams in its first link, before its first page or
//   behind it (by the byte before);
// - 0xC0 + n: n x 128 pages of streams never started, behind it or before its second page that
//   starts a stream (a run between links).
std::vector<uint8_t> withExtras(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (size < 2)
    return file;
  const int request = data[size - 1] & 0xF0, n = data[size - 1] & 0x0F;
  if (request == 0xA0) {
    const int kind = data[size - 2] % 3;
    file.resize(size + (size_t(n) << 16), kind == 0 ? uint8_t('O') : uint8_t(0));
    if (kind == 2) {
      // 4 KB of random bytes, again and again.
      uint8_t block[4096];
      uint32_t seed = data[0];
      for (uint8_t& b : block)
        b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
      for (size_t i = size; i < file.size(); i += sizeof(block))
        std::memcpy(file.data() + i, block, std::min(sizeof(block), file.size() - i));
    }
  } else if (request == 0xB0 || request == 0xC0) {
    std::vector<uint8_t> pages;
    for (int i = 0; i < n * 128; ++i) {
      const std::vector<uint8_t> page = onePage(0x5eed0000u + uint32_t(i), request == 0xC0);
      pages.insert(pages.end(), page.begin(), page.end());
    }
    size_t at = request == 0xB0 ? 0 : size;
    if (data[size - 2] & 1) {
      if (request == 0xB0) {
        at = pageEnd(file, 0);
      } else {
        // Before the second page that starts a stream behind one that does not.
        bool before = false;
        for (size_t p = 0, end; p < size && (end = pageEnd(file, p)) > 0; p = end) {
          const bool starts = file[p + 5] & 2;
          if (starts && before) {
            at = p;
            break;
          }
          before = before || !starts;
        }
      }
    }
    file.insert(file.begin() + long(at), pages.begin(), pages.end());
  }
  return file;
}

// What an open and a read of all it delivers take from a file with pages the input asked for: the
// file once (the walk over its pages) and the input's own bytes a few times over; the decoder is
// never shown the other streams' first pages or the pages no link can play.
void checkExtrasReadOnce(const std::vector<uint8_t>& file, size_t own) {
  SoundTestIO io;
  io.addBytes("x.ogg", std::string(reinterpret_cast<const char*>(file.data()), file.size()));
  std::unique_ptr<SoundStream> stream(openSoundStream("x.ogg"));
  if (stream)
    soundfuzz::readAll(stream.get(), soundfuzz::kMostBytes);
  soundfuzz::require(io.bytesRead <= (long long)(file.size() + 4 * own) + (64 << 10),
                     "what an input asks for behind or among its pages is read once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The factory takes a file for WAV by its bytes, whatever its name: such inputs are the WAV
  // harness's (a WAV stream seeks by bytes of the file, not by frames).
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0)
    return 0;
  const std::vector<uint8_t> file = withExtras(data, size);
  if (file.size() > size && (data[size - 1] & 0xF0) != 0xA0) {
    static fuzz::QuietCmdSystem quiet;
    g_cmdSystem = &quiet;
    checkExtrasReadOnce(file, size);
    g_cmdSystem = nullptr;
  }
  // An open reads the file a few times over at most, and so does a read of all it delivers.
  return soundfuzz::run(file.data(), file.size(), "f.ogg", true, checkAgainstThePackets, checkRefusal, 4);
}
