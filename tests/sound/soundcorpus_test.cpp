// The stream readers against files made by other tools: tests/sound/corpus/make_corpus.sh writes
// WAVs of every depth, channel count and chunk layout, Ogg Vorbis (".oga", chained with serial
// numbers of their own or one for all, chains cut inside a later link's headers, 3 to 9 channels,
// sniffed, behind a Theora or an Opus stream, re-paged with the first audio packets on the page
// that ends the headers or with every header and the first audio packets on the first page, trimmed at the
// start by stream copy or by their granule positions, chains of short links whose only audio page is their
// last, cut by stream copy near their end, with damaged granule positions, positions that start above 0,
// restart, stay at 0 or span the 64-bit range, lost pages), Ogg Opus and FLAC, MP3s (CBR, VBR, mono, ID3v2,
// rate and MPEG version changes after a part with an Info tag, whole and cut, files with an Info tag cut
// short) and AVI/WMV audio, each with ffmpeg's decode beside it (for some chains, of each link). WAVs must
// match it sample for sample, lossy codecs to 90 dB with the same length (folded and cut files to 60 dB, rate
// changes to 40 dB), and what cannot be read is refused with a warning naming the file. Cut chains, re-paged,
// trimmed and short-linked files also play their whole links as loaded and as streamed samples of the sound
// manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sound/soundstream.h"
#include "tests/sound/support/oggpage.h"
#include "tests/sound/support/soundharness.h"
#include "tests/sound/support/soundtestio.h"
#include "tests/support/capturecmdsystem.h"

namespace {

enum class Check {
  kExact,       // WAV of one or two channels: the reference's bytes, less the last 100 file bytes
  kFold,        // WAV of more channels: the reference folded to stereo, less the last 100 bytes
  kBytes,       // every decoded byte equals the reference (lossless containers)
  kLossy,       // same frame count, >= 90 dB against ffmpeg's float decode (folded past 2 channels)
  kCut,         // an MP3 cut short: ffmpeg's frame count, >= 60 dB before the frame the cut falls in
  kRateChange,  // each part keeps its pitch; ffmpeg's frame count, >= 40 dB
  kRateCut,     // the same, cut inside a later part: >= 40 dB before the frame the cut falls in
  kRefused,     // no stream, and a warning naming the file with the reason
};

struct Case {
  const char* file;
  Check check;
  int channels;     // in the file
  int sourceBlock;  // WAV: bytes per frame in the file
  // Refused: why. Otherwise a warning the file plays with, when it has one.
  const char* reason = "";
  // Lossy: the source's length in frames, when ffmpeg's decode is not the length to compare with
  // (its Ogg reading drops frames at the start that vorbisfile and the granule positions keep).
  int frames = 0;
  // Lossy, more than two channels: the speakers of ffmpeg's channels (its layout for the count).
  uint32_t mask = 0;
  // Lossy chains compared link by link: each link's frames, with ffmpeg's decode of the link alone
  // beside the file ("<file>.ref.<link>", counted from 1).
  int links[3] = {};
};

constexpr const char* kCutLink2 =
    "link 2 of the chained Ogg is cut short before its audio; the links before it play";
constexpr const char* kCutLink3 =
    "link 3 of the chained Ogg is cut short before its audio; the links before it play";

const Case kCases[] = {
    {"w_u8_mono_11k.wav", Check::kExact, 1, 1},
    {"w_u8_stereo_8k.wav", Check::kExact, 2, 2},
    {"w_s16_mono_22k.wav", Check::kExact, 1, 2},
    {"w_s16_stereo_96k.wav", Check::kExact, 2, 4},
    {"w_s24_stereo_48k.wav", Check::kExact, 2, 6},
    {"w_s32_mono_44k.wav", Check::kExact, 1, 4},
    {"w_f32_stereo_44k.wav", Check::kExact, 2, 8},
    {"w_f64_mono_16k.wav", Check::kExact, 1, 8},
    {"w_s16_3ch_32k.wav", Check::kFold, 3, 6},
    {"w_s16_4ch_22k.wav", Check::kFold, 4, 8},
    {"w_s24_5ch_48k.wav", Check::kFold, 5, 15},
    {"w_s16_6ch_44k.wav", Check::kFold, 6, 12},
    {"w_u8_6ch_8k.wav", Check::kFold, 6, 6},
    {"w_ffmpeg_default.wav", Check::kExact, 2, 4},
    {"w_ffmpeg_6ch_s24.wav", Check::kFold, 6, 18},
    {"w_ffmpeg_f32.wav", Check::kExact, 1, 4},
    {"w_ffmpeg_pipe.wav", Check::kExact, 1, 2},
    {"w_plain.wav", Check::kExact, 2, 4},
    {"w_list_with_data_text.wav", Check::kExact, 2, 4},
    {"w_odd_chunk_before_fmt.wav", Check::kExact, 2, 4},
    {"w_odd_chunks_around_data.wav", Check::kExact, 2, 4},
    {"w_data_before_fmt.wav", Check::kExact, 2, 4},
    {"o_vorbis_stereo.ogg", Check::kLossy, 2, 0, "", 44100},
    {"o_vorbis_mono.ogg", Check::kLossy, 1, 0, "", 22050},
    {"o_theme.oga", Check::kLossy, 2, 0, "", 44100},
    {"o_sniffed.snd", Check::kLossy, 1, 0, "", 22050},
    {"o_chained_same.ogg", Check::kLossy, 2, 0, "", 88200},
    {"o_chained_formats.ogg", Check::kRefused, 0, 0, "links of different channels or rates"},
    {"o_chained_serial.ogg", Check::kLossy, 2, 0, "", 44100 + 52920},
    {"o_chained_serial_formats.ogg", Check::kRefused, 0, 0, "links of different channels or rates"},
    {"o_chained_serial3.ogg", Check::kLossy, 2, 0, "", 44100 + 52920 + 57330},
    {"o_cutchain_own2_3.ogg", Check::kLossy, 2, 0, kCutLink2, 44100},
    {"o_cutchain_own2_30.ogg", Check::kLossy, 2, 0, kCutLink2, 44100},
    {"o_cutchain_own2_2000.ogg", Check::kLossy, 2, 0, kCutLink2, 44100},
    {"o_cutchain_own3_58.ogg", Check::kLossy, 2, 0, kCutLink3, 44100 + 52920},
    {"o_cutchain_one2_5.ogg", Check::kLossy, 2, 0, kCutLink2, 44100},
    {"o_cutchain_one2_58.ogg", Check::kLossy, 2, 0, kCutLink2, 44100},
    {"o_cutchain_one2_2000.ogg", Check::kLossy, 2, 0, kCutLink2, 44100},
    {"o_cutchain_one3_1.ogg", Check::kLossy, 2, 0, kCutLink3, 44100 + 52920},
    {"o_cutchain_one3_30.ogg", Check::kLossy, 2, 0, kCutLink3, 44100 + 52920},
    {"o_cutchain_one3_2000.ogg", Check::kLossy, 2, 0, kCutLink3, 44100 + 52920},
    {"o_cutchain_long2_2000.ogg", Check::kLossy, 2, 0, kCutLink2, 110250},
    {"o_vorbis_3ch.ogg", Check::kLossy, 3, 0, "", 14400, 0x7},
    {"o_vorbis_6ch.ogg", Check::kLossy, 6, 0, "", 14400, 0x3f},
    {"o_vorbis_7ch.ogg", Check::kLossy, 7, 0, "", 14400, 0x70f},
    {"o_vorbis_8ch.ogg", Check::kLossy, 8, 0, "", 14400, 0x63f},
    {"o_vorbis_9ch.ogg", Check::kRefused, 0, 0, "Ogg Vorbis of 9 channels is not supported"},
    {"o_opus.ogg", Check::kRefused, 0, 0, "Ogg, not Vorbis (Opus)"},
    {"o_flac.ogg", Check::kRefused, 0, 0, "Ogg, not Vorbis (FLAC)"},
    {"o_theora_vorbis.ogg", Check::kLossy, 2, 0, "", 44100},
    {"o_opus_vorbis.ogg", Check::kLossy, 2, 0, "", 44100},
    {"o_headpage_join.ogg", Check::kLossy, 2, 0, "", 66150},
    {"o_headpage_split.ogg", Check::kLossy, 2, 0, "", 66150},
    {"o_headpage_one.ogg", Check::kLossy, 2, 0, "", 11025},
    {"o_firstpage_rich.ogg", Check::kLossy, 2, 0, "", 66150},
    {"o_firstpage_one.ogg", Check::kLossy, 2, 0, "", 11025},
    {"o_headpage_chain_own.ogg", Check::kLossy, 2, 0, "", 66150 + 52920},
    {"o_headpage_chain_one.ogg", Check::kLossy, 2, 0, "", 66150 + 52920},
    {"o_chain_empty_last.ogg", Check::kLossy, 2, 0, "link 2 of the chained Ogg holds no audio", 44100},
    {"o_cut_copy.ogg", Check::kLossy, 2, 0, "", 176400 - 57330},
    {"o_cut_copy_video.ogg", Check::kLossy, 2, 0, "", 176400 - 57330},
    {"o_start_trim.ogg", Check::kLossy, 2, 0, "", 66150 - 1000},
    {"o_chain_short_first.ogg", Check::kLossy, 2, 0, "", 2205 + 52920, 0, {2205, 52920}},
    {"o_chain_shorts.ogg", Check::kLossy, 2, 0, "", 4410 + 6615, 0, {4410, 6615}},
    {"o_chain_one_page_middle.ogg", Check::kLossy, 2, 0, "", 52920 + 11025 + 44100, 0, {52920, 11025, 44100}},
    {"m_cbr.mp3", Check::kLossy, 2, 0, "", 44100},
    {"m_vbr.mp3", Check::kLossy, 2, 0, "", 44100},
    {"m_mono.mp3", Check::kLossy, 1, 0, "", 22050},
    {"m_id3v2.mp3", Check::kLossy, 2, 0, "", 32000},
    {"m_rate_change.mp3", Check::kRateChange, 2, 0},
    {"m_rate_versions.mp3", Check::kRateChange, 2, 0},
    {"m_tag44_v2.mp3", Check::kRateChange, 2, 0},
    {"m_tag44_v25.mp3", Check::kRateChange, 2, 0},
    {"m_tag22_v1.mp3", Check::kRateChange, 2, 0},
    {"m_tag44_v1.mp3", Check::kRateChange, 2, 0},
    {"m_tag44_v2_in1000.mp3", Check::kRateCut, 2, 0},
    {"m_tag44_v2_half.mp3", Check::kRateCut, 2, 0},
    {"m_tag44_v2_less1000.mp3", Check::kRateCut, 2, 0},
    {"m_tag44_v2_less1.mp3", Check::kRateCut, 2, 0},
    {"m_tag44_v25_in1000.mp3", Check::kRateCut, 2, 0},
    {"m_tag44_v25_half.mp3", Check::kRateCut, 2, 0},
    {"m_tag44_v25_less1000.mp3", Check::kRateCut, 2, 0},
    {"m_tag44_v25_less1.mp3", Check::kRateCut, 2, 0},
    {"m_info_44k_less1.mp3", Check::kCut, 2, 0},
    {"m_info_44k_less1000.mp3", Check::kCut, 2, 0},
    {"m_info_44k_half.mp3", Check::kCut, 2, 0},
    {"m_info_22k_less1.mp3", Check::kCut, 2, 0},
    {"m_info_22k_less1000.mp3", Check::kCut, 2, 0},
    {"m_info_22k_half.mp3", Check::kCut, 2, 0},
    {"m_info_8k_less1.mp3", Check::kCut, 2, 0},
    {"m_info_8k_less1000.mp3", Check::kCut, 2, 0},
    {"m_info_8k_half.mp3", Check::kCut, 2, 0},
    {"a_pcm.avi", Check::kBytes, 2, 0},
    {"a_adpcm.avi", Check::kBytes, 2, 0},
    {"a_mp3.avi", Check::kLossy, 2, 0},
    {"a_wma.wmv", Check::kLossy, 2, 0},
    {"a_wma_cut.wmv", Check::kLossy, 2, 0},
    {"a_wma_header_only.wmv", Check::kRefused, 0, 0, "no decodable audio"},
};

std::vector<uint8_t> readAll(SoundStream* stream) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(3001);  // odd pieces, so no reader relies on whole frames per call
  for (int guard = 0; guard < 100000; ++guard) {
    const int n = stream->read(buf.data(), int(buf.size()));
    if (n <= 0)
      break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

std::vector<int16_t> asS16(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty())
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::vector<int16_t> asS16(const std::vector<uint8_t>& bytes) {
  return asS16(std::string(bytes.begin(), bytes.end()));
}

std::vector<float> asF32(const std::string& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

bool haveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Zero crossings of one channel per second over a span of frames.
double crossingsPerSecond(const std::vector<int16_t>& pcm, int channels, size_t from, size_t to, int rate) {
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i)
    if ((pcm[(i - 1) * channels] < 0) != (pcm[i * channels] < 0))
      ++crossings;
  return crossings * double(rate) / double(to - from);
}

// The corpus, made once for the process by the first test that needs it and removed at exit.
struct Corpus {
  std::string dir;
  std::string missing;  // a tool without which nothing can be made
  bool made = false;
  std::string failure;  // the end of the script's trace when it failed
  Corpus() {
    // Without sox or ffmpeg nothing can be made; without oggenc or lame only their cases go.
    for (const char* tool : {"sox", "ffmpeg"}) {
      if (!haveTool(tool)) {
        missing = tool;
        return;
      }
    }
    dir = (std::filesystem::temp_directory_path() / ("quill_sound_corpus_" + std::to_string(::getpid())))
              .string();
    const std::string script = soundFixtureDir() + "/../corpus/make_corpus.sh";
    const std::string log = dir + ".log";
    const std::string command =
        "OGG_REPAGE='" QUILL_OGG_REPAGE "' bash -x '" + script + "' '" + dir + "' >'" + log + "' 2>&1";
    made = std::system(command.c_str()) == 0;
    if (!made) {
      // What the script ran last and what failed, for the test's message.
      std::ifstream in(log);
      std::string line;
      std::deque<std::string> tail;
      while (std::getline(in, line)) {
        tail.push_back(line);
        if (tail.size() > 12)
          tail.pop_front();
      }
      for (const std::string& kept : tail)
        failure += "\n  " + kept;
    }
    std::filesystem::remove(log);
  }
  ~Corpus() {
    if (!dir.empty())
      std::filesystem::remove_all(dir);
  }
};

const Corpus& corpus() {
  static const Corpus made;
  return made;
}

// Skips the test outside CI, or fails it, when the corpus cannot be made.
#define REQUIRE_CORPUS()                                                        \
  do {                                                                          \
    if (!corpus().missing.empty()) {                                            \
      if (std::getenv("CI"))                                                    \
        FAIL() << corpus().missing << " is missing; the corpus cannot be made"; \
      GTEST_SKIP() << corpus().missing << " is not installed";                  \
    }                                                                           \
    ASSERT_TRUE(corpus().made) << "make_corpus.sh failed:" << corpus().failure; \
  } while (0)

class SoundCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_CORPUS(); }
  // The corpus file opened as "sound/<file>"; null when it cannot be, or when its tool did not make
  // it (a case skipped outside CI).
  std::unique_ptr<SoundStream> openMade(const char* file) {
    if (!std::filesystem::exists(dir_ + "/" + file)) {
      EXPECT_FALSE(std::getenv("CI")) << "not made";
      return nullptr;
    }
    const std::string name = std::string("sound/") + file;
    EXPECT_TRUE(io_.addFromDisk(name, dir_ + "/" + file));
    std::unique_ptr<SoundStream> s(openSoundStream(name.c_str()));
    EXPECT_TRUE(s) << cmd_.text;
    return s;
  }
  const std::string& dir_ = corpus().dir;
  CaptureCmdSystem cmd_;
  SoundTestIO io_;
};

