// The sound manager: creation and shutdown, class fades, the local emitter, the mixer step and the
// console commands.
#include "sound/sndmanager.h"

#include <cstdlib>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/declsystem.h"
#include "lib/interface/managerfactory.h"
#include "platform/clock.h"
#include "platform/dialog.h"

namespace {

// Read only by init to choose AudioOutput::kManual over the device, so useManualOutput must be
// called before the manager is created to take effect.
bool s_manualOutput = false;

// The console "play" command plays argv(1) on the local emitter. Channel -1 is out of range, so
// playLocalShader picks a free channel. It does nothing while no manager exists.
void cmdPlay(const CmdArgs& args) {
  if (g_sndManager)
    g_sndManager->playLocalSound(args.argv(1), -1, 0);
}

void cmdReloadSounds(const CmdArgs&) {
  if (g_sndManager)
    g_sndManager->reloadSamples();
}

void cmdListSounds(const CmdArgs&) {
  if (g_sndManager)
    g_sndManager->listSamples();
}

// Returns false when init failed, because getSndManager then deletes the manager and leaves
// g_sndManager null.
bool createSoundManager() {
  return getSndManager(true) != nullptr;
}

RegisterManagerFactory s_register(kManagerSound, createSoundManager, nullptr, destroySndManager);

}  // namespace

// Masking to 31 bits keeps the int non-negative. The clock wraps back to 0 after 2^31 ms, about
// 24.8 days.
int soundClockMs() {
  return int(platformMilliseconds() & 0x7fffffff);
}

void SndManager::useManualOutput(bool manual) {
  s_manualOutput = manual;
}

SndManager::SndManager() = default;

bool SndManager::init() {
  // Linux has no window handle to bind the device to; a null window is no failure here.
  background_ = false;
  // local_ is the first emitter allocated, so it lies in emitters_ and the destructor frees it
  // with the rest, even after a failed init.
  local_ = static_cast<SoundEmitterLocal*>(allocSoundEmitter());
  listenerOrigin_ = Vec3();
  listenerVelocity_ = Vec3();
  listenerAxis_ = Mat3::identity();
  listenerUnderWater_ = false;
  const char* error = "";
  if (!audioOpen(s_manualOutput ? AudioOutput::kManual : AudioOutput::kDevice, &error)) {
    cmdPrintf("ERROR: sound: %s\n", error);
    platformMessageBox("Couldn't Initialize - Sound System in Use", "DirectSound Error", PLATFORM_DIALOG_OK,
                       PLATFORM_DIALOG_ERROR, PLATFORM_ANSWER_OK);
    return false;
  }
  audioOpened_ = true;
  // A machine without a sound device runs silent on the platform layer's stand-in device; the
  // manager works as with a real one.
  if (audioNoDeviceReason()[0])
    cmdPrintf("WARNING: no sound device (%s): sound is off\n", audioNoDeviceReason());
  // Commands are registered only after the device opened, so a failed init registers none.
  if (g_cmdSystem) {
    g_cmdSystem->addCommand("play", cmdPlay, 10, "plays a local sound");
    g_cmdSystem->addCommand("reloadSounds", cmdReloadSounds, 10, "reloads all sounds");
    g_cmdSystem->addCommand("listSounds", cmdListSounds, 10, "list all sounds");
  }
  return true;
}

SndManager::~SndManager() {
  // Sounds are stopped while every emitter still exists, before the list is torn down.
  stopAllSounds();
  // Cleared first because the loop below deletes the emitter it points to.
  local_ = nullptr;
  // The loop advances only through each emitter's unlinking, and ends when the list is empty.
  while (emitters_)
    delete emitters_;  // unlinks itself
  purge(-1, true);
  freeAll();
  // A manager whose init failed never opened the device, so it is not closed.
  if (audioOpened_)
    audioClose();
}

