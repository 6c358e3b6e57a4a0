// The sound manager inside the engine: the common manager starts it under its mask bit beside the
// real file system, declarations and commands; the sample game's sound shaders (demo/media) play
// through the local emitter and the "play" command, and the manual-render mode hears them. Long
// Ogg chains, made at test time, open loose and from a pack and play without the process growing;
// oddly paged files and stray pages play what they hold.
#include <gtest/gtest.h>
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/declsystem.h"
#include "lib/interface/soundsystem.h"
#include "platform/audio.h"
#include "sound/sndmanager.h"
#include "sound/soundstream.h"
#include "system/commonmanager.h"
#include "system/iopack.h"
#include "tests/sound/support/oggpage.h"
#include "tests/system/io_test_tree.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fs = std::filesystem;

namespace {

double renderRms(int ms) {
  double sum = 0;
  size_t n = 0;
  for (int t = 0; t < ms; t += 10) {
    g_soundSystem->update();
    std::vector<int16_t> piece(size_t(kAudioOutputRate / 100) * 2);
    audioRender(piece.data(), int(piece.size() / 2));
    for (int16_t v : piece)
      sum += double(v) * v, ++n;
  }
  return std::sqrt(sum / double(n));
}

// Bytes the process holds on its heap (the sanitizers' count where they replace the allocator).
int64_t heapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return int64_t(__sanitizer_get_current_allocated_bytes());
#else
  return int64_t(mallinfo2().uordblks);
#endif
}

std::string readFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool haveTools() {
  return std::system("command -v sox >/dev/null 2>&1 && command -v oggenc >/dev/null 2>&1") == 0;
}

// A chain of `links` encodes of one sound of `seconds` (a 44.1 kHz stereo tone), each with a
// serial number of its own, one after the other in `file`.
bool makeChain(const fs::path& file, int links, const char* seconds) {
  const fs::path dir = file.parent_path();
  const std::string script =
      "cd '" + dir.string() + "' && sox -R -n -r 44100 -c 2 -b 16 link.wav synth " + seconds +
      " sine 440 sine 550 vol 0.5 && : >'" + file.string() + "' && for i in $(seq 1 " +
      std::to_string(links) +
      "); do oggenc -Q -q 4 -s $((7000 + i)) -o link.ogg link.wav && cat link.ogg >>'" + file.string() +
      "' || exit 1; done && rm -f link.wav link.ogg";
  return std::system(script.c_str()) == 0;
}

// What a stream delivers from where it stands to its end: the byte count and a digest.
struct Delivered {
  int64_t bytes = 0;
  uint64_t digest = 1469598103934665603ull;
  bool operator==(const Delivered& o) const { return bytes == o.bytes && digest == o.digest; }
};

Delivered readToEnd(SoundStream* stream) {
  Delivered d;
  std::vector<uint8_t> buf(65536 + 6);
  for (int n; (n = stream->read(buf.data(), int(buf.size()))) > 0;) {
    d.bytes += n;
    for (int i = 0; i < n; ++i)
      d.digest = (d.digest ^ buf[size_t(i)]) * 1099511628211ull;
  }
  return d;
}

// The engine started over a media folder of its own, made by the test; torn down however the
// test ends.
class SoundEngineChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveTools()) {
      if (std::getenv("CI"))
        FAIL() << "sox and oggenc are needed to make the chains";
      GTEST_SKIP() << "sox or oggenc is not installed";
    }
    const char* base = std::getenv("QUILL_TEST_TMP");
    root_ = fs::path(base ? base : "/tmp") /
            (std::string("sound_engine_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "media" / "sound");
    oldCwd_ = fs::current_path();
  }
  // Starts the engine in the media folder once the test has filled it.
  bool start() {
    fs::current_path(root_);
    SndManager::useManualOutput(true);
    started_ = getCommonManager()->init(
        nullptr, nullptr, kInitConVars | kInitCommands | kInitDecls | kInitFileSystem | kInitSound);
    return started_;
  }
  void TearDown() override {
    if (started_) {
      g_soundSystem->stopAllSounds();
      destroyCommonManager();
    }
    SndManager::useManualOutput(false);
    if (!oldCwd_.empty())
      fs::current_path(oldCwd_);
    fs::remove_all(root_);
  }
  fs::path media() const { return root_ / "media"; }

  fs::path root_, oldCwd_;
  bool started_ = false;
};