TEST_F(SoundCorpusTest, EveryFileDecodesAsTheReferenceOrIsRefused) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string name = std::string("sound/") + c.file;
    if (!std::filesystem::exists(dir_ + "/" + c.file)) {
      // Its tool (oggenc, lame) is not installed: a skipped case outside CI only.
      EXPECT_FALSE(std::getenv("CI")) << "not made";
      continue;
    }
    ASSERT_TRUE(io_.addFromDisk(name, dir_ + "/" + c.file));
    cmd_.text.clear();
    std::unique_ptr<SoundStream> s(openSoundStream(name.c_str()));
    if (c.check == Check::kRefused) {
      EXPECT_FALSE(s);
      EXPECT_NE(cmd_.text.find("WARNING: "), std::string::npos) << cmd_.text;
      EXPECT_NE(cmd_.text.find(name), std::string::npos) << cmd_.text;
      EXPECT_NE(cmd_.text.find(c.reason), std::string::npos) << cmd_.text;
      continue;
    }
    ASSERT_TRUE(s) << cmd_.text;
    if (*c.reason) {
      EXPECT_NE(cmd_.text.find(std::string("WARNING: ") + name + ": " + c.reason), std::string::npos)
          << cmd_.text;
      if (!std::strstr(c.reason, "cut short")) {
        EXPECT_EQ(cmd_.text.find("cut short"), std::string::npos) << cmd_.text;
      }
    } else {
      EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
    }
    const SoundFormat& f = s->getFormat();
    const std::vector<uint8_t> got = readAll(s.get());
    EXPECT_EQ(int64_t(got.size()), s->getLength()) << "the length is what decodes";
    ASSERT_TRUE(s->rewind()) << "rewinding gives a working stream";
    const std::vector<uint8_t> again = readAll(s.get());
    EXPECT_EQ(again.size(), got.size());
    EXPECT_TRUE(again == got) << "a rewound stream delivers the same PCM";
    const std::string ref = c.links[0] ? std::string() : readDiskFile(dir_ + "/" + c.file + ".ref");
    switch (c.check) {
      case Check::kExact:
      case Check::kFold: {
        // The file's frames less the last 100 bytes of its "data" chunk.
        const int refChannels = c.channels;
        const int refSample = c.check == Check::kExact && f.bitsPerSample == 8 ? 1 : 2;
        const size_t frames = ref.size() / size_t(refChannels * refSample);
        const size_t played = (frames * size_t(c.sourceBlock) - 100) / size_t(c.sourceBlock);
        ASSERT_EQ(f.channels, c.channels > 2 ? 2 : c.channels);
        ASSERT_EQ(got.size(), played * f.blockAlign);
        if (c.check == Check::kExact) {
          EXPECT_EQ(0, std::memcmp(got.data(), ref.data(), got.size())) << "sample-exact";
          break;
        }
        const std::vector<int16_t> in = asS16(ref), out = asS16(got);
        const uint32_t mask = soundDefaultChannelMask(c.channels);
        size_t wrong = 0;
        for (size_t i = 0; i < played; ++i) {
          for (int side = 0; side < 2; ++side) {
            int64_t sum = 0, weights = 0;
            for (int ch = 0; ch < c.channels; ++ch) {
              const int w = soundFoldWeight(mask, ch, side);
              sum += w * in[i * size_t(c.channels) + size_t(ch)];
              weights += w;
            }
            if (out[i * 2 + size_t(side)] != int16_t(sum / weights))
              ++wrong;
          }
        }
        EXPECT_EQ(wrong, 0u) << "folded sample-exactly";
        break;
      }
      case Check::kBytes:
        EXPECT_EQ(got.size(), ref.size());
        EXPECT_EQ(0, std::memcmp(got.data(), ref.data(), std::min(got.size(), ref.size())));
        break;
      case Check::kLossy:
      case Check::kCut:
      case Check::kRateChange:
      case Check::kRateCut: {
        const std::vector<int16_t> whole = asS16(got);
        if (c.channels > 2) {
          ASSERT_EQ(f.channels, 2) << "folded to stereo";
        } else {
          ASSERT_GE(f.channels, c.channels);
        }
        // The file as a whole, or each link of a chain against its own reference.
        int links = 0;
        while (links < 3 && c.links[links])
          ++links;
        if (links == 0) {
          EXPECT_EQ(whole.size() / f.channels,
                    c.frames ? size_t(c.frames) : asF32(ref).size() / size_t(c.channels))
              << "gapless, with the exact length";
        } else {
          EXPECT_EQ(whole.size() / f.channels, size_t(c.frames)) << "gapless, with every link's length";
        }
        size_t linkStart = 0;
        for (int link = 0; link < std::max(links, 1); ++link) {
          SCOPED_TRACE(links ? "link " + std::to_string(link + 1) : std::string("the whole file"));
          const std::vector<float> want =
              asF32(links ? readDiskFile(dir_ + "/" + c.file + ".ref." + std::to_string(link + 1)) : ref);
          const size_t linkFrames = links ? size_t(c.links[link]) : whole.size() / f.channels;
          ASSERT_LE((linkStart + linkFrames) * f.channels, whole.size());
          const std::vector<int16_t> out(whole.begin() + long(linkStart * f.channels),
                                         whole.begin() + long((linkStart + linkFrames) * f.channels));
          linkStart += linkFrames;
          const size_t refFrames = want.size() / size_t(c.channels);
          const size_t outFrames = out.size() / f.channels;
          // What a channel of the output should hold: ffmpeg's, folded as the engine folds.
          auto expected = [&](size_t frame, int ch) {
            const float* in = want.data() + frame * size_t(c.channels);
            if (c.channels <= 2)
              return double(in[ch % c.channels]) * 32768.0;
            double sum = 0, weights = 0;
            for (int k = 0; k < c.channels; ++k) {
              const int w = soundFoldWeight(c.mask, k, ch);
              sum += w * double(in[k]);
              weights += w;
            }
            return sum / weights * 32768.0;
          };
          // ffmpeg's decode may lack frames at the start or at the end: the better alignment counts.
          // A cut file's last frame decodes from the bytes that remain, and decoders fill in what is
          // missing differently (ffmpeg mutes some): the comparison ends before it (one frame at
          // 8 kHz, resampled to 44.1 kHz, for a cut part of another rate).
          const size_t extra = outFrames > refFrames ? outFrames - refFrames : 0;
          ASSERT_LE(extra, 4096u);
          const size_t tail = c.check == Check::kCut ? 1152 : c.check == Check::kRateCut ? 4096 : 0;
          double signal = 0, noise = 0;
          for (const size_t shift : {size_t(0), extra}) {
            double s = 0, n = 0;
            const size_t frames = std::min(refFrames, outFrames - shift);
            for (size_t i = 0; i + tail < frames; ++i) {
              for (int ch = 0; ch < f.channels; ++ch) {
                const double x = expected(i, ch);
                const double y = out[(i + shift) * f.channels + size_t(ch)];
                s += x * x;
                n += (x - y) * (x - y);
              }
            }
            if (shift == 0 || n * signal < noise * s)
              signal = s, noise = n;
          }
          ASSERT_GT(signal, 0.0);
          const double snr = noise > 0 ? 10.0 * std::log10(signal / noise) : 200.0;
          // A fold is a mean of 16-bit channels, truncated: half a step of noise on a quieter mix.
          const double least = c.check == Check::kCut || c.channels > 2                      ? 60.0
                               : c.check == Check::kRateChange || c.check == Check::kRateCut ? 40.0
                                                                                             : 90.0;
          EXPECT_GE(snr, least) << "dB against ffmpeg's decode";
          if (c.check == Check::kRateChange) {
            // The left channel is a 300 Hz tone in every part: 600 crossings a second in the first
            // and the last quarter, played at the first part's rate.
            EXPECT_NEAR(crossingsPerSecond(out, 2, outFrames / 16, outFrames / 4, int(f.samplesPerSec)),
                        600.0, 15.0);
            EXPECT_NEAR(
                crossingsPerSecond(out, 2, outFrames * 3 / 4, outFrames * 15 / 16, int(f.samplesPerSec)),
                600.0, 15.0);
          }
        }
        break;
      }
      case Check::kRefused:
        break;
    }
  }
}

