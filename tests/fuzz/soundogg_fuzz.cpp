// Fuzzes the OGG sound reader through the stream factory and its file source: what it delivers
// holds still through rewinds, seeks and clones, it is as long as it says, and it is what the
// packets decode to: each link a run of its packets' frames, decoded here with libogg and
// libvorbis alone, that starts no later than the link's first audio page allows (a start trim) and
// ends no earlier than its last packet allows (an end trim).
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The links of the input as libogg finds its pages (checksums verified): a page that starts a
// stream after one that does not starts a link, as does one that repeats a serial number of the
// streams the link starts with. A link's Vorbis stream is the first of those streams whose first
// packet is a Vorbis identification header; libvorbis decodes every packet behind its three
// headers, granule positions ignored. A lost packet loses itself only (decoding goes on from the
// packet before it); another stream's first page behind the headers starts the decoder afresh, as
// vorbisfile does. A link whose headers set up no decoder ends the list (readers play nothing from
// there on).
std::vector<DecodedLink> decodeLinks(const uint8_t* data, size_t size) {
  std::vector<DecodedLink> links;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, long(size));
  std::memcpy(buf, data, size);
  ogg_sync_wrote(&sync, long(size));
  ogg_stream_state os;
  ogg_stream_init(&os, 0);
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  bool infoLive = false, decoderLive = false;
  auto endLink = [&] {
    if (decoderLive) {
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
    }
    if (infoLive) {
      vorbis_comment_clear(&vc);
      vorbis_info_clear(&vi);
    }
    decoderLive = infoLive = false;
  };
  std::vector<uint32_t> group;
  bool previousStarts = false, haveSerial = false, refused = false;
  uint32_t serial = 0;
  int headers = 0;
  SoundFold fold;
  std::vector<int64_t> wide(SoundFold::kMaxChannels);
  ogg_page og;
  for (int r; !refused && (r = ogg_sync_pageout(&sync, &og)) != 0;) {
    if (r < 0)
      continue;
    const bool starts = ogg_page_bos(&og) != 0;
    const uint32_t pageSerial = uint32_t(ogg_page_serialno(&og));
    if ((starts && !previousStarts) ||
        (starts && std::find(group.begin(), group.end(), pageSerial) != group.end())) {
      endLink();
      links.emplace_back();
      group.clear();
      haveSerial = false;
      headers = 0;
    }
    previousStarts = starts;
    if (starts)
      group.push_back(pageSerial);
    if (links.empty())
      continue;  // pages before any link starts: vorbisfile finds none there either
    DecodedLink& link = links.back();
    if (!haveSerial) {
      if (!starts) {
        refused = true;  // no Vorbis stream among the streams the link starts with
        break;
      }
      ogg_stream_reset_serialno(&os, int(pageSerial));
      ogg_stream_pagein(&os, &og);
      ogg_packet op;
      const bool vorbis = ogg_stream_packetout(&os, &op) > 0 && vorbis_synthesis_idheader(&op);
      ogg_stream_reset(&os);
      if (!vorbis)
        continue;
      haveSerial = true;
      serial = pageSerial;
      vorbis_info_init(&vi);
      vorbis_comment_init(&vc);
      infoLive = true;
    }
    if (pageSerial != serial) {
      if (starts && decoderLive) {
        vorbis_synthesis_restart(&vd);
        ogg_stream_reset_serialno(&os, int(serial));
      }
      continue;
    }
    ogg_stream_pagein(&os, &og);
    bool endsAudio = false;
    ogg_packet op;
    for (int p; (p = ogg_stream_packetout(&os, &op)) != 0;) {
      if (p < 0)
        continue;
      if (headers < 3) {
        if (vorbis_synthesis_headerin(&vi, &vc, &op) != 0) {
          refused = true;
          break;
        }
        if (++headers == 3) {
          if (vi.channels < 1 || vi.channels > SoundFold::kMaxChannels ||
              vorbis_synthesis_init(&vd, &vi) != 0) {
            refused = true;
            break;
          }
          vorbis_block_init(&vd, &vb);
          decoderLive = true;
          link.channels = vi.channels;
          link.rate = vi.rate;
          if (vi.channels > 2)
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
      for (int i = 0; i < n; ++i) {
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
    if (endsAudio && link.firstPageFrames < 0) {
      link.firstPageFrames = link.count;
      link.firstGranule = ogg_page_granulepos(&og);
    }
  }
  if (refused && !links.empty())
    links.pop_back();
  endLink();
  ogg_stream_clear(&os);
  ogg_sync_clear(&sync);
  return links;
}

// Whether `out` (from frame `at` on) is made of runs of links `link` and on: each a run of the
// link's frames that starts within its start trim and ends within its last packet, the links in
// order, any left unplayed at the end. With `whole` false, `out` may end anywhere. Gives up
// (true) when the search grows beyond `budget` frame comparisons.
bool madeOfRuns(const std::vector<int16_t>& out, int64_t at, const std::vector<DecodedLink>& links,
                size_t link, int channels, bool whole, int64_t* budget) {
  const int64_t outFrames = int64_t(out.size()) / channels;
  if (at == outFrames)
    return true;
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
  soundfuzz::require(
      madeOfRuns(out, 0, links, 0, channels, whole, &budget),
      "each link delivers a run of what its packets decode to, within its start and end trims");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The factory takes a file for WAV by its bytes, whatever its name: such inputs are the WAV
  // harness's (a WAV stream seeks by bytes of the file, not by frames).
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0)
    return 0;
  return soundfuzz::run(data, size, "f.ogg", true, checkAgainstThePackets);
}