// A chain of 300 one-second links (2.3 MB), loose and in a pack: each opens, reports 300 s,
// delivers them on its first read, after a rewind and from a clone, and plays for 300 s; the
// packed one inflates a few times its size for all that. (The reader's per-call budget refused
// both as "damaged headers": vorbisfile's open of a chain reads some 100 KB a link.)
TEST_F(SoundEngineChainTest, ChainsOfManyLinksOpenAndPlayLooseAndFromAPack) {
  fs::create_directories(media() / "sound" / "loose");
  ASSERT_TRUE(makeChain(media() / "sound" / "loose" / "chain300.ogg", 300, "1"));
  ASSERT_TRUE(iotest::writeZip(
      (media() / "chains.bqp").string(),
      {{"sound/packed/chain300.ogg", readFileBytes(media() / "sound" / "loose" / "chain300.ogg")}}));
  std::ofstream(media() / "sound" / "chains.sndshd")
      << "sound chains/loose { global omni_directional sound/loose/chain300.ogg }\n"
         "sound chains/packed { global omni_directional sound/packed/chain300.ogg }\n";
  ASSERT_TRUE(start());
  const int64_t fileBytes = int64_t(fs::file_size(media() / "sound" / "loose" / "chain300.ogg"));
  for (const char* name : {"sound/loose/chain300.ogg", "sound/packed/chain300.ogg"}) {
    SCOPED_TRACE(name);
    const uint64_t inflated = IOPack::bytesInflated();
    std::unique_ptr<SoundStream> s(openSoundStream(name));
    ASSERT_TRUE(s) << "a valid chain opens";
    EXPECT_EQ(s->getLength(), 300 * 44100 * 4) << "300 s reported";
    const Delivered first = readToEnd(s.get());
    EXPECT_EQ(first.bytes, s->getLength()) << "and delivered";
    ASSERT_TRUE(s->rewind());
    EXPECT_TRUE(readToEnd(s.get()) == first) << "again after a rewind";
    EXPECT_EQ(s->seek(150 * 44100, 0), 0);
    std::unique_ptr<SoundStream> copy(s->clone());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(readToEnd(copy.get()) == first) << "and from a clone";
    // Each link opens with a seek back over it: in a deflated entry that once inflated the whole
    // entry up to the link again (65 s to open 1,000 links).
    const int64_t work = int64_t(IOPack::bytesInflated() - inflated);
    if (std::strstr(name, "packed")) {
      EXPECT_LT(work, 12 * fileBytes)
          << work << " bytes inflated for two opens, three reads and a seek of " << fileBytes;
    }
  }
  EXPECT_EQ(g_soundSystem->playLocalSound("chains/loose", -1, 0), 300000) << "the loose chain plays 300 s";
  EXPECT_GT(renderRms(100), 300.0);
  EXPECT_EQ(g_soundSystem->playLocalSound("chains/packed", -1, 0), 300000) << "so does the packed one";
  EXPECT_GT(renderRms(100), 300.0);
}