// A clone of every readable corpus file reads what its original reads, and a looping read past
// the end continues from the start (a looping MP3 does not go silent).
TEST_F(SoundCorpusTest, LoopingReadsWrapIntoTheStart) {
  for (const char* file :
       {"m_cbr.mp3", "m_rate_change.mp3", "m_rate_versions.mp3", "m_tag44_v2.mp3", "m_tag44_v25_half.mp3",
        "m_info_44k_half.mp3", "o_chained_same.ogg", "o_chained_serial.ogg", "o_cutchain_own3_58.ogg",
        "o_cutchain_one2_2000.ogg", "o_vorbis_6ch.ogg", "o_headpage_split.ogg", "o_cut_copy.ogg",
        "o_chain_short_first.ogg", "o_cut_end.ogg", "o_granule_first_2p40.ogg", "o_granule_first_max.ogg",
        "a_wma.wmv", "w_s24_stereo_48k.wav"}) {
    SCOPED_TRACE(file);
    std::unique_ptr<SoundStream> s = openMade(file);
    if (!s)
      continue;
    const int64_t length = s->getLength();
    ASSERT_GT(length, 4096);
    std::vector<uint8_t> first(4096);
    ASSERT_TRUE(s->readFully(first.data(), int(first.size()), false));
    ASSERT_TRUE(s->skip(length - 4096, false));
    std::vector<uint8_t> wrapped(8192);
    int got = 0;
    EXPECT_TRUE(s->readFully(wrapped.data(), int(wrapped.size()), true, &got));
    EXPECT_EQ(got, 8192);
    EXPECT_EQ(0, std::memcmp(wrapped.data(), first.data(), first.size()))
        << "the loop starts again at the start";
  }
}