SndManager* getSndManager(bool create) {
  if (!g_sndManager && create) {
    g_sndManager = new SndManager;
    g_soundCache = g_sndManager;
    if (!g_sndManager->init()) {
      delete g_sndManager;  // once: init leaves the deleting to its caller
      g_sndManager = nullptr;
      g_soundCache = nullptr;
    }
  }
  // Assigned on every call, even with create false, so g_soundSystem always ends equal to
  // g_sndManager.
  g_soundSystem = g_sndManager;
  return g_sndManager;
}

void destroySndManager() {
  SndManager* manager = g_sndManager;
  if (!manager)
    return;
  delete manager;  // the destructor still reaches emitters and samples through the pointer
  g_sndManager = nullptr;
  g_soundSystem = nullptr;
  g_soundCache = nullptr;
}

void SndManager::setSoundWindow(void*) {
  // The mixer follows no window on Linux; kept for the callers after a video restart.
}

// Pushes the new emitter at the head of the doubly linked list, so the most recent emitter is
// visited first.
SoundEmitter* SndManager::allocSoundEmitter() {
  SoundEmitterLocal* emitter = new SoundEmitterLocal;
  emitter->next_ = emitters_;
  if (emitters_)
    emitters_->prev_ = emitter;
  emitters_ = emitter;
  return emitter;
}

void SndManager::stopAllSounds() {
  // Unlike stopAllEmitters, this also drops every class fade and the per-step start cache.
  fades_.setNum(0);
  stepStartCount_ = 0;
  for (SoundEmitterLocal* e = emitters_; e; e = e->next_)
    e->stopSound(SoundEmitter::kAllChannels);
}

void SndManager::stopAllEmitters() {
  for (SoundEmitterLocal* e = emitters_; e; e = e->next_)
    e->stopSound(SoundEmitter::kAllChannels);
}

void SndManager::fadeOutAllEmitters() {
  for (SoundEmitterLocal* e = emitters_; e; e = e->next_)
    e->fadeSound(SoundEmitter::kAllChannels, -12.0f, 1.0f);
}

// Seconds become milliseconds clamped to [0, 2147483647]; negative values and NaN give 0 through
// !(ms > 0). An existing fade for the class restarts from its previous target, a new one starts
// from 0. Setting lastTime to fadeClock_ - 1 forces currentFadeLevel to recompute.
void SndManager::fadeSoundClass(int soundClass, float level, float seconds) {
  double ms = double(seconds) * 1000.0;
  ms = !(ms > 0.0) ? 0.0 : ms > 2147483647.0 ? 2147483647.0 : ms;
  const int duration = int(ms);
  for (int i = fades_.num() - 1; i >= 0; --i) {
    SoundFade& f = fades_[i];
    if (f.soundClass == soundClass) {
      f.startTime = fadeClock_;
      f.duration = duration;
      f.startLevel = f.endLevel;
      f.endLevel = level;
      f.lastTime = fadeClock_ - 1;
      f.level = level;
      return;
    }
  }
  fades_.append(SoundFade{fadeClock_, duration, 0.0f, level, fadeClock_ - 1, 0.0f, soundClass});
}

// Sums the fades of this class and of class -1. Each level is recomputed once per fadeClock_
// value: start 0, end -12, duration 1000 and elapsed 250 give 0 + 0.25 * -12 = -3.
float SndManager::currentFadeLevel(int soundClass) {
  if (muted_)
    return -100.0f;
  float sum = 0.0f;
  for (int i = fades_.num() - 1; i >= 0; --i) {
    SoundFade& f = fades_[i];
    if (f.soundClass != soundClass && f.soundClass != -1)
      continue;
    if (f.lastTime != fadeClock_) {
      f.lastTime = fadeClock_;
      const int elapsed = fadeClock_ - f.startTime;
      if (elapsed <= 0)
        f.level = f.startLevel;
      else if (elapsed < f.duration)
        f.level = f.startLevel + (float(elapsed) / float(f.duration)) * (f.endLevel - f.startLevel);
      else
        f.level = f.endLevel;
    }
    sum += f.level;
  }
  return sum;
}

