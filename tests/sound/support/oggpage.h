// Single Ogg pages for tests and benchmarks that build files page by page.
#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <string>

// One Ogg page of stream `serial` holding a one-byte packet: the page that starts the stream, or
// with `later` its second (a page of a stream whose start is not in the file).
inline std::string oggPage(int serial, bool later) {
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  std::string out;
  unsigned char byte = 'x';
  for (int i = 0; i <= (later ? 1 : 0); ++i) {
    ogg_packet op{};
    op.packet = &byte;
    op.bytes = 1;
    op.b_o_s = i == 0;
    op.packetno = i;
    ogg_stream_packetin(&os, &op);
    ogg_page og;
    ogg_stream_flush(&os, &og);
    out.assign(reinterpret_cast<char*>(og.header), size_t(og.header_len))
        .append(reinterpret_cast<char*>(og.body), size_t(og.body_len));
  }
  ogg_stream_clear(&os);
  return out;
}