// Files whose links vorbisfile starts elsewhere than they start: first audio packets that share
// the page that ends a link's headers (and a video's sound, all on its last page behind a video
// page), files trimmed at their start (by stream copy, or by their granule positions), chains of
// short links whose only audio page is their last, a stream copy's cut near the end, and files
// whose granule positions start above 0 or are damaged. A seek to any frame, inside the first
// page's audio, at its end, at a link's first frame or further on, delivers what a read from the
// start delivers there, and tell says that frame.
TEST_F(SoundCorpusTest, SeeksReachEveryFrameOfLinksThatStartOddly) {
  for (const char* file : {"o_headpage_join.ogg",
                           "o_headpage_split.ogg",
                           "o_headpage_one.ogg",
                           "o_headpage_chain_own.ogg",
                           "o_headpage_chain_one.ogg",
                           "o_theora_vorbis.ogg",
                           "o_cut_copy.ogg",
                           "o_cut_copy_video.ogg",
                           "o_start_trim.ogg",
                           "o_chain_short_first.ogg",
                           "o_chain_shorts.ogg",
                           "o_chain_one_page_middle.ogg",
                           "o_cut_end.ogg",
                           "o_granule_above.ogg",
                           "o_granule_above_headpage.ogg",
                           "o_granule_first_negative.ogg",
                           "o_granule_middle_2p40.ogg",
                           "o_granule_last_early.ogg",
                           "o_firstpage_rich.ogg",
                           "o_firstpage_one.ogg",
                           "o_firstpage_noise.ogg"}) {
    SCOPED_TRACE(file);
    std::unique_ptr<SoundStream> s = openMade(file);
    if (!s)
      continue;
    const std::vector<uint8_t> whole = readAll(s.get());
    const int64_t frames = int64_t(whole.size()) / 4;
    // 18 packets of 1024 frames and a few short ones open the 1.5-s files; the second links start
    // at frame 66150, or after the short first links (2205 or 4410 frames), or after 52920 frames
    // (and the third at 63945). The noise's first audio page ends at frame 14016, its second at
    // 29376.
    for (const int64_t frame :
         {int64_t(0),     int64_t(1),     int64_t(777),          int64_t(2204),         int64_t(2205),
          int64_t(4410),  int64_t(9000),  int64_t(14016),        int64_t(15000),        int64_t(16000),
          int64_t(17088), int64_t(19000), int64_t(30000),        int64_t(31000),        int64_t(52920),
          int64_t(63945), int64_t(66150), int64_t(66150 + 3000), int64_t(66150 + 7500), int64_t(100000),
          frames - 10}) {
      if (frame >= frames)
        continue;
      SCOPED_TRACE(frame);
      ASSERT_EQ(s->seek(frame, 0), 0);
      EXPECT_EQ(s->tell(), frame * 4);
      std::vector<uint8_t> got(size_t(std::min<int64_t>(4096, frames - frame)) * 4);
      int n = 0;
      EXPECT_TRUE(s->readFully(got.data(), int(got.size()), false, &n));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + frame * 4))
          << "the frames from there on";
    }
  }
}

// 6 s of noise cut 0.1 s before its end by stream copy (one audio page, the first and the last,
// whose packets decode from some 0.45 s before the cut point), and the noise with damaged granule
// positions or positions that start above 0. Each opens, delivers what it reports, and delivers
// it again after a rewind, from a clone and into a loaded sample's buffer. Damage on the first or
// a middle page, and positions above 0, leave the noise as the undamaged file plays; a last page
// whose position ends early plays all its packets; the cut plays the frames the cut meant, the
// last 4,410 of its packets, which end as the noise ends (and as ffmpeg's decode of the cut does).
TEST_F(SoundCorpusTest, CutsNearTheEndAndDamagedGranulePositionsPlayWhatThePacketsHold) {
  std::unique_ptr<SoundStream> undamaged = openMade("o_noise.ogg");
  if (!undamaged)
    return;
  const std::vector<uint8_t> noise = readAll(undamaged.get());
  ASSERT_EQ(noise.size(), 264600u * 4);
  enum class Plays { kTheNoise, kAllPackets, kTheEnd };
  const struct {
    const char* file;
    Plays plays;
  } cases[] = {
      {"o_granule_first_2p40.ogg", Plays::kTheNoise},     {"o_granule_first_max.ogg", Plays::kTheNoise},
      {"o_granule_first_negative.ogg", Plays::kTheNoise}, {"o_granule_middle_2p40.ogg", Plays::kTheNoise},
      {"o_granule_above.ogg", Plays::kTheNoise},          {"o_granule_above_headpage.ogg", Plays::kTheNoise},
      {"o_granule_last_early.ogg", Plays::kAllPackets},   {"o_cut_end.ogg", Plays::kTheEnd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    cmd_.text.clear();
    std::unique_ptr<SoundStream> s = openMade(c.file);
    if (!s)
      continue;
    EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
    const std::vector<uint8_t> got = readAll(s.get());
    EXPECT_EQ(int64_t(got.size()), s->getLength()) << "the reported length is what the first read delivers";
    ASSERT_TRUE(s->rewind());
    EXPECT_TRUE(readAll(s.get()) == got) << "a rewind delivers the same frames";
    std::unique_ptr<SoundStream> copy(s->clone());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(readAll(copy.get()) == got) << "so does a clone";
    // As a sample loads: the reported length, read whole from a stream of its own.
    std::unique_ptr<SoundStream> fresh(openSoundStream((std::string("sound/") + c.file).c_str()));
    ASSERT_TRUE(fresh);
    std::vector<uint8_t> loaded(size_t(fresh->getLength()));
    int n = 0;
    EXPECT_TRUE(fresh->readFully(loaded.data(), int(loaded.size()), false, &n));
    EXPECT_TRUE(loaded == got) << "a loaded sample holds the same frames, no silence past them";
    switch (c.plays) {
      case Plays::kTheNoise:
        EXPECT_EQ(got.size(), noise.size());
        EXPECT_TRUE(got == noise) << "the undamaged file's frames";
        break;
      case Plays::kAllPackets:
        // The noise's frames and its last packet's, which its end trim cut off.
        ASSERT_GT(got.size(), noise.size());
        EXPECT_LT(got.size() - noise.size(), 1024u * 4);
        EXPECT_TRUE(std::equal(noise.begin(), noise.end(), got.begin()));
        break;
      case Plays::kTheEnd: {
        ASSERT_EQ(got.size(), 4410u * 4);
        // The noise's last frames, followed by at most a packet's frames that its end trim cut off.
        size_t past = 0;
        while (past < 1024 &&
               !std::equal(got.begin(), got.end() - long(past * 4), noise.end() - long(4410 - past) * 4))
          ++past;
        EXPECT_LT(past, 1024u) << "the last frames of the noise";
        // ffmpeg decodes every packet of the page: the cut's frames end its decode.
        const std::vector<float> ref = asF32(readDiskFile(dir_ + "/o_cut_end.ogg.ref"));
        ASSERT_GT(ref.size(), got.size() / 2);
        const std::vector<int16_t> out = asS16(got);
        double signal = 0, error = 0;
        for (size_t i = 0; i < out.size(); ++i) {
          const double x = double(ref[ref.size() - out.size() + i]) * 32768.0;
          signal += x * x;
          error += (x - out[i]) * (x - out[i]);
        }
        EXPECT_GE(10.0 * std::log10(signal / error), 75.0) << "dB against the end of ffmpeg's decode";
        break;
      }
    }
  }
}

// The noise with positions no trim explains on the pages after its first audio page: positions
// that restart from 0 at page 5 (a splice of two sessions of one stream), every position 0, every
// page but the first audio page's 1,000 frames low; and the ends of the 64-bit range on its first
// and last audio pages (-2^63 and 2^63-1, and the reverse). Later pages never cut the start: each
// plays every frame of the undamaged file from its first (and at most its last packet's frames,
// which the end trim cut off, after them), as many as it reports, after a rewind, from a clone,
// into a loaded sample's buffer and from seeks.
TEST_F(SoundCorpusTest, PositionsThatRestartStayAtZeroOrSpanTheRangeNeverCutTheStart) {
  std::unique_ptr<SoundStream> undamaged = openMade("o_noise.ogg");
  if (!undamaged)
    return;
  const std::vector<uint8_t> noise = readAll(undamaged.get());
  ASSERT_EQ(noise.size(), 264600u * 4);
  for (const char* file : {"o_granule_restart.ogg", "o_granule_zero.ogg", "o_granule_low_after_first.ogg",
                           "o_granule_lowest_highest.ogg", "o_granule_highest_lowest.ogg"}) {
    SCOPED_TRACE(file);
    cmd_.text.clear();
    std::unique_ptr<SoundStream> s = openMade(file);
    if (!s)
      continue;
    EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
    const std::vector<uint8_t> got = readAll(s.get());
    EXPECT_EQ(int64_t(got.size()), s->getLength()) << "the reported length is what the first read delivers";
    EXPECT_GE(got.size(), noise.size()) << "every frame the packets hold";
    EXPECT_LT(got.size(), noise.size() + 1024 * 4) << "and at most the last packet's beyond the noise";
    EXPECT_TRUE(got.size() >= noise.size() && std::equal(noise.begin(), noise.end(), got.begin()))
        << "from the first frame on";
    ASSERT_TRUE(s->rewind());
    EXPECT_TRUE(readAll(s.get()) == got) << "a rewind delivers the same frames";
    std::unique_ptr<SoundStream> copy(s->clone());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(readAll(copy.get()) == got) << "so does a clone";
    std::unique_ptr<SoundStream> fresh(openSoundStream((std::string("sound/") + file).c_str()));
    ASSERT_TRUE(fresh);
    std::vector<uint8_t> loaded(size_t(fresh->getLength()));
    int n = 0;
    EXPECT_TRUE(fresh->readFully(loaded.data(), int(loaded.size()), false, &n));
    EXPECT_TRUE(loaded == got) << "a loaded sample holds the same frames";
    // The first audio page ends at frame 14016, page 4 at 44736, page 5 (where positions restart)
    // at 60096.
    const int64_t frames = int64_t(got.size()) / 4;
    for (const int64_t frame : {int64_t(0), int64_t(14016), int64_t(40128), int64_t(44736), int64_t(50000),
                                int64_t(150000), frames - 10}) {
      SCOPED_TRACE(frame);
      ASSERT_EQ(s->seek(frame, 0), 0);
      EXPECT_EQ(s->tell(), frame * 4);
      std::vector<uint8_t> part(size_t(std::min<int64_t>(4096, frames - frame)) * 4);
      EXPECT_TRUE(s->readFully(part.data(), int(part.size()), false, &n));
      EXPECT_TRUE(std::equal(part.begin(), part.end(), got.begin() + frame * 4))
          << "the frames from there on";
    }
  }
}

// The noise with a page lost (a bit flipped, so its checksum fails): one after the middle, its
// first audio page, its last page; and its last page left out. Each says so once a read ("vorbis error 3",
// the message of a hole), and delivers what it reports, again after a rewind and from a clone. The hole after
// the middle keeps the encoder's end trim (the read ends as the noise ends), and a seek behind it starts at a
// page near the frame, not at the link's start.
TEST_F(SoundCorpusTest, LostPagesAreSaidKeepTheEndTrimAndSeekFromANearbyPage) {
  std::unique_ptr<SoundStream> undamaged = openMade("o_noise.ogg");
  if (!undamaged)
    return;
  const std::vector<uint8_t> noise = readAll(undamaged.get());
  for (const char* file :
       {"o_lost_middle.ogg", "o_lost_first.ogg", "o_lost_last.ogg", "o_removed_last.ogg"}) {
    SCOPED_TRACE(file);
    std::unique_ptr<SoundStream> s = openMade(file);
    if (!s)
      continue;
    auto said = [this] {
      int count = 0;
      for (size_t at = 0; (at = cmd_.text.find("vorbis error 3\n", at)) != std::string::npos; ++at)
        ++count;
      return count;
    };
    cmd_.text.clear();
    const std::vector<uint8_t> got = readAll(s.get());
    EXPECT_EQ(said(), 1) << cmd_.text;
    EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
    EXPECT_EQ(int64_t(got.size()), s->getLength());
    ASSERT_TRUE(s->rewind());
    cmd_.text.clear();
    EXPECT_TRUE(readAll(s.get()) == got) << "a rewind delivers the same frames";
    EXPECT_EQ(said(), 1) << "said again as the read passes again";
    std::unique_ptr<SoundStream> copy(s->clone());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(readAll(copy.get()) == got) << "so does a clone";
    if (std::strcmp(file, "o_lost_middle.ogg") != 0)
      continue;
    // Page 12 ends at frame 167616: from some 10,000 frames after it the frames are the noise's,
    // to its last (none of the decoder's padding behind it).
    ASSERT_GT(got.size(), 90000u * 4);
    EXPECT_TRUE(std::equal(got.end() - 90000 * 4, got.end(), noise.end() - 90000 * 4))
        << "the noise's last frames, the end trim kept";
    const int64_t frames = int64_t(got.size()) / 4;
    for (const int64_t frame : {frames - 5000, frames - 40000, int64_t(100000)}) {
      SCOPED_TRACE(frame);
      const long long before = io_.bytesRead;
      ASSERT_EQ(s->seek(frame, 0), 0);
      EXPECT_EQ(s->tell(), frame * 4);
      std::vector<uint8_t> part(4096 * 4);
      int n = 0;
      EXPECT_TRUE(s->readFully(part.data(), int(part.size()), false, &n));
      EXPECT_TRUE(std::equal(part.begin(), part.end(), got.begin() + frame * 4))
          << "the frames from there on";
      EXPECT_LT(io_.bytesRead - before, (long long)s->sourceSize() / 4) << "read from a page near the frame";
    }
  }
}

// What a stream delivers, checked four ways: as long as it reports on its first read, and the same
// frames after a rewind, from a clone and into a sample loaded whole from a stream of its own; and
// from seeks to `frames` (those past the end left out). Returns the first read.
std::vector<uint8_t> deliversFourWays(SoundStream* s, const char* name,
                                      std::initializer_list<int64_t> frames) {
  std::vector<uint8_t> got = readAll(s);
  EXPECT_EQ(int64_t(got.size()), s->getLength()) << "the reported length is what the first read delivers";
  EXPECT_TRUE(s->rewind());
  EXPECT_TRUE(readAll(s) == got) << "a rewind delivers the same frames";
  std::unique_ptr<SoundStream> copy(s->clone());
  EXPECT_TRUE(copy && readAll(copy.get()) == got) << "so does a clone";
  std::unique_ptr<SoundStream> fresh(openSoundStream(name));
  EXPECT_TRUE(fresh);
  if (fresh) {
    std::vector<uint8_t> loaded(size_t(fresh->getLength()));
    int n = 0;
    EXPECT_TRUE(fresh->readFully(loaded.data(), int(loaded.size()), false, &n));
    EXPECT_TRUE(loaded == got) << "a loaded sample holds the same frames";
  }
  const int64_t total = int64_t(got.size()) / 4;
  for (const int64_t frame : frames) {
    if (frame > total)
      continue;
    SCOPED_TRACE("seek to " + std::to_string(frame));
    EXPECT_EQ(s->seek(frame, 0), 0);
    EXPECT_EQ(s->tell(), frame * 4);
    std::vector<uint8_t> part(size_t(std::min<int64_t>(4096, total - frame)) * 4);
    int n = 0;
    EXPECT_TRUE(part.empty() || s->readFully(part.data(), int(part.size()), false, &n));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), got.begin() + frame * 4)) << "the frames from there on";
  }
  return got;
}

int countOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
    ++count;
  return count;
}

// Damage in one link of a chain of three (the noise, then two tones) stays in it: the second or
// the third link's first page lost (its checksum fails) or left out, the second link's setup
// header left out. The intact links play as they do alone, four ways alike, and one warning names
// the damaged link and what is wrong with it.
TEST_F(SoundCorpusTest, DamageInOneLinkOfAChainLeavesTheOthersToPlay) {
  const std::string lostHeaders = " of the chained Ogg has lost its headers; it is not played";
  const std::string damagedHeaders = " of the chained Ogg has damaged headers; it is not played";
  const struct {
    const char* file;
    const char* link;  // the damaged one
    std::string what;
    std::vector<const char*> plays;
  } cases[] = {
      {"o_chain_abf.ogg", "", "", {"o_noise.ogg", "o_link_b.ogg", "o_link_f.ogg"}},
      {"o_chain_b_first_lost.ogg", "link 2", lostHeaders, {"o_noise.ogg", "o_link_f.ogg"}},
      {"o_chain_b_first_removed.ogg", "link 2", lostHeaders, {"o_noise.ogg", "o_link_f.ogg"}},
      {"o_chain_b_setup_lost.ogg", "link 2", damagedHeaders, {"o_noise.ogg", "o_link_f.ogg"}},
      {"o_chain_f_first_lost.ogg", "link 3", lostHeaders, {"o_noise.ogg", "o_link_b.ogg"}},
      {"o_chain_f_first_removed.ogg", "link 3", lostHeaders, {"o_noise.ogg", "o_link_b.ogg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> want;
    std::vector<int64_t> starts;  // where each link that plays starts
    for (const char* link : c.plays) {
      std::unique_ptr<SoundStream> alone = openMade(link);
      ASSERT_TRUE(alone);
      starts.push_back(int64_t(want.size()) / 4);
      const std::vector<uint8_t> frames = readAll(alone.get());
      want.insert(want.end(), frames.begin(), frames.end());
    }
    cmd_.text.clear();
    std::unique_ptr<SoundStream> s = openMade(c.file);
    if (!s)
      continue;
    if (*c.link) {
      EXPECT_EQ(countOf(cmd_.text, "WARNING"), 1) << cmd_.text;
      EXPECT_NE(cmd_.text.find("WARNING: sound/" + std::string(c.file) + ": " + c.link + c.what),
                std::string::npos)
          << cmd_.text;
    } else {
      EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
    }
    const std::string name = std::string("sound/") + c.file;
    const std::vector<uint8_t> got = deliversFourWays(
        s.get(), name.c_str(), {0, starts[1] - 10, starts[1], starts[1] + 5000, starts.back() + 30000});
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the intact links, as they play alone";
  }
}

// An undecodable packet (its page's checksum right) behind two that decode on the noise's first
// audio page: the file plays, as long as it says, every frame but those the packet and its
// neighbours' overlap hold; from a few packets on, the noise's frames. (Refused as "damaged
// headers" before, and vorbisfile, started on that page, drops a good packet for the bad one.)
TEST_F(SoundCorpusTest, AnUndecodablePacketOnTheFirstAudioPageIsSkippedAlone) {
  std::unique_ptr<SoundStream> undamaged = openMade("o_noise.ogg");
  if (!undamaged)
    return;
  const std::vector<uint8_t> noise = readAll(undamaged.get());
  cmd_.text.clear();
  std::unique_ptr<SoundStream> s = openMade("o_bad_first_packet.ogg");
  if (!s)
    return;
  EXPECT_NE(
      cmd_.text.find("WARNING: sound/o_bad_first_packet.ogg: 1 of its packets cannot be decoded; the rest "
                     "plays"),
      std::string::npos)
      << cmd_.text;
  const std::vector<uint8_t> got =
      deliversFourWays(s.get(), "sound/o_bad_first_packet.ogg", {0, 100, 2000, 5000, 20000, 150000});
  ASSERT_LT(got.size(), noise.size());
  EXPECT_GT(got.size(), noise.size() - 2048 * 4) << "at most the frames of the packet's overlaps are lost";
  EXPECT_TRUE(std::equal(noise.end() - 250000 * 4, noise.end(), got.end() - 250000 * 4))
      << "the noise's frames after it";
}

// Every header and the first audio packets on the first page (the identification header not on a
// page of its own): 18 packets of the 6-s noise, 5 of the 1.5-s sound, and every packet of the
// 0.25-s one but its last, alone on the last page. Each plays every frame the same packets play
// when paged the usual way, from the first: as long as it reports, on its first read, after a
// rewind, from a clone and into a loaded sample, and from seeks into the first page's audio, at
// its end and further on. (The first page's granule position was taken for the headers' 0: a
// packet's frames were lost where the next page begins, and seeks landed elsewhere.)
TEST_F(SoundCorpusTest, EveryHeaderAndTheFirstAudioOnTheFirstPagePlayAsTheUsualPaging) {
  const struct {
    const char* file;
    const char* usual;  // the same packets paged otherwise
  } cases[] = {{"o_firstpage_noise.ogg", "o_noise.ogg"},
               {"o_firstpage_rich.ogg", "o_headpage_join.ogg"},
               {"o_firstpage_one.ogg", "o_headpage_one.ogg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<SoundStream> usual = openMade(c.usual);
    if (!usual)
      continue;
    const std::vector<uint8_t> want = readAll(usual.get());
    cmd_.text.clear();
    std::unique_ptr<SoundStream> s = openMade(c.file);
    if (!s)
      continue;
    const std::string name = std::string("sound/") + c.file;
    // The noise's first page ends at frame 17088, its second at 29376; the 1.5-s sound's first at
    // 4160; the short sound's at 10001.
    const std::vector<uint8_t> got =
        deliversFourWays(s.get(), name.c_str(),
                         {0, 1, 777, 2048, 4160, 5000, 10001, 11000, 13000, 17088, 20000, 29376, 33075, 44100,
                          66140, 88200, 150000, 264590});
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the frames of the usual paging, from the first";
    EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
    EXPECT_EQ(cmd_.text.find("vorbis error"), std::string::npos) << cmd_.text;
  }
}

// The bytes of the Ogg page at `at`.
size_t pageBytes(const std::string& file, size_t at) {
  size_t length = 27 + uint8_t(file[at + 26]);
  for (size_t i = 0; i < uint8_t(file[at + 26]); ++i)
    length += uint8_t(file[at + 27 + i]);
  return length;
}

// 2,000 pages of streams never started (each the second page of its stream): after the noise,
// before it, between it and a tone, and among the noise's own pages. A run of them is said once,
// numbered as the links they are, and the links around it play as they do alone; among a link's
// pages they are pages of other streams whose first pages are lost, and the link plays whole.
// (Each was a link of its own, said on its own; among the noise's pages they took its later pages
// with them.)
TEST_F(SoundCorpusTest, PagesOfStreamsNeverStartedAreSaidOnceForTheRun) {
  std::unique_ptr<SoundStream> noiseAlone = openMade("o_noise.ogg");
  std::unique_ptr<SoundStream> toneAlone = openMade("o_link_b.ogg");
  if (!noiseAlone || !toneAlone)
    return;
  const std::vector<uint8_t> noise = readAll(noiseAlone.get()), tone = readAll(toneAlone.get());
  const std::string noiseFile = readDiskFile(dir_ + "/o_noise.ogg"),
                    toneFile = readDiskFile(dir_ + "/o_link_b.ogg");
  std::string orphans;
  for (int i = 0; i < 2000; ++i)
    orphans += oggPage(9000 + i, true);
  // The noise's pages up to its third (its first audio page), then the rest.
  size_t third = 0;
  for (int page = 0; page < 3; ++page)
    third += pageBytes(noiseFile, third);
  const std::string run = " of the chained Ogg have lost their headers; they are not played";
  const struct {
    const char* what;
    std::string file;
    std::string said;  // the one warning, or none
    std::vector<uint8_t> plays;
  } cases[] = {
      {"after the noise", noiseFile + orphans, "links 2 to 2001" + run, noise},
      {"before the noise", orphans + noiseFile, "links 1 to 2000" + run, noise},
      {"between the noise and a tone", noiseFile + orphans + toneFile, "links 2 to 2001" + run, {}},
      {"among the noise's pages", noiseFile.substr(0, third) + orphans + noiseFile.substr(third), "", noise},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> want = c.plays;
    if (want.empty()) {
      want = noise;
      want.insert(want.end(), tone.begin(), tone.end());
    }
    io_.addBytes("stray.ogg", c.file);
    cmd_.text.clear();
    std::unique_ptr<SoundStream> s(openSoundStream("stray.ogg"));
    ASSERT_TRUE(s) << cmd_.text;
    if (c.said.empty()) {
      EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
    } else {
      EXPECT_EQ(countOf(cmd_.text, "WARNING"), 1) << cmd_.text;
      EXPECT_NE(cmd_.text.find("WARNING: stray.ogg: " + c.said + "\n"), std::string::npos) << cmd_.text;
    }
    const int64_t noiseFrames = int64_t(noise.size()) / 4;
    const std::vector<uint8_t> got =
        deliversFourWays(s.get(), "stray.ogg", {0, 20000, noiseFrames - 10, noiseFrames, noiseFrames + 5000});
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the links as they play alone";
  }
}

// Bytes the reader takes from its file for an open, a whole read, a rewind and a seek with a read.
long long bytesForAPass(SoundTestIO& io, const std::string& name, std::vector<uint8_t>* first) {
  const long long before = io.bytesRead;
  std::unique_ptr<SoundStream> s(openSoundStream(name.c_str()));
  EXPECT_TRUE(s);
  if (!s)
    return 0;
  *first = readAll(s.get());
  EXPECT_TRUE(s->rewind());
  std::vector<uint8_t> piece(4096 * 4);
  EXPECT_TRUE(s->readFully(piece.data(), int(piece.size()), false));
  const int64_t middle = int64_t(first->size()) / 8;
  EXPECT_EQ(s->seek(middle, 0), 0);
  EXPECT_TRUE(s->readFully(piece.data(), int(piece.size()), false));
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), first->begin() + middle * 4)) << "the seek's frames";
  return io.bytesRead - before;
}

