// The segment runtime: start, restart and end on the game's clock, and the per-kind updates
// (emitters, decals, lights, sounds, view effects).
#include "effects/segmentinstance.h"

#include <cmath>

#include "effects/effectsmanager.h"
#include "lib/interface/declsystem.h"
#include "lib/interface/effectssystem.h"
#include "lib/interface/gameinterface.h"
#include "lib/interface/soundsystem.h"
#include "render/material/material.h"

// When set, update only records the time and keeps every segment alive: nothing spawns, moves,
// restarts or ends through it.
bool g_noEffectUpdate = false;

namespace {

// No update spawns more than the pool holds: anything beyond would only recycle its own particles.
constexpr float kMaxSpawnCredit = float(ParticlePool::kMaxParticles);

// A negative credit passes through unchanged; only values above the pool's particle count are cut
// down to it.
float capCredit(float credit) {
  if (!(credit <= kMaxSpawnCredit))  // also NaN
    return kMaxSpawnCredit;
  return credit;
}

// An exact comparison with no tolerance, unlike the 0.001 axis comparison in updateLight, so any
// change of origin resubmits the light.
bool sameOrigin(const Vec3& a, const Vec3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

EffectSegmentInstance::EffectSegmentInstance() = default;

// The emitter, the light and the particles are each let go here; expire(true) returns every
// particle still in the list to the pool.
EffectSegmentInstance::~EffectSegmentInstance() {
  // The sound manager deletes every emitter when it goes; only a live one is ours to delete.
  if (soundEmitter && g_soundSystem)
    delete soundEmitter;
  soundEmitter = nullptr;
  // A map unload frees every render light before it clears the effects: a light that
  // is gone already is not freed twice.
  if (lightHandle >= 0 && g_renderSystem && g_renderSystem->getLightDef(lightHandle))
    g_renderSystem->freeLightDef(lightHandle);
  lightHandle = -1;
  expire(true);
}

// A negative duration makes the next update return false at its first test, and every particle
// goes back to the pool now.
void EffectSegmentInstance::finish() {
  duration = -1.0f;
  expire(true);
}

// With `all` false, only particles whose endTime is at or before lastTime are released, so callers
// set lastTime before calling it.
void EffectSegmentInstance::expire(bool all) {
  Particle* p = particles.nextOwner();
  while (p) {
    // The next owner is read before the release so the walk never follows links of a particle
    // already back in the pool.
    Particle* next = p->ownerNode.nextOwner();
    if (all || p->endTime <= lastTime)
      g_particlePool.release(p);
    p = next;
  }
}

// With kNormalCenter the direction is the midpoint of the start positions. A zero direction keeps
// the identity. Unless kNormalAbsOrigin, the result is turned into the effect's frame.
void EffectSegmentInstance::lightFrame(const RenderEffectParams& params, const DeclEffectSegment& segment, Mat3& axis,
                                       Vec3& origin) const {
  const ParticleBlock& block = segment.particles;
  Vec3 direction;
  if (block.normalSource == kNormalCenter)
    direction = (block.startRange.min.position + block.startRange.max.position) * 0.5f;
  axis = Mat3::identity();
  if (direction.x != 0.0f || direction.y != 0.0f || direction.z != 0.0f)
    axis = direction.normalized().toMat3();
  if (block.normalSource != kNormalAbsOrigin)
    axis = params.axis * axis;
  origin = params.origin;
  if (block.flags & kSegmentFlipNormal)
    axis = axis * Angles(0.0f, 180.0f, 0.0f).toMat3();
}

// Also serves as the restart of a looping segment. It draws a new duration, start offset and spawn
// credit, and clears the stopped state.
void EffectSegmentInstance::start(float time, const RenderEffectParams& params, const DeclEffectSegment& segment) {
  const ParticleBlock& block = segment.particles;
  duration = segment.randomDuration(effectRandom());
  stopped = false;
  lastTime = time;
  // A negative time counts as 0, so the segment starts at its random offset from the clock's zero.
  startTime = segment.randomStart(effectRandom()) + (time > 0.0f ? time : 0.0f);

  if (block.flags & kSegmentSpawnAtOnce) {
    spawnAccumulator += float(segment.randomCount(effectRandom()));
  } else {
    // Credit for one 16 ms step of the per-second count, at least 1 so the first update emits a
    // particle. For example, a count of 30 gives 0.48, raised to 1.
    spawnAccumulator += float(segment.randomCount(effectRandom())) * 0.016f;
    if (spawnAccumulator < 1.0f)
      spawnAccumulator = 1.0f;
  }
  spawnAccumulator = capCredit(spawnAccumulator);

  // Persistent or constant segments drop the particles of the previous run before they start
  // again.
  if (block.flags & (kSegmentPersist | kSegmentConstant))
    expire(true);

  if (segment.type == kSegmentSound) {
    if (!segment.soundShader)
      return;
    // The emitter is allocated once and reused by every restart; the stopSound before startSound
    // keeps restarts from layering sounds.
    if (!soundEmitter && g_soundSystem)
      soundEmitter = g_soundSystem->allocSoundEmitter();
    if (!soundEmitter)
      return;
    soundEmitter->stopSound(SoundEmitter::kAllChannels);
    soundEmitter->updateEmitter(params.origin, Vec3(), nullptr);
    soundEmitter->startSound(segment.soundShader, segment.soundChannel, effectRandom(), 0);
  } else if (segment.type == kSegmentLight) {
    // Each start draws a new colour. The radius, frame and other fields are set only on the first
    // registration; after that the early return below skips them.
    const ParticleState& lo = block.startRange.min;
    const ParticleState& hi = block.startRange.max;
    const float r = randomInRange(lo.tint.x, hi.tint.x);
    const float g = randomInRange(lo.tint.y, hi.tint.y);
    const float b = randomInRange(lo.tint.z, hi.tint.z);
    light.shaderParms[0] = r;
    light.shaderParms[1] = g;
    light.shaderParms[2] = b;
    if (lightHandle >= 0)
      return;  // the new colour goes out with the next resubmission
    const float w = randomInRange(lo.width, hi.width);
    const float l = randomInRange(lo.length, hi.length);
    light.radius = Vec3(w, w, l);
    lightFrame(params, segment, light.axis, light.origin);
    light.center = Vec3(0.0f, 0.0f, 32.0f);
    light.ownerId = -1;
    light.shape = 1;
    // Keeps the upper four flag bits, clears the lower four, then sets 0x2 and 0x4 from the
    // segment's two light flags.
    uint8_t flags = light.flags & uint8_t(~0x0f);
    flags |= segment.lightFlagA ? 0x2 : 0;
    flags |= segment.lightFlagB ? 0x4 : 0;
    light.flags = flags;
    light.kind = 1;
    light.shaderParms[3] = 1.0f;
    light.shaderParms[4] = -startTime;
    light.shaderParms[5] = 1.0f;
    light.shaderParms[6] = 1.0f;
    light.material = block.material;
    // Without a render system the handle stays -1, and updateLight then ends the segment on its
    // first call.
    lightHandle = g_renderSystem ? g_renderSystem->addLightDef(&light) : -1;
  }
}

// Returns whether the segment is still alive; a false return lets the caller drop it.
bool EffectSegmentInstance::update(float now, const RenderEffectParams& params, const DeclEffectSegment& segment) {
  if (duration < 0.0f)
    return false;
  // Before the start, while the clock has not moved on, or with updates off, only the time is
  // recorded.
  if (lastTime < 0.0f || now < startTime || now <= lastTime || g_noEffectUpdate) {
    lastTime = now;
    return true;
  }
  // True only while lastTime still equals startTime. This happens right after start when the
  // random offset is 0.
  const bool firstUpdate = startTime == lastTime;
  const float dt = now - lastTime;
  lastTime = now;
  const int flags = segment.particles.flags;
  // A stopped segment with kSegmentNoStopWait ends at once instead of letting its particles run
  // out.
  if (stopped && (flags & kSegmentNoStopWait))
    return false;
  const int type = segment.type;
  // For example, startTime 2 and duration 1.5 end at 3.5. At now 3.6 a non-looping segment ends
  // and a looping one restarts. A stopped looping one falls through so its particles finish.
  if (!firstUpdate && startTime + duration <= now && type != kSegmentDecal && type != kSegmentSound &&
      type != kSegmentLight) {
    if (!params.looping || (flags & kSegmentNoLooping))
      return false;
    if (!stopped) {
      start(now, params, segment);
      return true;
    }
  }
  switch (type) {
    case kSegmentLight:
      return updateLight(now, params, segment);
    case kSegmentSound:
      return updateSound(now, params, segment);
    case kSegmentDecal:
      return updateDecal(now, params, segment);
    case kSegmentView:
      return updateView(firstUpdate, params, segment);
    case kSegmentSprite:
    case kSegmentOriented:
    case kSegmentModel:
    case kSegmentLine:
    case kSegmentLinked:
      return updateEmitter(now, dt, firstUpdate, params, segment);
    default:
      return false;
  }
}

bool EffectSegmentInstance::updateLight(float now, const RenderEffectParams& params, const DeclEffectSegment& segment) {
  if (lightHandle < 0)
    return false;
  Mat3 axis;
  Vec3 origin;
  lightFrame(params, segment, axis, origin);
  // The light is resubmitted only when its frame or origin moved, or when the effect asks for it.
  if (!axis.compare(light.axis, 0.001f) || !sameOrigin(origin, light.origin) || params.resubmitLight) {
    light.axis = axis;
    light.origin = origin;
    if (g_renderSystem)
      g_renderSystem->updateLightDef(lightHandle, &light);
  }
  // Looping or not, a light restarts at its end with a new colour (that is how a light flickers) and
  // goes once it is stopped: a looping effect's light would otherwise keep its first colour for ever
  // and outlive the effect's stop.
  if (startTime + duration <= now) {
    if (stopped || !(segment.particles.flags & kSegmentConstant)) {
      if (g_renderSystem)
        g_renderSystem->freeLightDef(lightHandle);
      lightHandle = -1;
    } else {
      // start returns early at the colour because the handle is still valid, so this update is
      // what sends the new colour.
      start(now, params, segment);
      if (g_renderSystem)
        g_renderSystem->updateLightDef(lightHandle, &light);
    }
  }
  return lightHandle >= 0;
}

bool EffectSegmentInstance::updateSound(float now, const RenderEffectParams& params, const DeclEffectSegment& segment) {
  if (!soundEmitter || !segment.soundShader)
    return false;
  // Once the sound has finished or the segment is stopped, a looping, unstopped segment restarts
  // its sound; every other case ends the segment.
  if (!soundEmitter->isPlaying(-1) || stopped) {
    if (!params.looping || stopped)
      return false;
    start(now, params, segment);
  }
  SoundShaderParms parms;
  if (params.looping)
    parms.flags = kSoundLooping;
  // The volume is drawn anew on every update and multiplied by 15.
  parms.volume = randomInRange(segment.volume.min, segment.volume.max) * 15.0f;
  soundEmitter->updateEmitter(params.origin, Vec3(), &parms);
  return true;
}

// A pooled particle serves only to roll the decal's size, position, rotation and lifetime; it goes
// back to the pool before returning.
bool EffectSegmentInstance::updateDecal(float now, const RenderEffectParams& params, const DeclEffectSegment& segment) {
  const ParticleBlock& block = segment.particles;
  Particle* p = g_particlePool.alloc();
  Mat3 axis;
  p->init(segment, params, &axis);
  p->endTime += now;
  const ParticleState& s = p->currentState;
  Vec3 origin = s.position;
  if (block.flags & kSegmentLocked)
    origin = params.origin + params.axis.transform(origin);
  const Vec3 normal = -axis[0];
  // The particle's rotation is already in degrees (drawn in turns, times 360 at birth).
  const float angle = s.rotate.z;
  // The projection depth is the smaller side. For example, a width of 8 and a length of 20 give 8.
  const float depth = s.width < s.length ? s.width : s.length;
  EffectsManager::projectDecal(p->endTime, origin, normal, depth, true, s.width, s.length, block.material, angle);
  if (!(block.flags & kSegmentConstant))
    startTime = p->endTime;
  g_particlePool.release(p);
  return params.looping && !stopped;
}

bool EffectSegmentInstance::updateView(bool firstUpdate, const RenderEffectParams& params,
                                       const DeclEffectSegment& segment) {
  // The view effect is applied only on the first update; later updates only report whether the
  // segment lives on.
  if (!firstUpdate)
    return params.looping && !stopped;
  if (!g_gameInterface)
    return params.looping;
  float intensity = segment.scale;
  if (segment.attenuate) {
    Vec3 position;
    float second = 0.0f;
    g_gameInterface->getViewOrigin(&position, &second);
    Vec3 delta = position - params.origin;
    const float d = delta.normalizeFast();
    const float lo = segment.attenuation.min;
    const float hi = segment.attenuation.max;
    float f;
    if (hi == lo) {
      // Equal distances make a step: full strength inside, nothing beyond.
      f = d < lo ? 0.0f : 1.0f;
    } else {
      // For example, attenuation 100 to 500 at distance 300 gives f 0.5, so the intensity is a
      // quarter of the scale.
      f = (d - lo) / (hi - lo);
      f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
      // A NaN distance passes the clamps unchanged; forcing f to 1 then gives zero intensity.
      if (!std::isfinite(f))
        f = 1.0f;
    }
    intensity = segment.scale * (1.0f - f) * (1.0f - f);
  }
  const Material* material = segment.particles.material;
  g_gameInterface->applyViewEffect(segment.viewKind, material ? material->getName() : "", duration, intensity);
  return params.looping;
}

bool EffectSegmentInstance::updateEmitter(float now, float dt, bool firstUpdate, const RenderEffectParams& params,
                                          const DeclEffectSegment& segment) {
  const int flags = segment.particles.flags;
  // A stopped segment ends when its list is empty, or at once when it is constant. Otherwise it
  // keeps expiring particles without spawning. A running constant segment never expires them.
  if (stopped) {
    if (particles.isListEmpty() || (flags & kSegmentConstant))
      return false;
    expire(false);
  } else if (!(flags & kSegmentConstant)) {
    expire(false);
  }
  if (!stopped && !(flags & kSegmentSpawnAtOnce))
    spawnAccumulator += float(segment.randomCount(effectRandom())) * dt;
  spawnAccumulator = capCredit(spawnAccumulator);
  while (spawnAccumulator >= 1.0f) {
    emitParticle(params, firstUpdate, segment);
    spawnAccumulator -= 1.0f;
  }
  const float segmentEnd = startTime + duration;
  for (Particle* p = particles.nextOwner(); p; p = p->ownerNode.nextOwner()) {
    p->move(segment, params, dt, now);
    p->animate(segment, params, segmentEnd, now);
  }
  return true;
}

bool EffectSegmentInstance::emitParticle(const RenderEffectParams& params, bool firstUpdate,
                                         const DeclEffectSegment& segment) {
  Particle* p = g_particlePool.alloc();
  p->ownerNode.addToEnd(particles);
  p->init(segment, params, nullptr);
  p->startTime = lastTime;
  // init leaves a lifetime in endTime; adding lastTime makes it absolute.
  p->endTime = lastTime + p->endTime;
  // A non-looping segment drops a particle that would outlive its end by more than 0.02. For
  // example, startTime 0, duration 2, lastTime 1.9 and lifetime 0.5 give 2.4, which is over 2.02.
  if (!firstUpdate && p->endTime > startTime + duration + 0.02f && !params.looping) {
    g_particlePool.release(p);
    return false;
  }
  return true;
}