// A chain of three one-second links whose second lost its first page, and the intact chain with
// 2 MB of junk behind its last page in a deflated pack: the engine loads both through their sound
// shaders, plays the intact links for their length, names only the damaged link, and inflates the
// packed file's junk a few times at most. (The damaged chain was refused whole; the junk froze the
// engine in vorbisfile's open, which searched back from the end in 64 KB steps.)
TEST_F(SoundEngineChainTest, DamagedLinksAndJunkTailsPlayWhatTheyHold) {
  fs::create_directories(media() / "sound" / "damaged");
  ASSERT_TRUE(makeChain(media() / "sound" / "damaged" / "chain3.ogg", 3, "1"));
  const std::string chain = readFileBytes(media() / "sound" / "damaged" / "chain3.ogg");
  // The second link's first page: the second page that starts a stream.
  size_t at = 0, starts = 0, lost = 0, lostBytes = 0;
  while (at + 27 <= chain.size() && !lostBytes) {
    size_t length = 27 + uint8_t(chain[at + 26]);
    for (size_t i = 0; i < uint8_t(chain[at + 26]); ++i)
      length += uint8_t(chain[at + 27 + i]);
    if ((chain[at + 5] & 2) && ++starts == 2)
      lost = at, lostBytes = length;
    at += length;
  }
  ASSERT_GT(lostBytes, 0u);
  std::ofstream(media() / "sound" / "damaged" / "lost.ogg", std::ios::binary)
      << chain.substr(0, lost) + chain.substr(lost + lostBytes);
  std::string junk(2 << 20, '\0');
  uint32_t seed = 5;
  for (char& c : junk)
    c = char((seed = seed * 1664525u + 1013904223u) >> 24);
  ASSERT_TRUE(iotest::writeZip((media() / "junk.bqp").string(), {{"sound/packed/junk.ogg", chain + junk}}));
  std::ofstream(media() / "sound" / "damaged.sndshd")
      << "sound damaged/lost { global omni_directional sound/damaged/lost.ogg }\n"
         "sound damaged/junk { global omni_directional sound/packed/junk.ogg }\n";
  ASSERT_TRUE(start());
  std::string printed;
  g_cmdSystem->setOutput([](void* user, const char* text) { *static_cast<std::string*>(user) += text; },
                         &printed);
  EXPECT_EQ(g_soundSystem->playLocalSound("damaged/lost", -1, 0), 2000) << "the first and the last link";
  EXPECT_GT(renderRms(300), 300.0) << "heard";
  renderRms(2000);
  EXPECT_NE(printed.find("WARNING: sound/damaged/lost.ogg: link 2 of the chained Ogg has lost its headers"),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("link 1"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("link 3"), std::string::npos) << printed;
  const uint64_t inflated = IOPack::bytesInflated();
  EXPECT_EQ(g_soundSystem->playLocalSound("damaged/junk", -1, 0), 3000) << "every link, and no more";
  EXPECT_GT(renderRms(300), 300.0) << "heard";
  const int64_t work = int64_t(IOPack::bytesInflated() - inflated);
  EXPECT_LT(work, 4 * int64_t(chain.size() + junk.size()))
      << work << " bytes inflated to find, measure and load a file of " << chain.size() + junk.size();
  g_cmdSystem->setOutput(nullptr, nullptr);
}

// A 3-s and a 12-s tone with every header and their first 18 audio packets on their first page
// (loaded whole and streamed), a 1-s tone with 2,000 pages of streams never started behind it, and
// a 1-s tone behind 20,000 other streams' first pages, through their sound shaders: each plays for
// its whole length, heard to its end, and the stray pages are said as one run, once a load. (They
// were said 1,999 times a load. The frames of such files, sample for sample, are the corpus
// tests'.)
TEST_F(SoundEngineChainTest, OddlyPagedFilesAndStrayPagesPlayWhatTheyHold) {
  fs::create_directories(media() / "sound" / "odd");
  const fs::path dir = media() / "sound" / "odd";
  ASSERT_TRUE(makeChain(dir / "tone1.ogg", 1, "1"));
  for (const char* seconds : {"3", "12"}) {
    const std::string tone = (dir / (std::string("tone") + seconds + ".ogg")).string();
    ASSERT_TRUE(makeChain(tone, 1, seconds));
    ASSERT_EQ(std::system(("'" QUILL_OGG_REPAGE "' first 18 '" + tone + "' '" +
                           (dir / (std::string("firstpage") + seconds + ".ogg")).string() + "'")
                              .c_str()),
              0);
  }
  const std::string tone1 = readFileBytes(dir / "tone1.ogg");
  std::string stray = tone1, others;
  for (int i = 0; i < 2000; ++i)
    stray += oggPage(9000 + i, true);
  for (int i = 0; i < 20000; ++i)
    others += oggPage(9000 + i, false);
  std::ofstream(dir / "stray.ogg", std::ios::binary) << stray;
  std::ofstream(dir / "others.ogg", std::ios::binary) << others + tone1;
  std::ofstream(media() / "sound" / "odd.sndshd")
      << "sound odd/firstpage3 { global omni_directional sound/odd/firstpage3.ogg }\n"
         "sound odd/firstpage12 { global omni_directional sound/odd/firstpage12.ogg }\n"
         "sound odd/stray { global omni_directional sound/odd/stray.ogg }\n"
         "sound odd/others { global omni_directional sound/odd/others.ogg }\n";
  ASSERT_TRUE(start());
  std::string printed;
  g_cmdSystem->setOutput([](void* user, const char* text) { *static_cast<std::string*>(user) += text; },
                         &printed);
  // (Longer than s_maxSampleLength, 10 s, streams.)
  for (const int seconds : {3, 12}) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(g_soundSystem->playLocalSound(("odd/firstpage" + std::to_string(seconds)).c_str(), -1, 0),
              seconds * 1000)
        << "every frame";
    EXPECT_GT(renderRms(200), 300.0) << "heard";
    renderRms(seconds * 1000 - 400);
    EXPECT_GT(renderRms(150), 300.0) << "heard to its end";
    renderRms(300);
  }
  printed.clear();
  EXPECT_EQ(g_soundSystem->playLocalSound("odd/stray", -1, 0), 1000);
  EXPECT_GT(renderRms(200), 300.0) << "heard";
  renderRms(1200);
  const std::string run =
      "WARNING: sound/odd/stray.ogg: links 2 to 2001 of the chained Ogg have lost their headers; they are "
      "not "
      "played";
  EXPECT_NE(printed.find(run), std::string::npos) << printed.substr(0, 2000);
  size_t warnings = 0;
  for (size_t at = 0; (at = printed.find("WARNING", at)) != std::string::npos; ++at)
    ++warnings;
  size_t runs = 0;
  for (size_t at = 0; (at = printed.find(run, at)) != std::string::npos; ++at)
    ++runs;
  EXPECT_EQ(warnings, runs) << "the run is all that is said: " << printed.substr(0, 2000);
  EXPECT_EQ(g_soundSystem->playLocalSound("odd/others", -1, 0), 1000);
  EXPECT_GT(renderRms(200), 300.0) << "heard";
  renderRms(600);
  EXPECT_GT(renderRms(150), 300.0) << "heard to its end";
  g_cmdSystem->setOutput(nullptr, nullptr);
}