// 20,000 first pages of other streams in the noise's link, before its first page and behind it:
// the noise plays as it does alone, and the reader reads the file once and the noise's own pages a
// few times for an open, a whole read, a rewind and a seek: the decoder is never shown the other
// streams' pages. (It was, and its open checked each first page against all those before it.)
TEST_F(SoundCorpusTest, ThousandsOfOtherStreamsInALinkAreNotShownToTheDecoder) {
  std::unique_ptr<SoundStream> alone = openMade("o_noise.ogg");
  if (!alone)
    return;
  const std::vector<uint8_t> noise = readAll(alone.get());
  const std::string noiseFile = readDiskFile(dir_ + "/o_noise.ogg");
  const size_t first = pageBytes(noiseFile, 0);
  std::string others;
  for (int i = 0; i < 20000; ++i)
    others += oggPage(9000 + i, false);
  for (const bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "behind the noise's first page" : "before it");
    const std::string file =
        behind ? noiseFile.substr(0, first) + others + noiseFile.substr(first) : others + noiseFile;
    io_.addBytes("streams.ogg", file);
    cmd_.text.clear();
    std::vector<uint8_t> got;
    const long long read = bytesForAPass(io_, "streams.ogg", &got);
    EXPECT_TRUE(got == noise) << "the noise's frames";
    EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
    EXPECT_LT(read, (long long)(file.size() + 4 * noiseFile.size()))
        << read << " bytes read of a file of " << file.size() << " whose Vorbis stream takes "
        << noiseFile.size();
    std::unique_ptr<SoundStream> s(openSoundStream("streams.ogg"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(deliversFourWays(s.get(), "streams.ogg", {0, 5000, 20000, 150000}) == noise);
  }
  // The other streams behind a first page that holds every header and the first audio, and nothing
  // of that stream after them: the window, one page, leaves nothing out, and vorbisfile cannot open
  // a stream of one page: refused with a warning.
  std::unique_ptr<SoundStream> firstPage = openMade("o_firstpage_noise.ogg");
  if (!firstPage)
    return;
  const std::string firstPageFile = readDiskFile(dir_ + "/o_firstpage_noise.ogg");
  io_.addBytes("streams.ogg", firstPageFile.substr(0, pageBytes(firstPageFile, 0)) + others);
  cmd_.text.clear();
  EXPECT_EQ(openSoundStream("streams.ogg"), nullptr);
  EXPECT_NE(cmd_.text.find("WARNING: Input(streams.ogg) is Ogg Vorbis"), std::string::npos) << cmd_.text;
}

// Junk after the last page (1, 2 and 8 MB of 'O', of zeros, of random bytes): the noise plays as
// it does alone, and the reader reads the junk once. (vorbisfile's open searched back from
// the end in 64 KB steps, each reading to the end: 566 MB for 8 MB of zeros.)
TEST_F(SoundCorpusTest, JunkAfterTheLastPageIsReadOnce) {
  std::unique_ptr<SoundStream> undamaged = openMade("o_noise.ogg");
  if (!undamaged)
    return;
  const std::vector<uint8_t> noise = readAll(undamaged.get());
  const std::string file = readDiskFile(dir_ + "/o_noise.ogg");
  uint32_t seed = 12345;
  for (const char kind : {'O', '\0', 'r'}) {
    for (const int mb : {1, 2, 8}) {
      SCOPED_TRACE(std::string(1, kind == '\0' ? '0' : kind) + " x " + std::to_string(mb) + " MB");
      std::string junk(size_t(mb) << 20, kind);
      if (kind == 'r')
        for (char& c : junk)
          c = char((seed = seed * 1664525u + 1013904223u) >> 24);
      io_.addBytes("junk.ogg", file + junk);
      cmd_.text.clear();
      std::vector<uint8_t> got;
      const long long read = bytesForAPass(io_, "junk.ogg", &got);
      EXPECT_TRUE(got == noise) << "the noise's frames";
      EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
      const long long size = (long long)(file.size() + junk.size());
      EXPECT_LT(read, size + 4 * (long long)file.size()) << read << " bytes read of a file of " << size;
    }
  }
}

// 30 s of noise on some 1,300 pages with junk between every two (a few bytes, some of them a page
// header with no page behind it): it plays as the clean file does; with every 25th page damaged
// too, it plays four ways alike and says so once a read. Either costs a few readings of the file,
// seeks included.
TEST_F(SoundCorpusTest, ThousandsOfSmallHolesCostAFewReadings) {
  std::unique_ptr<SoundStream> clean = openMade("o_noise30_each.ogg");
  if (!clean)
    return;
  const std::vector<uint8_t> noise = readAll(clean.get());
  const std::string file = readDiskFile(dir_ + "/o_noise30_each.ogg");
  std::vector<size_t> pages;
  for (size_t at = 0; at + 27 <= file.size();) {
    pages.push_back(at);
    size_t length = 27 + uint8_t(file[at + 26]);
    for (size_t i = 0; i < uint8_t(file[at + 26]); ++i)
      length += uint8_t(file[at + 27 + i]);
    at += length;
  }
  ASSERT_GT(pages.size(), 1000u);
  pages.push_back(file.size());
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "junk and damaged pages" : "junk between the pages");
    std::string holed;
    uint32_t seed = 777;
    for (size_t p = 0; p + 1 < pages.size(); ++p) {
      std::string page = file.substr(pages[p], pages[p + 1] - pages[p]);
      if (damaged && p > 3 && p % 25 == 0)
        page[page.size() / 2] ^= 0x40;
      holed += page;
      seed = seed * 1664525u + 1013904223u;
      std::string junk = p % 3 == 0 ? std::string("OggS\0\2", 6) : std::string();
      junk.resize(junk.size() + 1 + (seed >> 27), char(seed >> 8));
      holed += junk;
    }
    io_.addBytes("holes.ogg", holed);
    cmd_.text.clear();
    std::vector<uint8_t> got;
    const long long read = bytesForAPass(io_, "holes.ogg", &got);
    EXPECT_LT(read, 3 * (long long)holed.size()) << read << " bytes read of " << holed.size();
    std::unique_ptr<SoundStream> s(openSoundStream("holes.ogg"));
    ASSERT_TRUE(s);
    cmd_.text.clear();
    const int64_t total = int64_t(got.size()) / 4;
    EXPECT_TRUE(deliversFourWays(s.get(), "holes.ogg", {0, 7000, total / 3, total / 2, total - 100}) == got);
    if (!damaged) {
      EXPECT_TRUE(got == noise) << "the clean file's frames";
    } else {
      EXPECT_LT(got.size(), noise.size());
      EXPECT_GE(countOf(cmd_.text, "vorbis error 3"), 1) << cmd_.text;
    }
    // 120 seeks, each from a page near its frame: a few pages read, never the link from its start.
    int far = 0;
    for (int k = 1; k <= 120; ++k) {
      const int64_t frame = total * k / 121;
      const long long before = io_.bytesRead;
      ASSERT_EQ(s->seek(frame, 0), 0);
      std::vector<uint8_t> part(1024 * 4);
      int n = 0;
      EXPECT_TRUE(s->readFully(part.data(), int(part.size()), false, &n));
      EXPECT_TRUE(std::equal(part.begin(), part.end(), got.begin() + frame * 4)) << "seek to " << frame;
      far += io_.bytesRead - before > 16384;
    }
    EXPECT_EQ(far, 0) << "seeks that read more than 16 KB";
  }
}

