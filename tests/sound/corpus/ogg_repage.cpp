// Re-pages an Ogg Vorbis file of one logical stream: the same packets with the same granule
// positions, laid on other pages. The identification header keeps a page of its own (but for
// `first`); then
//   ogg_repage join N in.ogg out.ogg    the comment and setup headers and the first N audio packets
//                                       on one page (as some muxers write them)
//   ogg_repage split N in.ogg out.ogg   the same, and the start of the next audio packet of more
//                                       than one segment, which runs on into the next page
//   ogg_repage one in.ogg out.ogg       the comment and setup headers and every audio packet on one
//                                       page, the last (a short sound)
//   ogg_repage trim N in.ogg out.ogg    the comment and setup headers on a page of their own, every
//                                       granule position N frames lower, and at most 16 packets a
//                                       page: the first audio page decodes to N frames more than
//                                       its position counts, which a decoder drops from the start
//                                       (a start trim)
//   ogg_repage first N in.ogg out.ogg   all three headers and the first N audio packets on the
//                                       first page (an unusual muxer: the identification header
//                                       not on a page of its own); N below 0: all but the last -N
// The audio after that goes on pages of about 4 KB that end with a packet. Each packet gets the
// granule position a decoder counts for it (libogg writes only a page's last one), so every page
// ends with the right one. Or, keeping the pages as they are (checksums made anew):
//   ogg_repage granule K G in.ogg out.ogg   page K (from 0; -1 is the last) gets granule position G
//                                           (a damaged file)
//   ogg_repage shift N in.ogg out.ogg       every granule position but 0 and -1 moved up by N (a
//                                           stream whose positions start above 0)
//   ogg_repage shift N K in.ogg out.ogg     the same from page K on (a stream whose later positions
//                                           go wrong)
//   ogg_repage restart K in.ogg out.ogg     from page K on, each position less page K-1's (a splice
//                                           of two sessions of one stream: positions restart at 0)
//   ogg_repage zero in.ogg out.ogg          every position but -1 set to 0 (a muxer that writes none)
//   ogg_repage damage K in.ogg out.ogg      a byte in the middle of page K's body flipped, its
//                                           checksum kept: a decoder finds the page lost
//   ogg_repage remove K in.ogg out.ogg      page K left out
//   ogg_repage badpacket K N in.ogg out.ogg the N-th packet that begins on page K (from 0) marked as
//                                           no audio packet (checksum made anew): libvorbis cannot
//                                           decode it
// Or, re-paged:
//   ogg_repage each in.ogg out.ogg          as trim 0, but one packet a page (thousands of pages)
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Packet {
  std::vector<unsigned char> bytes;
  ogg_int64_t granule = -1;
};

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "ogg_repage: %s\n", why);
  std::exit(1);
}

// The packets of the file's one stream, with the granule positions its pages give.
std::vector<Packet> readPackets(const std::string& file, long* serial, bool* eos) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty())
    fail("cannot read the input");
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, long(bytes.size()));
  std::memcpy(buf, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, long(bytes.size()));
  ogg_stream_state stream;
  bool started = false;
  std::vector<Packet> packets;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      *serial = ogg_page_serialno(&page);
      ogg_stream_init(&stream, int(*serial));
      started = true;
    } else if (ogg_page_serialno(&page) != *serial) {
      fail("more than one logical stream");
    }
    *eos = ogg_page_eos(&page) != 0;
    ogg_stream_pagein(&stream, &page);
    ogg_packet p;
    int r;
    while ((r = ogg_stream_packetout(&stream, &p)) != 0) {
      if (r < 0)
        fail("a hole in the stream");
      packets.push_back({std::vector<unsigned char>(p.packet, p.packet + p.bytes), p.granulepos});
    }
  }
  if (started)
    ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  if (packets.size() < 4)
    fail("no audio packet");
  return packets;
}