// Ten "play"s of a chain of 300 links of 0.02 s (streamed), each after the one before has ended:
// the engine's heap stays where it was after the first. (Refused opens lost the setup of every link
// vorbisfile had read: some 20 MB a play.)
TEST_F(SoundEngineChainTest, RepeatedPlaysOfALongChainKeepTheHeap) {
  fs::create_directories(media() / "sound" / "chains");
  ASSERT_TRUE(makeChain(media() / "sound" / "chains" / "short300.ogg", 300, "0.02"));
  std::ofstream(media() / "sound" / "chains.sndshd")
      << "sound chains/short { global omni_directional sound/chains/short300.ogg }\n";
  ASSERT_TRUE(start());
  g_conVarSystem->find("s_maxSampleLength")->setInt(2);
  int64_t afterFirst = 0;
  for (int play = 1; play <= 10; ++play) {
    SCOPED_TRACE(play);
    g_cmdSystem->executeText("play chains/short\n");
    EXPECT_GT(renderRms(300), 300.0) << "the chain is heard";
    renderRms(6000);
    EXPECT_EQ(renderRms(100), 0.0) << "and has ended";
    if (play == 1)
      afterFirst = heapBytes();
  }
  const int64_t afterTen = heapBytes();
  EXPECT_LT(afterTen - afterFirst, int64_t(4) << 20) << "the heap after ten plays, against one";
}