// 30 s of noise on some 1,300 pages, every third page lost (its checksum fails) and a few zeros
// behind every page: no page has whole neighbours, yet a seek starts from a page near its frame and
// reads a few pages, and delivers what a read from the start delivers there. (Each seek decoded
// the link from its start.)
TEST_F(SoundCorpusTest, SeeksWhereEveryThirdPageIsLostStartNearTheirFrame) {
  if (!openMade("o_noise30_each.ogg"))
    return;
  const std::string file = readDiskFile(dir_ + "/o_noise30_each.ogg");
  std::vector<size_t> pages;
  for (size_t at = 0; at + 27 <= file.size(); at += pageBytes(file, at))
    pages.push_back(at);
  ASSERT_GT(pages.size(), 1000u);
  pages.push_back(file.size());
  std::string damaged;
  for (size_t p = 0; p + 1 < pages.size(); ++p) {
    std::string page = file.substr(pages[p], pages[p + 1] - pages[p]);
    if (p > 3 && p % 3 == 0 && p + 2 < pages.size())
      page[page.size() / 2] ^= 0x40;
    damaged += page + std::string(40, '\0');
  }
  io_.addBytes("thirds.ogg", damaged);
  std::unique_ptr<SoundStream> s(openSoundStream("thirds.ogg"));
  ASSERT_TRUE(s);
  const std::vector<uint8_t> got = readAll(s.get());
  const int64_t total = int64_t(got.size()) / 4;
  ASSERT_GT(total, 44100 * 20);
  int far = 0;
  for (int k = 1; k <= 60; ++k) {
    const int64_t frame = total * k / 61;
    const long long before = io_.bytesRead;
    ASSERT_EQ(s->seek(frame, 0), 0);
    EXPECT_EQ(s->tell(), frame * 4);
    std::vector<uint8_t> part(1024 * 4);
    int n = 0;
    EXPECT_TRUE(s->readFully(part.data(), int(part.size()), false, &n));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), got.begin() + frame * 4)) << "seek to " << frame;
    far += io_.bytesRead - before > 16384;
  }
  EXPECT_EQ(far, 0) << "seeks that read more than 16 KB of a file of " << damaged.size();
}

// Chains of 300 short links (0.2 s each, and the noise's 6 s): each reads its file a few times
// over for an open, a whole read, a rewind and a seek, and plays every link.
TEST_F(SoundCorpusTest, LongChainsCostAFewReadings) {
  for (const char* link : {"o_blip.ogg", "o_noise.ogg"}) {
    SCOPED_TRACE(link);
    std::unique_ptr<SoundStream> alone = openMade(link);
    if (!alone)
      return;
    const std::vector<uint8_t> frames = readAll(alone.get());
    const int links = std::strcmp(link, "o_blip.ogg") == 0 ? 300 : 40;
    const std::string one = readDiskFile(dir_ + "/" + link);
    std::string chain;
    for (int i = 0; i < links; ++i)
      chain += one;
    io_.addBytes("chain.ogg", chain);
    std::vector<uint8_t> got;
    const long long read = bytesForAPass(io_, "chain.ogg", &got);
    EXPECT_EQ(got.size(), frames.size() * size_t(links)) << "every link";
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), got.end() - long(frames.size())));
    EXPECT_LT(read, 4 * (long long)chain.size()) << read << " bytes read of " << chain.size();
  }
}