// Granule positions of every audio packet: a packet's block overlaps the one before it by half,
// so it adds (previous + this) / 4 frames; known positions (page ends, the trimmed last one) hold.
void fillGranules(std::vector<Packet>& packets) {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  std::vector<long> blocks(packets.size(), 0);
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet p = {};
    p.packet = packets[i].bytes.data();
    p.bytes = long(packets[i].bytes.size());
    p.b_o_s = i == 0;
    if (i < 3) {
      if (vorbis_synthesis_headerin(&info, &comment, &p) != 0)
        fail("not Vorbis headers");
      packets[i].granule = 0;
    } else {
      blocks[i] = vorbis_packet_blocksize(&info, &p);
      if (blocks[i] <= 0)
        fail("an audio packet of no block size");
    }
  }
  size_t known = 3;
  while (known < packets.size() && packets[known].granule == -1)
    ++known;
  if (known == packets.size())
    fail("no granule position");
  for (size_t i = known; i > 3; --i)
    packets[i - 1].granule = packets[i].granule - (blocks[i - 1] + blocks[i]) / 4;
  for (size_t i = known + 1; i < packets.size(); ++i)
    if (packets[i].granule == -1)
      packets[i].granule = packets[i - 1].granule + (blocks[i - 1] + blocks[i]) / 4;
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
}

struct Segment {
  size_t packet;
  size_t offset;  // into the packet
  int size;       // 0..255; below 255 ends the packet
};

enum class Rewrite { kOne, kShift, kRestart, kZero, kDamage, kRemove, kBadPacket };

