// The Ogg reader's cost for files it must walk past junk in or reach through a pack: 6 s of noise
// alone against the same with 1 and 8 MB of junk behind its last page ('O's, zeros, random bytes),
// a chain of 300 one-second links read loose against the same chain in a deflated pack, links of
// thousands of streams, the noise behind 20,000 to 120,000 other streams' first pages, and the noise
// with 2,000 and 200,000 pages of streams never started behind it. Each case opens the file and
// reads it to its end; the counter "read" is the bytes taken from the file
// (read from memory, or inflated from the pack) per byte of the file. The sounds are encoded here
// with libvorbisenc. Run with --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// and read the medians.
#include <benchmark/benchmark.h>
#include <minizip/zip.h>
#include <vorbis/vorbisenc.h>
#include <zlib.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/quietio.h"
#include "lib/interface/iosystem.h"
#include "sound/soundstream.h"
#include "system/iomanager.h"
#include "system/iopack.h"
#include "tests/sound/support/oggpage.h"
#include "tests/sound/support/soundtestio.h"

namespace {

namespace fs = std::filesystem;

// `seconds` of stereo 44.1 kHz noise as Ogg Vorbis of quality 0.5, with serial number `serial`.
std::string encodeNoise(double seconds, int serial) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, 2, 44100, 0.5f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_packet id, comment, setup;
  vorbis_analysis_headerout(&vd, &vc, &id, &comment, &setup);
  ogg_stream_packetin(&os, &id);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &setup);
  std::string out;
  ogg_page og;
  auto append = [&] {
    out.append(reinterpret_cast<char*>(og.header), size_t(og.header_len))
        .append(reinterpret_cast<char*>(og.body), size_t(og.body_len));
  };
  while (ogg_stream_flush(&os, &og))
    append();
  auto drain = [&] {
    ogg_packet op;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og))
          append();
      }
    }
  };
  uint32_t seed = uint32_t(serial);
  for (int left = int(seconds * 44100); left > 0;) {
    const int n = left < 1024 ? left : 1024;
    float** buf = vorbis_analysis_buffer(&vd, n);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 2; ++c)
        buf[c][i] = float(int32_t(seed = seed * 1664525u + 1013904223u)) / 2147483648.f * 0.3f;
    vorbis_analysis_wrote(&vd, n);
    drain();
    left -= n;
  }
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og))
    append();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// Opens `name` and reads it to its end; the frames delivered.
int64_t openAndRead(const char* name) {
  std::unique_ptr<SoundStream> s(openSoundStream(name));
  if (!s)
    return 0;
  std::vector<char> buf(65536);
  int64_t bytes = 0;
  for (int n; (n = s->read(buf.data(), int(buf.size()))) > 0;)
    bytes += n;
  return bytes / s->getFormat().blockAlign;
}

// `file` served from memory as `name`, in place of the file system, while it lives.
struct Served {
  SoundTestIO io;
  IOSystem* saved = g_ioSystem;
  Served(const char* name, const std::string& file) {
    io.addBytes(name, file);
    g_ioSystem = &io;
  }
  ~Served() { g_ioSystem = saved; }
};

// Each iteration opens `file` and reads it to its end: the noise's frames, or the run fails.
void playsTheNoise(benchmark::State& state, const std::string& file) {
  Served served("streams.ogg", file);
  int64_t frames = 0;
  for (auto _ : state)
    frames = openAndRead("streams.ogg");
  if (frames != 264600)
    state.SkipWithError("the noise did not play whole");
  state.counters["MB"] = double(file.size()) / double(1 << 20);
}

const std::string& noise6() {
  static const std::string bytes = encodeNoise(6, 5181);
  return bytes;
}

// ---- a link of many streams ----

// The noise, then a link that is not Vorbis holding 20,000 streams: started together (0), or
// one stream that goes on while 20,000 others show up without their first pages (1).
void BM_OggManyStreams(benchmark::State& state) {
  std::string file = noise6();
  if (state.range(0) == 0) {
    for (int i = 0; i < 20000; ++i)
      file += oggPage(1000 + i, false);
  } else {
    file += oggPage(7, false);
    const std::string live = oggPage(7, true);
    for (int i = 0; i < 20000; ++i)
      file += oggPage(5000 + i, true) + live;
  }
  playsTheNoise(state, file);
}
BENCHMARK(BM_OggManyStreams)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- other streams beside the Vorbis stream, and pages no link can play ----

// The process's resident kilobytes ("VmRSS:"), or their peak since the last reset ("VmHWM:").
int64_t residentKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, std::strlen(field), field) == 0)
      return std::atoll(line.c_str() + std::strlen(field));
  return 0;
}