int SndManager::playLocalShader(SoundShader* shader, int channel, int flags) {
  if (!shader || !local_)
    return 0;
  // Any channel outside [0, kChannels) means "pick a free one".
  const bool anyChannel = channel < 0 || channel >= SoundEmitter::kChannels;
  const bool looping = ((shader->parameters().flags | flags) & kSoundLooping) != 0;
  // Within one step, a repeated non-looping any-channel request for the same shader returns the
  // earlier result instead of starting a second copy.
  if (anyChannel && !looping) {
    for (int i = 0; i < stepStartCount_; ++i)
      if (stepStarts_[i].shader == shader)
        return stepStarts_[i].result;
  }
  if (anyChannel)
    channel = local_->findFreeChannel();
  // Masking to 15 bits and dividing by 32767 gives a value in [0, 1].
  const float diversity = float(std::rand() & 0x7fff) / 32767.0f;
  const int result =
      local_->startSound(shader, channel, diversity, flags | kSoundGlobal | kSoundOmniDirectional);
  // Only successful starts are cached, and at most kChannels of them per step.
  if (anyChannel && !looping && result > 0 && stepStartCount_ < SoundEmitter::kChannels)
    stepStarts_[stepStartCount_++] = StepStart{shader, result};
  return result;
}

int SndManager::playLocalSound(const char* name, int channel, int flags) {
  if (!g_declSystem || !name)
    return 0;
  return playLocalShader(g_declSystem->findSoundShader(name, true), channel, flags);
}

void SndManager::stopLocalSound(int channel) {
  // Clearing the cache lets a shader stopped here start again within the same step.
  stepStartCount_ = 0;
  if (local_)
    local_->stopSound(channel);
}

bool SndManager::fadeLocalSound(float level, float seconds, int channel) {
  // Returns false without fading when nothing plays on the channel.
  if (!local_ || !local_->isPlaying(channel))
    return false;
  local_->fadeSound(channel, level, seconds);
  return true;
}

int SndManager::localSoundPosition(int channel) {
  return local_ ? local_->channelPosition(channel) : 0;
}

int SndManager::streamBytesPerSecond(SoundStream* stream) {
  return stream ? int(stream->getFormat().avgBytesPerSec) : 0;
}

int SndManager::streamBytesPerFrame(SoundStream* stream) {
  // Bytes per sample frame, for example 2 channels * (16 / 8) = 4.
  return stream ? stream->getFormat().channels * (stream->getFormat().bitsPerSample / 8) : 0;
}

void SndManager::setListener(const Vec3& origin, const Mat3& axis, const Vec3& velocity, bool underWater) {
  listenerOrigin_ = origin;
  listenerAxis_ = axis;
  listenerVelocity_ = velocity;
  listenerUnderWater_ = underWater;
}

// Each output is written only when its pointer is non-null.
void SndManager::getListener(Vec3* origin, Mat3* axis, Vec3* velocity, bool* underWater) const {
  if (origin)
    *origin = listenerOrigin_;
  if (axis)
    *axis = listenerAxis_;
  if (velocity)
    *velocity = listenerVelocity_;
  if (underWater)
    *underWater = listenerUnderWater_;
}

void SndManager::update() {
  updateAt(soundClockMs());
}

void SndManager::updateAt(int now) {
  // The fade clock and the step cache advance together: fades are evaluated at now, and starts
  // repeat-suppressed only until the next step.
  fadeClock_ = now;
  stepStartCount_ = 0;
  for (SoundEmitterLocal* e = emitters_; e; e = e->next_)
    e->updateChannels(now, listenerOrigin_, listenerAxis_, listenerVelocity_, listenerUnderWater_);
  // Purging runs after the emitters have updated, with the same time.
  purge(now, false);
}