// Rewrites granule positions in place (checksums made anew): kOne gives page `page` the position
// `value`; kShift moves every position but 0 and -1 from page `page` on by `value`; kRestart takes
// page `page` - 1's position from every position but -1 from page `page` on; kZero sets every
// position but -1 to 0. kDamage flips a bit of page `page`'s body and leaves its checksum. kRemove
// leaves page `page` out; kBadPacket sets the type bit of the `value`-th packet that begins on page
// `page`.
int rewriteGranules(const std::string& in, const std::string& out, Rewrite how, long page, long long value) {
  std::ifstream file(in, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<size_t> pages;
  for (size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
    pages.push_back(at);
    const unsigned char segments = static_cast<unsigned char>(bytes[at + 26]);
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
      length += static_cast<unsigned char>(bytes[at + 27 + i]);
    at += length;
  }
  if (page < 0)
    page += long(pages.size());
  if (pages.empty() || page < 0 || page >= long(pages.size()) || (how == Rewrite::kRestart && page == 0))
    fail("no such page");
  auto granuleAt = [&](size_t k) {
    ogg_int64_t granule = 0;
    for (int i = 0; i < 8; ++i)
      granule |= ogg_int64_t(static_cast<unsigned char>(bytes[pages[k] + 6 + size_t(i)])) << (8 * i);
    return granule;
  };
  if (how == Rewrite::kRestart)
    value = granuleAt(size_t(page) - 1);
  for (size_t k = 0; k < pages.size(); ++k) {
    unsigned char* header = reinterpret_cast<unsigned char*>(&bytes[pages[k]]);
    ogg_int64_t granule = granuleAt(k);
    switch (how) {
      case Rewrite::kOne:
        if (long(k) != page)
          continue;
        granule = value;
        break;
      case Rewrite::kShift:
        if (long(k) < page || granule == 0 || granule == -1)
          continue;
        granule += value;
        break;
      case Rewrite::kRestart:
        if (long(k) < page || granule == -1)
          continue;
        granule -= value;
        break;
      case Rewrite::kZero:
        if (granule == -1)
          continue;
        granule = 0;
        break;
      case Rewrite::kDamage:
        if (long(k) == page) {
          const size_t length = (k + 1 < pages.size() ? pages[k + 1] : bytes.size()) - pages[k];
          bytes[pages[k] + 27 + header[26] + (length - 27 - header[26]) / 2] ^= 0x40;
        }
        continue;
      case Rewrite::kRemove:
        continue;
      case Rewrite::kBadPacket: {
        if (long(k) != page)
          continue;
        // Packets begin at the first segment (unless the page continues one) and after each
        // segment below 255.
        size_t offset = 0;
        long begun = 0;
        bool found = false;
        bool starts = !(header[5] & 1);
        for (int i = 0; i < header[26] && !found; ++i) {
          if (starts && begun++ == value) {
            bytes[pages[k] + 27 + header[26] + offset] |= 1;
            found = true;
          }
          starts = header[27 + i] < 255;
          offset += header[27 + i];
        }
        if (!found)
          fail("no such packet");
        break;
      }
    }
    for (int i = 0; i < 8; ++i)
      header[6 + i] = static_cast<unsigned char>(uint64_t(granule) >> (8 * i));
    const long headerBytes = 27 + header[26];
    long bodyBytes = 0;
    for (int i = 0; i < header[26]; ++i)
      bodyBytes += header[27 + i];
    ogg_page og = {header, headerBytes, header + headerBytes, bodyBytes};
    ogg_page_checksum_set(&og);
  }
  if (how == Rewrite::kRemove) {
    const size_t end = size_t(page) + 1 < pages.size() ? pages[size_t(page) + 1] : bytes.size();
    bytes.erase(pages[size_t(page)], end - pages[size_t(page)]);
  }
  std::ofstream written(out, std::ios::binary);
  written << bytes;
  return written.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "granule" && argc == 6)
    return rewriteGranules(argv[4], argv[5], Rewrite::kOne, std::atol(argv[2]),
                           std::strtoll(argv[3], nullptr, 10));
  if (mode == "shift" && argc == 5)
    return rewriteGranules(argv[3], argv[4], Rewrite::kShift, 0, std::strtoll(argv[2], nullptr, 10));
  if (mode == "shift" && argc == 6)
    return rewriteGranules(argv[4], argv[5], Rewrite::kShift, std::atol(argv[3]),
                           std::strtoll(argv[2], nullptr, 10));
  if (mode == "restart" && argc == 5)
    return rewriteGranules(argv[3], argv[4], Rewrite::kRestart, std::atol(argv[2]), 0);
  if (mode == "damage" && argc == 5)
    return rewriteGranules(argv[3], argv[4], Rewrite::kDamage, std::atol(argv[2]), 0);
  if (mode == "zero" && argc == 4)
    return rewriteGranules(argv[2], argv[3], Rewrite::kZero, 0, 0);
  if (mode == "remove" && argc == 5)
    return rewriteGranules(argv[3], argv[4], Rewrite::kRemove, std::atol(argv[2]), 0);
  if (mode == "badpacket" && argc == 6)
    return rewriteGranules(argv[4], argv[5], Rewrite::kBadPacket, std::atol(argv[2]), std::atol(argv[3]));
  const bool counted = mode == "join" || mode == "split" || mode == "trim" || mode == "first";
  if (!(counted && argc == 5) && !((mode == "one" || mode == "each") && argc == 4))
    fail(
        "usage: ogg_repage join|split|trim|first N in.ogg out.ogg, ogg_repage one|each in.ogg out.ogg, "
        "ogg_repage granule K G in.ogg out.ogg, ogg_repage shift N [K] in.ogg out.ogg, ogg_repage restart K "
        "in.ogg out.ogg, ogg_repage zero in.ogg out.ogg, ogg_repage damage|remove K in.ogg out.ogg, or "
        "ogg_repage badpacket K N in.ogg out.ogg");
  size_t audio = counted ? size_t(std::atol(argv[2])) : 0;
  const std::string in = argv[counted ? 3 : 2], out = argv[counted ? 4 : 3];
  long serial = 0;
  bool eos = false;
  std::vector<Packet> packets = readPackets(in, &serial, &eos);
  if (mode == "first" && std::atol(argv[2]) < 0)
    audio = packets.size() - 3 - size_t(-std::atol(argv[2]));
  fillGranules(packets);
  if (mode == "trim")
    for (size_t i = 3; i < packets.size(); ++i)
      packets[i].granule -= ogg_int64_t(audio);

  std::vector<Segment> segments;
  for (size_t i = 0; i < packets.size(); ++i) {
    size_t at = 0;
    for (;;) {
      const size_t left = packets[i].bytes.size() - at;
      const int size = left >= 255 ? 255 : int(left);
      segments.push_back({i, at, size});
      at += size_t(size);
      if (size < 255)
        break;
    }
  }
  // Where pages end: after the segment at each of these indices.
  auto lastSegmentOf = [&](size_t packet) {
    size_t s = 0;
    while (s + 1 < segments.size() && segments[s + 1].packet <= packet)
      ++s;
    return s;
  };
  std::vector<size_t> ends = {lastSegmentOf(0)};
  size_t next;  // the first segment that the fixed pages leave
  if (mode == "first") {
    if (3 + audio > packets.size())
      fail("not that many audio packets");
    ends = {lastSegmentOf(2 + audio)};
    next = ends.back() + 1;
  } else if (mode == "one") {
    ends.push_back(segments.size() - 1);
    next = segments.size();
  } else if (mode == "trim" || mode == "each") {
    ends.push_back(lastSegmentOf(2));
    next = ends.back() + 1;
  } else {
    if (3 + audio >= packets.size())
      fail("not that many audio packets");
    size_t s = lastSegmentOf(2 + audio);
    if (mode == "split") {
      while (s + 1 < segments.size() && segments[s + 1].size < 255)
        ++s;  // packets of one segment stay whole on the page
      if (s + 2 >= segments.size())
        fail("no audio packet of more than one segment to split");
      ++s;
    }
    ends.push_back(s);
    next = s + 1;
  }
  const size_t mostPackets = mode == "trim" ? 16 : mode == "each" ? 1 : 255;
  while (next < segments.size()) {
    size_t s = next, bytes = size_t(segments[s].size), packetsEnded = segments[s].size < 255;
    while (s + 1 < segments.size() && s - next + 1 < 255 && !(bytes > 4000 && segments[s].size < 255) &&
           !(packetsEnded == mostPackets && segments[s].size < 255)) {
      bytes += size_t(segments[++s].size);
      packetsEnded += segments[s].size < 255;
    }
    ends.push_back(s);
    next = s + 1;
  }

  std::ofstream file(out, std::ios::binary);
  size_t first = 0;
  for (size_t page = 0; page < ends.size(); ++page) {
    const size_t last = ends[page];
    if (last - first + 1 > 255)
      fail("more than 255 segments on one page");
    unsigned char header[27 + 255] = {'O', 'g', 'g', 'S', 0};
    header[5] = (first > 0 && segments[first - 1].size == 255 ? 1 : 0) | (page == 0 ? 2 : 0) |
                (page + 1 == ends.size() && eos ? 4 : 0);
    ogg_int64_t granule = -1;
    std::vector<unsigned char> body;
    for (size_t s = first; s <= last; ++s) {
      const Segment& g = segments[s];
      header[27 + (s - first)] = static_cast<unsigned char>(g.size);
      body.insert(body.end(), packets[g.packet].bytes.begin() + long(g.offset),
                  packets[g.packet].bytes.begin() + long(g.offset) + g.size);
      if (g.size < 255)
        granule = packets[g.packet].granule;
    }
    for (int i = 0; i < 8; ++i)
      header[6 + i] = static_cast<unsigned char>(uint64_t(granule) >> (8 * i));
    for (int i = 0; i < 4; ++i) {
      header[14 + i] = static_cast<unsigned char>(uint32_t(serial) >> (8 * i));
      header[18 + i] = static_cast<unsigned char>(uint32_t(page) >> (8 * i));
    }
    header[26] = static_cast<unsigned char>(last - first + 1);
    ogg_page og = {header, long(27 + last - first + 1), body.data(), long(body.size())};
    ogg_page_checksum_set(&og);
    file.write(reinterpret_cast<const char*>(header), og.header_len);
    file.write(reinterpret_cast<const char*>(body.data()), long(body.size()));
    first = last + 1;
  }
  return file.good() ? 0 : 1;
}