// The noise behind `n` first pages of other streams in its link (all the link's first pages come
// before its other pages; their serial numbers are not the noise's, which would start a link): a
// link's open costs a constant per other stream.
void BM_OggOtherStreams(benchmark::State& state) {
  std::string file;
  for (int i = 0; i < int(state.range(0)); ++i)
    file += oggPage(1000000 + i, false);
  file += noise6();
  playsTheNoise(state, file);
}
BENCHMARK(BM_OggOtherStreams)->Arg(20000)->Arg(60000)->Arg(120000)->Unit(benchmark::kMillisecond);

// The noise and `n` pages of streams never started behind it: "peakMB" is what the open and read
// add to the process's resident memory at their peak (freed memory is given back to the system
// first, and the peak is reset).
void BM_OggStrayPages(benchmark::State& state) {
  std::string file = noise6();
  for (int i = 0; i < int(state.range(0)); ++i)
    file += oggPage(1000000 + i, true);
  Served served("stray.ogg", file);
  int64_t frames = 0, peak = 0;
  for (auto _ : state) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = residentKb("VmRSS:");
    frames = openAndRead("stray.ogg");
    peak = std::max<int64_t>(peak, residentKb("VmHWM:") - before);
  }
  if (frames != 264600)
    state.SkipWithError("the noise did not play whole");
  state.counters["MB"] = double(file.size()) / double(1 << 20);
  state.counters["peakMB"] = double(peak) / 1024.0;
}
BENCHMARK(BM_OggStrayPages)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);

// ---- junk after the last page ----

void BM_OggJunkTail(benchmark::State& state) {
  const int kind = int(state.range(0));  // 0 none, 1 'O', 2 zeros, 3 random
  const size_t junk = size_t(state.range(1)) << 20;
  std::string file = noise6();
  std::string tail(kind == 0 ? 0 : junk, kind == 1 ? 'O' : '\0');
  uint32_t seed = 99;
  if (kind == 3)
    for (char& c : tail)
      c = char((seed = seed * 1664525u + 1013904223u) >> 24);
  file += tail;
  Served served("noise.ogg", file);
  int64_t frames = 0;
  const long long before = served.io.bytesRead;
  for (auto _ : state)
    frames = openAndRead("noise.ogg");
  if (frames != 264600)
    state.SkipWithError("the noise did not play whole");
  state.counters["read"] =
      double(served.io.bytesRead - before) / double(state.iterations()) / double(file.size());
  state.counters["MB"] = double(file.size()) / double(1 << 20);
}
BENCHMARK(BM_OggJunkTail)
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({2, 1})
    ->Args({2, 8})
    ->Args({3, 1})
    ->Args({3, 8})
    ->Unit(benchmark::kMillisecond);

// ---- a long chain, loose and packed ----

// A media folder with the chain loose and in a deflated pack, made once.
struct ChainTree {
  fs::path root = fs::temp_directory_path() / "quill_oggcost_bench";
  int64_t bytes = 0;
  ChainTree() {
    fs::remove_all(root);
    fs::create_directories(root / "media" / "sound");
    const std::string link = encodeNoise(1, 7001);
    std::string chain;
    for (int i = 0; i < 300; ++i)
      chain += link;
    bytes = int64_t(chain.size());
    std::ofstream(root / "media" / "sound" / "loose.ogg", std::ios::binary) << chain;
    zipFile zip = zipOpen64((root / "media" / "chains.bqp").string().c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info{};
    zipOpenNewFileInZip(zip, "sound/packed.ogg", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
    zipWriteInFileInZip(zip, chain.data(), unsigned(chain.size()));
    zipCloseFileInZip(zip);
    zipClose(zip, nullptr);
  }
  ~ChainTree() { fs::remove_all(root); }
};

void BM_OggChain(benchmark::State& state) {
  static ChainTree tree;
  const bool packed = state.range(0) != 0;
  const fs::path old = fs::current_path();
  fs::current_path(tree.root);
  benchio::startQuietly();
  int64_t frames = 0;
  const uint64_t before = IOPack::bytesInflated();
  for (auto _ : state)
    frames = openAndRead(packed ? "sound/packed.ogg" : "sound/loose.ogg");
  if (frames != 300 * 44100)
    state.SkipWithError("the chain did not play whole");
  if (packed)
    state.counters["read"] =
        double(IOPack::bytesInflated() - before) / double(state.iterations()) / double(tree.bytes);
  destroyIOManager();
  fs::current_path(old);
}
BENCHMARK(BM_OggChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