TEST(SoundEngineTest, TheSampleGamesSoundsPlayInTheRunningEngine) {
  const char* base = std::getenv("QUILL_TEST_TMP");
  const fs::path root = fs::path(base ? base : "/tmp") / "sound_engine";
  fs::remove_all(root);
  fs::create_directories(root / "media");
  fs::copy(fs::path(QUILL_DEMO_MEDIA) / "sound", root / "media" / "sound", fs::copy_options::recursive);
  // MP3s beside them: a clean one, and one whose Info header claims billions of frames.
  fs::create_directories(root / "media" / "sound" / "mp3test");
  for (const char* f : {"tone_stereo.mp3", "mp3_info_frames_huge.mp3"})
    fs::copy_file(fs::path(QUILL_SOUND_FIXTURES) / f, root / "media" / "sound" / "mp3test" / f);
  {
    std::ofstream shaders(root / "media" / "sound" / "mp3test.sndshd");
    shaders << "sound mp3test/tone { global omni_directional sound/mp3test/tone_stereo.mp3 }\n"
               "sound mp3test/damaged { global omni_directional sound/mp3test/mp3_info_frames_huge.mp3 }\n";
  }
  // Files that played wrong while they opened: the tone MP3 one byte short (its Info tag kept), the
  // tone Ogg twice in links of one serial number, the tone followed by a link of its serial number
  // cut inside its headers (it played nothing), a 5.1 Ogg of the tone, the tone Ogg with its
  // first audio packets on its last header page (its last 0.2 s were silence), and 1.3 s of silence
  // and 1.7 s of the tone cut at 1.3 s by stream copy (the silence played, the tone's end did not),
  // the same with its first audio page's granule position damaged (it played nothing), and 0.4 s
  // of silence and 0.1 s of the tone cut at 0.4 s by stream copy onto one page (0.1 s of the
  // silence played).
  fs::create_directories(root / "media" / "sound" / "readers");
  for (const char* f :
       {"tone_stereo_cut.mp3", "tone_serial_chain.ogg", "tone_serial_chain_cut.ogg", "tone_51.ogg",
        "tone_headpage.ogg", "tone_cut_copy.ogg", "tone_granule_damaged.ogg", "tone_cut_end.ogg"})
    fs::copy_file(fs::path(QUILL_SOUND_FIXTURES) / f, root / "media" / "sound" / "readers" / f);
  {
    std::ofstream shaders(root / "media" / "sound" / "readers.sndshd");
    shaders << "sound readers/cut { global omni_directional sound/readers/tone_stereo_cut.mp3 }\n"
               "sound readers/chain { global omni_directional sound/readers/tone_serial_chain.ogg }\n"
               "sound readers/cutchain { global omni_directional sound/readers/tone_serial_chain_cut.ogg }\n"
               "sound readers/surround { global omni_directional sound/readers/tone_51.ogg }\n"
               "sound readers/headpage { global omni_directional sound/readers/tone_headpage.ogg }\n"
               "sound readers/cutcopy { global omni_directional sound/readers/tone_cut_copy.ogg }\n"
               "sound readers/damaged { global omni_directional sound/readers/tone_granule_damaged.ogg }\n"
               "sound readers/cutend { global omni_directional sound/readers/tone_cut_end.ogg }\n";
  }
  const fs::path oldCwd = fs::current_path();
  fs::current_path(root);

  SndManager::useManualOutput(true);
  CommonManager* common = getCommonManager();
  ASSERT_TRUE(common->init(nullptr, nullptr,
                           kInitConVars | kInitCommands | kInitDecls | kInitFileSystem | kInitSound));
  ASSERT_TRUE(g_soundSystem) << "the sound bit starts the sound manager";
  ASSERT_TRUE(audioIsManual());
  EXPECT_EQ(renderRms(50), 0.0) << "silent before anything plays";

  EXPECT_GT(g_soundSystem->playLocalSound("demo/start", -1, 0), 400)
      << "the start chime is about half a second";
  EXPECT_GT(renderRms(200), 300.0) << "the chime is heard";
  renderRms(600);
  EXPECT_EQ(renderRms(100), 0.0) << "and ends";

  g_cmdSystem->executeText("play demo/key\n");
  EXPECT_GT(renderRms(30), 100.0) << "the \"play\" command plays a shader";

  // The tone is 0.5 s of 22,050 Hz stereo; the damaged file opens at once and plays what decodes.
  const int toneMs = g_soundSystem->playLocalSound("mp3test/tone", -1, 0);
  EXPECT_NEAR(toneMs, 500, 30) << "an MP3 plays for its length";
  EXPECT_GT(renderRms(200), 300.0) << "and is heard";
  renderRms(500);
  EXPECT_GT(g_soundSystem->playLocalSound("mp3test/damaged", -1, 0), 0) << "the damaged MP3 plays too";
  renderRms(200);

  EXPECT_EQ(g_soundSystem->playLocalSound("readers/cut", -1, 0), toneMs)
      << "an MP3 cut short keeps its encoder delay trimmed";
  EXPECT_GT(renderRms(200), 300.0);
  renderRms(500);
  const int chainMs = g_soundSystem->playLocalSound("readers/chain", -1, 0);
  EXPECT_NEAR(chainMs, 1000, 30) << "both links of one serial";
  EXPECT_GT(renderRms(200), 300.0);
  renderRms(1000);
  EXPECT_EQ(g_soundSystem->playLocalSound("readers/cutchain", -1, 0), chainMs / 2)
      << "a second link cut inside its headers leaves the whole first link to play";
  EXPECT_GT(renderRms(200), 300.0) << "and it is heard";
  EXPECT_GT(renderRms(250), 300.0) << "to its end";
  renderRms(300);
  EXPECT_NEAR(g_soundSystem->playLocalSound("readers/surround", -1, 0), 500, 30) << "5.1 plays folded";
  EXPECT_GT(renderRms(200), 300.0);
  renderRms(500);
  EXPECT_EQ(g_soundSystem->playLocalSound("readers/headpage", -1, 0), toneMs)
      << "audio on the last header page: as long as the tone";
  EXPECT_GT(renderRms(300), 300.0);
  EXPECT_GT(renderRms(150), 300.0) << "heard to its end";
  renderRms(300);
  EXPECT_EQ(g_soundSystem->playLocalSound("readers/cutcopy", -1, 0), 1700) << "the 1.7 s after the cut";
  EXPECT_GT(renderRms(100), 300.0) << "the tone from the start, no silence before the cut";
  renderRms(1400);
  EXPECT_GT(renderRms(150), 300.0) << "heard to its end";
  renderRms(300);
  EXPECT_EQ(g_soundSystem->playLocalSound("readers/cutend", -1, 0), 100) << "the 0.1 s after the cut";
  EXPECT_GT(renderRms(90), 300.0) << "the tone, not the silence before the cut point";
  renderRms(300);
  // Streamed (longer than 2 s) and looping: the loop rewinds the stream.
  g_conVarSystem->find("s_maxSampleLength")->setInt(2);
  EXPECT_EQ(g_soundSystem->playLocalSound("readers/damaged", -1, kSoundLooping), 3000)
      << "a damaged granule position: the file plays as long as its packets";
  // 1.3 s of silence (as the encoder keeps it: nearly 0), 1.7 s of the tone, and again.
  EXPECT_LT(renderRms(1200), 30.0) << "the silence";
  renderRms(200);
  EXPECT_GT(renderRms(1500), 300.0) << "the tone";
  renderRms(200);
  EXPECT_LT(renderRms(1100), 30.0) << "the silence again: the loop starts again at the start";
  renderRms(200);
  EXPECT_GT(renderRms(1500), 300.0) << "and the tone";
  g_soundSystem->stopAllSounds();

  destroyCommonManager();
  SndManager::useManualOutput(false);
  EXPECT_EQ(g_soundSystem, nullptr);
  EXPECT_EQ(audioVoiceCount(), 0);
  fs::current_path(oldCwd);
}

}  // namespace