// A video's sound and an Opus and a Vorbis stream in one file, cut inside the Vorbis stream's
// first page (behind the other stream's): refused as cut short, not as a file of another codec
// (the whole files play, in the table above).
TEST_F(SoundCorpusTest, FilesCutInsideTheVorbisFirstPageBehindAnotherStreamAreCutShort) {
  for (const char* file : {"o_theora_vorbis.ogg", "o_opus_vorbis.ogg"}) {
    SCOPED_TRACE(file);
    if (!std::filesystem::exists(dir_ + "/" + file)) {
      EXPECT_FALSE(std::getenv("CI")) << "not made";
      continue;
    }
    const std::string bytes = readDiskFile(dir_ + "/" + file);
    // The Vorbis stream's first page: the second page, behind the other stream's first.
    size_t vorbis = 0;
    for (size_t at = 0; at + 27 < bytes.size() && !vorbis;) {
      const size_t segments = uint8_t(bytes[at + 26]);
      size_t length = 27 + segments;
      for (size_t i = 0; i < segments; ++i)
        length += uint8_t(bytes[at + 27 + i]);
      if (at > 0 && bytes.compare(at + 27 + segments, 7, "\x01vorbis") == 0)
        vorbis = at;
      at += length;
    }
    ASSERT_GT(vorbis, 0u);
    for (const size_t into : {1, 3, 5, 6, 20, 27, 28, 31, 40, 57}) {
      SCOPED_TRACE(into);
      io_.addBytes("cut.ogg", bytes.substr(0, vorbis + into));
      cmd_.text.clear();
      EXPECT_EQ(openSoundStream("cut.ogg"), nullptr);
      EXPECT_NE(cmd_.text.find("cut short before the end of its headers (" + std::to_string(vorbis + into) +
                               " bytes)"),
                std::string::npos)
          << cmd_.text;
      EXPECT_EQ(cmd_.text.find("not Vorbis"), std::string::npos) << cmd_.text;
    }
  }
}

// Chains cut inside a later link's headers, files whose first audio packets share the page that
// ends a link's headers, files trimmed at their start, chains of short links, a cut near the end
// and damaged granule positions, through the sound manager, as a sample loaded whole and as a
// streamed one:
// each plays its whole links, sample for sample as the reader decodes them (which the table above
// compares with ffmpeg's decode), for their length and heard to their end, then falls silent.
class SoundCorpusPlayTest : public SoundManagerFixture {
 protected:
  void SetUp() override {
    SoundManagerFixture::SetUp();
    REQUIRE_CORPUS();
  }
};

TEST_F(SoundCorpusPlayTest, WholeLinksPlayLoadedAndStreamed) {
  const struct {
    const char* file;
    int frames;   // of the whole links
    int cutLink;  // the link the file cuts short (0: none)
  } cases[] = {{"o_cutchain_one2_58.ogg", 44100, 2},
               {"o_cutchain_own2_2000.ogg", 44100, 2},
               {"o_cutchain_long2_2000.ogg", 110250, 2},
               {"o_cutchain_one3_2000.ogg", 44100 + 52920, 3},
               {"o_cutchain_own3_58.ogg", 44100 + 52920, 3},
               {"o_headpage_join.ogg", 66150, 0},
               {"o_headpage_one.ogg", 11025, 0},
               {"o_headpage_chain_own.ogg", 66150 + 52920, 0},
               {"o_headpage_chain_one.ogg", 66150 + 52920, 0},
               {"o_theora_vorbis.ogg", 44100, 0},
               {"o_cut_copy.ogg", 176400 - 57330, 0},
               {"o_cut_copy_video.ogg", 176400 - 57330, 0},
               {"o_start_trim.ogg", 66150 - 1000, 0},
               {"o_chain_short_first.ogg", 2205 + 52920, 0},
               {"o_chain_shorts.ogg", 4410 + 6615, 0},
               {"o_chain_one_page_middle.ogg", 52920 + 11025 + 44100, 0},
               {"o_cut_end.ogg", 4410, 0},
               {"o_granule_first_2p40.ogg", 264600, 0},
               {"o_granule_first_negative.ogg", 264600, 0},
               {"o_firstpage_rich.ogg", 66150, 0},
               {"o_firstpage_one.ogg", 11025, 0},
               {"o_firstpage_noise.ogg", 264600, 0}};
  for (const auto& c : cases) {
    for (const bool streamed : {false, true}) {
      // A file longer than s_maxSampleLength seconds (2 at the least) streams.
      if (streamed && c.frames <= 2 * kAudioOutputRate)
        continue;
      SCOPED_TRACE(std::string(c.file) + (streamed ? ", streamed" : ", loaded"));
      if (!std::filesystem::exists(corpus().dir + "/" + c.file)) {
        EXPECT_FALSE(std::getenv("CI")) << "not made";
        continue;
      }
      const std::string name = std::string("sound/") + (streamed ? "streamed/" : "loaded/") + c.file;
      ASSERT_TRUE(io_.addFromDisk(name, corpus().dir + "/" + c.file));
      std::unique_ptr<SoundStream> stream(openSoundStream(name.c_str()));
      ASSERT_TRUE(stream);
      const std::vector<int16_t> pcm = asS16(readAll(stream.get()));
      EXPECT_EQ(pcm.size(), size_t(c.frames) * 2);
      g_conVarSystem->find("s_maxSampleLength")->setInt(streamed ? 2 : 60);
      SoundShader* s = shader("global " + name);
      ASSERT_EQ(s->numSamples(), 1);
      EXPECT_EQ((s->sample(0)->getFlags() & kSampleStreamed) != 0, streamed);
      SoundEmitterLocal* e = static_cast<SoundEmitterLocal*>(manager_->allocSoundEmitter());
      cmd_.text.clear();
      const int ms = e->startSound(s, 0, 0, 0);
      EXPECT_EQ(ms, c.frames * 1000 / kAudioOutputRate) << "the whole links' length";
      if (c.cutLink) {
        EXPECT_NE(cmd_.text.find("WARNING: " + name + ": link " + std::to_string(c.cutLink) +
                                 " of the chained Ogg is cut short before its audio"),
                  std::string::npos)
            << cmd_.text;
      } else {
        EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
      }
      ASSERT_TRUE(e->channel(0).getSample() && e->channel(0).getSample()->voice());
      const double gain = audioGainOfLevel(e->channel(0).getSample()->voice()->volume());
      const std::vector<int16_t> out = play(ms + 300);
      ASSERT_GE(out.size(), pcm.size() + 2 * 4410);
      int mismatches = 0;
      for (size_t i = 0; i < pcm.size(); ++i) {
        if (std::fabs(out[i] - pcm[i] * gain) > 1.5 && mismatches++ < 5)
          ADD_FAILURE() << "sample " << i << ": " << out[i] << " instead of " << pcm[i] * gain;
      }
      EXPECT_EQ(mismatches, 0);
      const auto end = out.begin() + long(pcm.size());
      const std::vector<int16_t> last(end - 2 * 2205, end);
      EXPECT_GT(rms(last, 0), 1000.0) << "heard to the end: no silence where frames went missing";
      for (size_t i = pcm.size() + 2 * 4410; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << "silence after the whole links";
      delete e;
    }
  }
}

// The noise with its last page lost (its checksum fails) and left out, as a sample loaded whole and
// as a streamed one: the load, which reads to the last frame and no further, says it once, as a
// read of the stream does, and playing to the end says no more. (A load of the removed page said
// nothing: the link's end, where it was said, is met only by a read past the last frame.)
TEST_F(SoundCorpusPlayTest, ALostLastPageIsSaidOnceAsASampleLoads) {
  for (const char* file : {"o_lost_last.ogg", "o_removed_last.ogg"}) {
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(file) + (streamed ? ", streamed" : ", loaded"));
      if (!std::filesystem::exists(corpus().dir + "/" + file)) {
        EXPECT_FALSE(std::getenv("CI")) << "not made";
        continue;
      }
      const std::string name = std::string("sound/") + (streamed ? "streamed/" : "loaded/") + file;
      ASSERT_TRUE(io_.addFromDisk(name, corpus().dir + "/" + file));
      g_conVarSystem->find("s_maxSampleLength")->setInt(streamed ? 2 : 60);
      SoundShader* s = shader("global " + name);
      ASSERT_EQ(s->numSamples(), 1);
      SoundEmitterLocal* e = static_cast<SoundEmitterLocal*>(manager_->allocSoundEmitter());
      cmd_.text.clear();
      const int ms = e->startSound(s, 0, 0, 0);
      ASSERT_GT(ms, 5000);
      if (!streamed) {
        EXPECT_EQ(countOf(cmd_.text, "vorbis error 3\n"), 1) << "said by the load: " << cmd_.text;
      }
      play(ms + 300);
      EXPECT_EQ(countOf(cmd_.text, "vorbis error 3\n"), 1) << "said once: " << cmd_.text;
      EXPECT_EQ(cmd_.text.find("WARNING"), std::string::npos) << cmd_.text;
      delete e;
    }
  }
}

}  // namespace
