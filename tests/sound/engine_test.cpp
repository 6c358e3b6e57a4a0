// The sound manager inside the engine: the common manager starts it under its mask bit beside the
// real file system, declarations and commands; the sample game's sound shaders (demo/media) play
// through the local emitter and the "play" command, and the manual-render mode hears them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/declsystem.h"
#include "lib/interface/soundsystem.h"
#include "platform/audio.h"
#include "sound/sndmanager.h"
#include "system/commonmanager.h"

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
