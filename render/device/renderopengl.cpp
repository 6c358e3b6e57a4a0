// The OpenGL render device: contexts, matrices, render state, vertex buffers and textures. Every GL call
// goes through the qgl pointers and every context call through qgl::ctx, so one recording fake sees
// all of them. Engine codes outside the tables are refused (error 1), never used as indices.
#include "render/device/renderopengl.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/commonsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/managerfactory.h"
#include "lib/matrix.h"
#include "lib/vector.h"
#include "platform/window.h"
#include "render/device/glextensions.h"

namespace {

// Reports a device failure through the common system's error box, or prints it to the console when
// no common system exists, so context-creation failures are always reported somewhere.
void deviceErrorBox(const char* text, const char* caption) {
  if (g_commonSystem != nullptr) {
    g_commonSystem->errorBox(text, caption);
  } else {
    cmdPrintf("ERROR: %s: %s\n", caption, text);
  }
}

// Indexed by the engine's blend code. Only codes 1 to 10 reach it, because blendFactorToGL returns
// -1 for anything else and setBlendFunc checks both factors through it before indexing, so entry 0
// is never read.
const GLenum kBlendFactors[11] = {static_cast<GLenum>(-1),
                                  GL_ZERO,
                                  GL_ONE,
                                  GL_SRC_COLOR,
                                  GL_ONE_MINUS_SRC_COLOR,
                                  GL_SRC_ALPHA,
                                  GL_ONE_MINUS_SRC_ALPHA,
                                  GL_DST_ALPHA,
                                  GL_ONE_MINUS_DST_ALPHA,
                                  GL_DST_COLOR,
                                  GL_ONE_MINUS_DST_COLOR};
// Indexed by the engine's compare code 1 to 8. compareFuncToGL returns 0 for anything outside that
// range, and callers take 0 as "refuse": setDepthFunc(0) or setDepthFunc(9) both set
// kRenderErrorInvalidParam without touching GL.
const GLenum kCompareFuncs[9] = {0,          GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                 GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// Stencil operations for codes 1 to 8; the wrap variants come from EXT_stencil_wrap (see
// hasStencilFeature). stencilOpToGL returns -1 outside 1..8, and every caller checks all three
// operations before indexing.
const GLenum kStencilOps[9] = {0,       GL_KEEP,   GL_ZERO,          GL_REPLACE,      GL_INCR,
                               GL_DECR, GL_INVERT, GL_INCR_WRAP_EXT, GL_DECR_WRAP_EXT};
// The next four tables are indexed 0..2 by the engine's polygon mode, matrix mode, texture type
// and wrap mode. Every user checks the range first. kTextureTargets' order is the order of a cache
// unit's per-target enable slots, which applyDeferredState walks with the same index.
const GLenum kPolygonModes[3] = {GL_POINT, GL_LINE, GL_FILL};
const GLenum kMatrixModes[3] = {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE};
const GLenum kTextureTargets[3] = {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP};
const GLint kWrapModes[3] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE};

// Indexed by the engine pixel format. A 0 entry is a format with no GL internal format here:
// readPixels refuses it. getInternalFormat returns 0 for indices outside the table.
const GLenum kInternalFormats[kPixelFormatCount] = {
    0,
    GL_INTENSITY8,
    GL_LUMINANCE8_ALPHA8,
    GL_RGB,
    GL_RGBA,
    GL_INTENSITY16,
    GL_LUMINANCE16_ALPHA16,
    GL_RGB16,
    GL_RGBA16,
    GL_INTENSITY16F_ARB,
    GL_LUMINANCE_ALPHA16F_ARB,
    GL_RGB16F_ARB,
    GL_RGBA16F_ARB,
    GL_INTENSITY32F_ARB,
    GL_LUMINANCE_ALPHA32F_ARB,
    GL_RGB32F_ARB,
    GL_RGBA32F_ARB,
    0,
    GL_RGB5,
    GL_RGBA4,
    GL_RGB10_A2,
    GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
    GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
    GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
    0,
    0,
    GL_DEPTH_COMPONENT16,
    GL_DEPTH_COMPONENT24,
    GL_DEPTH_COMPONENT32,
};
const int kComponents[kPixelFormatCount] = {0, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2,
                                            3, 4, 3, 3, 4, 4, 4, 4, 4, 1, 2, 1, 1, 1};

// Depends on the depth formats being consecutive, from kPixelFormatDepth16 through
// kPixelFormatDepth32.
bool isDepthFormat(int pixelFormat) {
  return pixelFormat >= kPixelFormatDepth16 && pixelFormat <= kPixelFormatDepth32;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Engine axes to GL's: GL x = -engine y, GL y = engine z, GL z = -engine x (column-major).
const float kEngineToGL[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// When a buffer object is bound, GL takes the pointer argument of the array calls as a byte offset
// into that buffer. The integer is carried through uintptr_t so offset 12 becomes a pointer whose
// value is 12.
const void* bufferOffset(int offset) {
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
}

// Every array is interleaved in DrawVertex records, so each pointer advances by one whole record
// per vertex. The packed position-only arrays in bindVertexBuffer are the exception and use stride
// 0.
constexpr int kStride = static_cast<int>(sizeof(DrawVertex));
// Generic vertex attributes 8 to 12 are enabled, disabled and pointed as one block: see
// writeAttribPointers for what each one carries.
constexpr int kAttribFirst = 8;
constexpr int kAttribLast = 12;
// The highest unit count selectTextureUnit accepts; only units below GLStateCache::kUnits have a
// cached record.
constexpr int kMaxTextureUnits = 32;

}  // namespace

// --- The state cache: filtered GL calls ---

void RenderOpenGL::capGL(int which, bool on) {
  // Indexed by the cache's cap index, so cache_.cap[which] and kCaps[which] describe the same GL
  // capability.
  static const GLenum kCaps[GLStateCache::kCapCount] = {GL_BLEND, GL_ALPHA_TEST, GL_CULL_FACE,
                                                        GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE};
  // The cached flag is 1 for on and 0 for off; any other value means GL's state is unknown, so the
  // next request always reaches GL.
  int8_t& known = cache_.cap[which];
  // With filtering off, every call goes to GL but the flag is still written, so turning filtering
  // on later starts from a correct value.
  if (caching() && known == (on ? 1 : 0)) {
    return;
  }
  known = on ? 1 : 0;
  if (on) {
    qgl::glEnable(kCaps[which]);
  } else {
    qgl::glDisable(kCaps[which]);
  }
}

// The int cast lets a cache value that matches no GL enum, such as one written when the cache
// forgot GL, force the next call through.
void RenderOpenGL::matrixModeGL(unsigned mode) {
  if (caching() && cache_.matrixMode == static_cast<int>(mode)) {
    return;
  }
  cache_.matrixMode = static_cast<int>(mode);
  qgl::glMatrixMode(mode);
}

void RenderOpenGL::ensureTextureMatrixMode() {
  // With filtering on, choosing the texture mode was skipped while a cached unit was current.
  if (caching()) {
    // Callers reach this only for an uncached unit just before a direct texture-matrix call. With
    // filtering on, GL's mode may have been left elsewhere because setMatrixMode skipped it.
    matrixModeGL(GL_TEXTURE);
  }
}

void RenderOpenGL::activeUnitGL(int unit) {
  // A null entry point means no multitexture support: nothing is sent and the cached unit is not
  // updated.
  if (qgl::glActiveTextureARB != nullptr && (!caching() || cache_.activeUnit != unit)) {
    cache_.activeUnit = unit;
    qgl::glActiveTextureARB(GL_TEXTURE0_ARB + unit);
  }
}

void RenderOpenGL::clientUnitGL(int unit) {
  // The client unit decides which unit's texture-coordinate array clientStateGL and
  // glTexCoordPointer touch, so it is cached apart from the server-side active unit.
  if (qgl::glClientActiveTextureARB != nullptr && (!caching() || cache_.clientUnit != unit)) {
    cache_.clientUnit = unit;
    qgl::glClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
  }
}

void RenderOpenGL::arrayBufferGL(unsigned id) {
  // boundArrayBuffer_ is the device's own notion of the binding and changes even when GL is not
  // called; cache_.arrayBuffer is what GL holds. A real bind cancels any release still waiting for
  // a flush.
  boundArrayBuffer_ = id;
  cache_.arrayBufferReleased = false;
  // The int64 comparison lets -1, GL's binding being unknown, never match a real name, so the bind
  // goes through.
  if (qgl::glBindBufferARB == nullptr || (caching() && cache_.arrayBuffer == static_cast<int64_t>(id))) {
    return;
  }
  cache_.arrayBuffer = id;
  qgl::glBindBufferARB(GL_ARRAY_BUFFER_ARB, id);
}

void RenderOpenGL::releaseArrayBuffer() {
  // Without filtering, the release happens at once, as callers expect from plain GL.
  if (!caching()) {
    arrayBufferGL(0);
    return;
  }
  // Pointers are only ever set right after their buffer is bound and draws do not read the
  // binding, so GL may keep the buffer until a full flush: the next surface often binds it again.
  boundArrayBuffer_ = 0;
  // Recorded only if GL really holds a buffer; applyDeferredState(false) then binds 0 at the next
  // full flush.
  cache_.arrayBufferReleased = cache_.arrayBuffer != 0;
}

// Chooses the cached flag for the array: vertex, colour, or the texture-coordinate array of the
// current client unit. Any other array, or a texture array while the client unit is unknown or
// uncached, has no flag and always goes to GL.
void RenderOpenGL::clientStateGL(unsigned array, bool on) {
  int8_t* known = nullptr;
  if (array == GL_VERTEX_ARRAY) {
    known = &cache_.vertexArray;
  } else if (array == GL_COLOR_ARRAY) {
    known = &cache_.colorArray;
  } else if (cache_.clientUnit >= 0 && cache_.clientUnit < GLStateCache::kUnits) {
    known = &cache_.texCoordArray[cache_.clientUnit];
  }
  // Each cached array has a parallel "turn off at the next draw" flag, chosen the same way.
  bool* off = nullptr;
  if (known == &cache_.vertexArray) {
    off = &cache_.vertexArrayOff;
  } else if (known == &cache_.colorArray) {
    off = &cache_.colorArrayOff;
  } else if (known != nullptr) {
    off = &cache_.texCoordArrayOff[cache_.clientUnit];
  }
  // Example: with the vertex array known on, an off request only sets vertexArrayOff and returns;
  // an on request before the draw clears the flag, finds the array still known on, and returns, so
  // GL sees no call at all.
  if (caching() && known != nullptr) {
    if (!on && array == GL_TEXTURE_COORD_ARRAY) {
      cache_.texCoordPending &= ~(1u << cache_.clientUnit);  // the newer request wins
    }
    // Turning off waits for the next draw, where a surface that uses the array again costs nothing.
    const bool wasOff = *off;
    *off = !on && *known != 0;
    if (*off) {
      cache_.clientArraysPending = true;
    } else if (wasOff && cache_.clientArraysPending) {
      // The next surface turns its arrays on again: once none is left to turn off, its draw has
      // nothing to apply.
      cache_.clientArraysPending = anyClientArrayOff();
    }
    // Off requests never reach GL on this path (applyClientArrays sends them), and an on request
    // needs GL only when the array is not already known on.
    if (!on || *known == 1) {
      return;
    }
  }
  // Reached for on requests, and for every request when filtering is off or the array has no cache
  // flag.
  if (known != nullptr) {
    *known = on ? 1 : 0;
  }
  if (on) {
    qgl::glEnableClientState(array);
  } else {
    qgl::glDisableClientState(array);
  }
}

// The static_assert ties the unit flag array to exactly 8 bytes, so one 64-bit copy tests all
// units at once: the word is nonzero only if some unit's flag is set.
bool RenderOpenGL::anyClientArrayOff() const {
  static_assert(sizeof(cache_.texCoordArrayOff) == sizeof(uint64_t), "one flag per cached unit");
  uint64_t units = 0;
  std::memcpy(&units, cache_.texCoordArrayOff, sizeof(units));
  return cache_.vertexArrayOff || cache_.colorArrayOff || units != 0;
}

// With filtering, only the wish is stored; applyDeferredState enables or disables the target when
// the wish differs from what GL is known to have.
void RenderOpenGL::setProgramEnable(unsigned target, bool on) {
  if (!caching()) {
    if (on) {
      qgl::glEnable(target);
    } else {
      qgl::glDisable(target);
    }
    return;
  }
  (target == GL_VERTEX_PROGRAM_ARB ? cache_.vertexProgramWanted : cache_.fragmentProgramWanted) = on ? 1 : 0;
}

void RenderOpenGL::bindProgramGL(unsigned target, unsigned id) {
  // The bound name is kept as int64 so forgetProgramBindings' -1 never equals an unsigned program
  // name and the next bind always reaches GL.
  int64_t& bound = target == GL_VERTEX_PROGRAM_ARB ? cache_.vertexProgramBound : cache_.fragmentProgramBound;
  if (caching() && bound == static_cast<int64_t>(id)) {
    return;
  }
  bound = id;
  qgl::glBindProgramARB(target, id);
}

void RenderOpenGL::envParamGL(unsigned target, int reg, const float vec[4]) {
  // Row 0 of the cache holds vertex-program parameters and row 1 fragment-program ones.
  const int t = target == GL_VERTEX_PROGRAM_ARB ? 0 : 1;
  // Registers outside the cached range are neither compared nor recorded: they always reach GL.
  if (caching() && reg >= 0 && reg < GLStateCache::kEnvParams) {
    // The memcmp compares bit patterns, so a value written again with the same bits is skipped.
    // Only registers marked known take part, which keeps a fresh cache from matching stale
    // contents.
    if (cache_.envKnown[t][reg] && std::memcmp(cache_.envParams[t][reg], vec, sizeof(float) * 4) == 0) {
      return;
    }
    std::memcpy(cache_.envParams[t][reg], vec, sizeof(float) * 4);
    cache_.envKnown[t][reg] = true;
  }
  qgl::glProgramEnvParameter4fvARB(target, static_cast<GLuint>(reg), vec);
}

void RenderOpenGL::forgetProgramBindings() {
  // -1 means unknown: the next bindProgramGL or useProgramGL goes to GL whatever name it carries.
  cache_.vertexProgramBound = -1;
  cache_.fragmentProgramBound = -1;
  cache_.glslProgram = -1;
}

// The wish is recorded even for an immediate call, so a deferred request made earlier cannot undo
// it at the next draw.
void RenderOpenGL::useProgramGL(unsigned id, bool deferred) {
  if (!caching()) {
    qgl::glUseProgram(id);
    return;
  }
  cache_.glslWanted = id;
  // A deferred request is sent by applyDeferredState when a draw or a flush comes, so a program
  // chosen and replaced before any draw never reaches GL.
  if (deferred || cache_.glslProgram == static_cast<int64_t>(id)) {
    return;
  }
  cache_.glslProgram = id;
  qgl::glUseProgram(id);
}

void RenderOpenGL::flushDeferredState() {
  // A full flush: unlike a draw's pass, it sends everything pending whether or not the next draw
  // would read it. It runs before context switches and before code that talks to GL directly.
  applyDeferredState(false);
}

bool RenderOpenGL::drawReadsGenericAttribs() const {
  // A GLSL program (or one GL has that the cache does not know) may read any attribute.
  const int64_t glsl = cache_.glslWanted >= 0 ? cache_.glslWanted : cache_.glslProgram;
  if (glsl != 0) {
    return true;
  }
  // The same rule for the ARB vertex program enable: -1 counts as enabled, and the shader
  // interface decides from the bound program.
  const int8_t vertexProgram =
      cache_.vertexProgramWanted >= 0 ? cache_.vertexProgramWanted : cache_.vertexProgramEnabled;
  if (vertexProgram == 0) {
    return false;  // fixed-function vertices never read attributes 8..12
  }
  return shader_.boundVertexProgramReadsAttribs();
}

void RenderOpenGL::applyAttribArrays(bool forDraw) {
  // All five attributes are switched together. attribWanted of -1 (no request since the cache
  // forgot GL) matches neither branch and leaves GL alone.
  if (cache_.attribWanted == 0 && cache_.attribEnabled != 0) {
    for (int attrib = kAttribFirst; attrib <= kAttribLast; ++attrib) {
      qgl::glDisableVertexAttribArrayARB(attrib);
    }
    cache_.attribEnabled = 0;
  } else if (cache_.attribWanted == 1 && cache_.attribEnabled != 1) {
    for (int attrib = kAttribFirst; attrib <= kAttribLast; ++attrib) {
      qgl::glEnableVertexAttribArrayARB(attrib);
    }
    cache_.attribEnabled = 1;
  }
  // Pointers of arrays that are off matter to no draw, but GL keeps them: a full flush leaves them
  // as the calls did.
  const GLStateCache::AttribPointers& wanted = cache_.attribWantedPointers;
  // Skipped when no buffer is wanted, when GL already has these pointers, or for a draw while the
  // arrays are not wanted on. A full flush still writes them for arrays that are off.
  if (wanted.buffer < 0 || cache_.attribGL == wanted || (forDraw && cache_.attribWanted != 1)) {
    return;
  }
  // The pointers read from the buffer bound when they are set: the surface's, then the device's own
  // binding comes back.
  const int64_t bound = boundArrayBuffer_;
  arrayBufferGL(static_cast<unsigned>(wanted.buffer));
  writeAttribPointers(wanted.size8, wanted.offset8);
  cache_.attribGL = wanted;
  arrayBufferGL(static_cast<unsigned>(bound));
}

void RenderOpenGL::applyClientArrays() {
  // Sends one queued disable and marks the array known off.
  const auto off = [](bool& pending, int8_t& known, GLenum array) {
    if (pending) {
      pending = false;
      known = 0;
      qgl::glDisableClientState(array);
    }
  };
  off(cache_.vertexArrayOff, cache_.vertexArray, GL_VERTEX_ARRAY);
  off(cache_.colorArrayOff, cache_.colorArray, GL_COLOR_ARRAY);
  // Each unit's texture array needs its own client unit, so the current one is saved and selected
  // again at the end; an unknown unit (-1) is not restored.
  const int current = cache_.clientUnit;
  for (int unit = 0; unit < GLStateCache::kUnits; ++unit) {
    if (cache_.texCoordArrayOff[unit]) {
      clientUnitGL(unit);
      off(cache_.texCoordArrayOff[unit], cache_.texCoordArray[unit], GL_TEXTURE_COORD_ARRAY);
    }
  }
  if (current >= 0) {
    clientUnitGL(current);
  }
  cache_.clientArraysPending = false;
}

// Attribute 8 takes the texture coordinates (2 floats) or, for cube maps, the position (3 floats);
// 9 reads the two floats at "spare"; 10 and 11 the two 3-float vectors stored one after the other
// at "tangents"; 12 the normal.
void RenderOpenGL::writeAttribPointers(int size8, int offset8) {
  qgl::glVertexAttribPointerARB(8, size8, GL_FLOAT, GL_FALSE, kStride, bufferOffset(offset8));
  qgl::glVertexAttribPointerARB(9, 2, GL_FLOAT, GL_FALSE, kStride, bufferOffset(offsetof(DrawVertex, spare)));
  qgl::glVertexAttribPointerARB(10, 3, GL_FLOAT, GL_FALSE, kStride,
                                bufferOffset(offsetof(DrawVertex, tangents)));
  qgl::glVertexAttribPointerARB(11, 3, GL_FLOAT, GL_FALSE, kStride,
                                bufferOffset(offsetof(DrawVertex, tangents) + 3 * sizeof(float)));
  qgl::glVertexAttribPointerARB(12, 3, GL_FLOAT, GL_FALSE, kStride,
                                bufferOffset(offsetof(DrawVertex, normal)));
}

// Sends what the cache deferred. forDraw is true from drawTriangles, which may leave state no draw
// reads; false from flushDeferredState, which sends everything. Programs go first, then generic
// attributes, client arrays, texture-coordinate pointers, the released buffer, and last each dirty
// texture unit's enables and matrix.
void RenderOpenGL::applyDeferredState(bool forDraw) {
  if (!caching()) {
    return;
  }
  // Any wish that is set and differs from the known state; -1 wishes never count.
  const bool programs =
      (cache_.vertexProgramWanted >= 0 && cache_.vertexProgramWanted != cache_.vertexProgramEnabled) ||
      (cache_.fragmentProgramWanted >= 0 && cache_.fragmentProgramWanted != cache_.fragmentProgramEnabled) ||
      (cache_.glslWanted >= 0 && cache_.glslWanted != cache_.glslProgram);
  // Attributes count when the enable wish differs, or when the wanted pointers differ from those
  // GL holds.
  const bool attribs =
      cache_.attribWanted >= 0 &&
      (cache_.attribWanted != cache_.attribEnabled ||
       (cache_.attribWantedPointers.buffer >= 0 && !(cache_.attribGL == cache_.attribWantedPointers)));
  // The common case for a draw: nothing pending, so no context query and no GL call.
  if (forDraw && !programs && !attribs && cache_.dirtyUnits == 0 && !cache_.clientArraysPending &&
      cache_.texCoordPending == 0) {
    return;
  }
  // Without a current context GL ignores every call: nothing would be applied, nothing is known.
  // Asked only once there is something to send.
  int ready = -1;
  // Asked lazily and at most once per pass. A missing context query function counts as ready.
  const auto contextReady = [&ready] {
    if (ready < 0) {
      ready = qgl::ctx.currentContext == nullptr || qgl::ctx.currentContext() != nullptr ? 1 : 0;
    }
    return ready == 1;
  };
  // A wish of -1 sends nothing; otherwise the enable is recorded and sent only when it changes.
  const auto apply = [](int8_t& enabled, int8_t wanted, GLenum cap) {
    if (wanted < 0 || enabled == wanted) {
      return;
    }
    enabled = wanted;
    if (wanted) {
      qgl::glEnable(cap);
    } else {
      qgl::glDisable(cap);
    }
  };
  // Without the extension the wish stays different from the enable, so it keeps counting as
  // pending.
  if (programs && contextReady()) {
    if (qgl::ARB_vertex_program) {
      apply(cache_.vertexProgramEnabled, cache_.vertexProgramWanted, GL_VERTEX_PROGRAM_ARB);
    }
    if (qgl::ARB_fragment_program) {
      apply(cache_.fragmentProgramEnabled, cache_.fragmentProgramWanted, GL_FRAGMENT_PROGRAM_ARB);
    }
    if (cache_.glslWanted >= 0 && cache_.glslWanted != cache_.glslProgram && qgl::glUseProgram != nullptr) {
      cache_.glslProgram = cache_.glslWanted;
      qgl::glUseProgram(static_cast<GLuint>(cache_.glslWanted));
    }
  }
  // For a draw, attributes are applied only if its program may read them; otherwise the request
  // waits for a draw that does, or for a full flush.
  if (attribs && (!forDraw || drawReadsGenericAttribs()) && isReady() &&
      qgl::glVertexAttribPointerARB != nullptr && qgl::glEnableVertexAttribArrayARB != nullptr &&
      qgl::glDisableVertexAttribArrayARB != nullptr && contextReady()) {
    applyAttribArrays(forDraw);
  }
  if (cache_.clientArraysPending && contextReady()) {
    applyClientArrays();
  }
  // For a draw, texCoordPointersNeedGL skips the pass when no pending unit is read and those
  // arrays are already off.
  if (cache_.texCoordPending != 0 && qgl::glBindBufferARB != nullptr && texCoordPointersNeedGL(forDraw) &&
      contextReady()) {
    applyTexCoordPointers(forDraw);
  }
  // Draws do not read the binding, so only a full flush sends the deferred release of the array
  // buffer.
  if (!forDraw && cache_.arrayBufferReleased && contextReady()) {
    arrayBufferGL(0);
  }
  bool touched = false;
  // Walks the dirty units from the lowest set bit: for dirty = 0b1010, unit 1 is handled, "dirty
  // &= dirty - 1" leaves 0b1000, then unit 3.
  uint32_t dirty = cache_.dirtyUnits;
  while (dirty != 0) {
    const int u = __builtin_ctz(dirty);
    GLStateCache::Unit& unit = cache_.units[u];
    const float* top = unit.stack[unit.depth];
    // The matrix is sent only if GL's loaded copy is unknown or differs from the top of the
    // software stack.
    const bool matrix = !unit.loadedKnown || std::memcmp(unit.loaded, top, sizeof(unit.loaded)) != 0;
    bool enables = false;
    for (int k = 0; k < GLStateCache::kTargets; ++k) {
      enables = enables || (unit.wanted[k] >= 0 && unit.wanted[k] != unit.enabled[k]);
    }
    if (enables || matrix) {
      if (!contextReady()) {
        // The break happens before the current bit is cleared, so the cache keeps this unit and
        // all higher ones dirty.
        break;  // this unit and the rest stay pending
      }
      activeUnitGL(u);
      touched = true;
      for (int k = 0; k < GLStateCache::kTargets; ++k) {
        apply(unit.enabled[k], unit.wanted[k], kTextureTargets[k]);
      }
      if (matrix) {
        matrixModeGL(GL_TEXTURE);
        qgl::glLoadMatrixf(top);
        std::memcpy(unit.loaded, top, sizeof(unit.loaded));
        unit.loadedKnown = true;
      }
    }
    dirty &= dirty - 1;
  }
  // Zero after a complete walk; after a break, the units left are retried at the next pass.
  cache_.dirtyUnits = dirty;
  if (touched) {
    // Returning to the device's unit keeps later immediate calls on the unit their caller
    // selected.
    activeUnitGL(currentTextureUnit_);
  }
  // Choosing the texture mode was skipped while a cached unit was current; a full flush leaves GL
  // in the device's mode.
  if ((touched || !forDraw) && matrixMode_ >= 0 && matrixMode_ <= 2 && contextReady()) {
    matrixModeGL(kMatrixModes[matrixMode_]);
  }
}

// Runs after anything that may change GL behind the cache, such as a context switch or raw GL
// calls. forgetAll(false) drops what GL is known to hold; the software texture stacks are not
// reset, unlike forgetAll(true) in setStateFiltering and resetState.
void RenderOpenGL::invalidateStateCache() {
  // What GL holds becomes unknown, but arrays the device turned off must still be off at its next draw.
  const bool vertexOff = cache_.vertexArrayOff;
  const bool colorOff = cache_.colorArrayOff;
  bool texCoordOff[GLStateCache::kUnits];
  std::copy(std::begin(cache_.texCoordArrayOff), std::end(cache_.texCoordArrayOff), texCoordOff);
  const uint32_t texCoordPending = cache_.texCoordPending;
  cache_.forgetAll(false);
  cache_.texCoordPending = texCoordPending;  // requests not yet sent, like the arrays turned off
  cache_.vertexArrayOff = vertexOff;
  cache_.colorArrayOff = colorOff;
  std::copy(std::begin(texCoordOff), std::end(texCoordOff), cache_.texCoordArrayOff);
  // The pending flag is rebuilt from the restored flags alone.
  cache_.clientArraysPending = vertexOff || colorOff || std::find(std::begin(texCoordOff), std::end(texCoordOff), true) != std::end(texCoordOff);
}

void RenderOpenGL::setStateFiltering(bool on) {
  // The flush comes first: once filtering is off, nothing reads the wishes any more, so anything
  // still deferred would be lost.
  flushDeferredState();
  filterRedundant_ = on;
  // The software texture stacks start again from what GL holds: identity at depth 0.
  cache_.forgetAll(true);
}

RenderInterface* createRenderOpenGL() {
  return new RenderOpenGL();
}

// shader_ keeps this device so its programs can go through the same cache and context handling.
RenderOpenGL::RenderOpenGL() : contexts_(16), shader_(this) {
  pixelFormat_ = PlatformGLAttributes{};
  colorBits_ = 0;
  filterRedundant_ = true;
  resetState();
}

RenderOpenGL::~RenderOpenGL() {
  // shutdown frees the contexts, and with them tells the shader interface to forget its program
  // names; only then is the interface shut down.
  shutdown();
  shader_.shutdown();
  contexts_.clear();
}

void RenderOpenGL::resetState() {
  // Restores the construction-time defaults. Scissor values of -1 make sure the first setScissor
  // is always sent.
  std::memset(contextStack_, 0, sizeof(contextStack_));
  contextStackIndex_ = 0;
  currentTextureUnit_ = 0;
  highestTextureUnit_ = -1;
  attribArraysEnabled_ = false;
  boundArrayBuffer_ = 0;
  std::fill(std::begin(clipPlaneEnabled_), std::end(clipPlaneEnabled_), false);
  swapIntervalPending_ = -1;
  cache_.forgetAll(true);
  std::memcpy(modelView_[0], kIdentity, sizeof(kIdentity));
  std::memcpy(projection_[0], kIdentity, sizeof(kIdentity));
  modelViewIndex_ = 0;
  projectionIndex_ = 0;
  matrixMode_ = kMatrixModelView;
  std::fill(std::begin(scissor_), std::end(scissor_), -1);
  clipPlaneCount_ = 0;
}

int RenderOpenGL::blendFactorToGL(int code) {
  // Converts an engine code for callers, with the same range checks used before every table lookup
  // in this file.
  return code >= 1 && code <= 10 ? static_cast<int>(kBlendFactors[code]) : -1;
}
int RenderOpenGL::compareFuncToGL(int code) {
  return code >= 1 && code <= 8 ? static_cast<int>(kCompareFuncs[code]) : 0;
}
int RenderOpenGL::stencilOpToGL(int code) {
  return code >= 1 && code <= 8 ? static_cast<int>(kStencilOps[code]) : -1;
}
int RenderOpenGL::pixelFormatComponents(int pixelFormat) {
  return pixelFormat >= 0 && pixelFormat < kPixelFormatCount ? kComponents[pixelFormat] : 0;
}

RenderContextRecord* RenderOpenGL::context(int index) const {
  // Returns null for an index outside the list instead of indexing it.
  return index >= 0 && index < contexts_.num() ? contexts_[index] : nullptr;
}

// --- Start-up and contexts ---

bool RenderOpenGL::init(void* window, void* instance, int unused) {
  // createContext also loads the extension flags, so the checks below see the new context.
  RenderInterface::init(window, instance, unused);
  // r_colordepth chooses the requested framebuffer: 16 asks for 5-bit colour with 2-bit alpha,
  // anything else for 8-bit channels.
  createContext(window, instance, conVarInt("r_colordepth", 32));
  // Both ARB program extensions are required, and their flags are cleared when no context could be
  // made, so a failed context fails here. The shader interface then loads its programs with the
  // main context current.
  if (!qgl::ARB_fragment_program || !qgl::ARB_vertex_program || !shader_.init()) {
    shutdown();
    return false;
  }
  std::fill(std::begin(scissor_), std::end(scissor_), -1);
  swapIntervalPending_ = -1;
  std::fill(std::begin(clipPlaneEnabled_), std::end(clipPlaneEnabled_), false);
  // isReady asks for GL 1.2; on failure the contexts are freed again.
  if (!isReady()) {
    shutdown();
    return false;
  }
  return true;
}

void RenderOpenGL::shutdown() {
  contextStackIndex_ = 0;
  freeAllContexts();
}

bool RenderOpenGL::isReady() {
  // Version flags are only set by initGlExtensions and cleared by clearGlExtensions, so this is
  // false while no context exists.
  return qgl::version_1_2 != 0;
}

const char* RenderOpenGL::getVersionName() {
  // The highest version flag that is set wins, so a 2.0 driver reports "OpenGL20".
  if (qgl::version_2_0) {
    return "OpenGL20";
  }
  if (qgl::version_1_5) {
    return "OpenGL15";
  }
  if (qgl::version_1_4) {
    return "OpenGL14";
  }
  if (qgl::version_1_3) {
    return "OpenGL13";
  }
  if (qgl::version_1_2) {
    return "OpenGL12";
  }
  return "OpenGL 1.0";
}

// Replaces any existing contexts with a new main context on the window, then records the pixel
// format GL actually gave, turns on the scissor and stencil tests, calls the creation hook, loads
// the extensions and reads the clip plane count.
void RenderOpenGL::createContext(void* window, void* instance, int colorBits) {
  if (contexts_.num() > 0) {
    freeAllContexts();
  }
  // Flags of an earlier context must not outlive it: without a new one init fails for want of them.
  clearGlExtensions();
  // With no window, the device stays without contexts and extension flags, so init fails.
  if (window == nullptr) {
    return;
  }
  // What we ask for; the window was created with these attributes (platformGLSetAttributes) and the
  // record is replaced below by what the context actually got.
  const bool lowColor = colorBits == 16;
  // For example a colour depth of 16 asks for 5/5/5 colour with 2-bit alpha; 32 or any other value
  // asks for 8/8/8/8. Depth is always 24 bits and stencil 8, double-buffered.
  colorBits_ = colorBits;
  pixelFormat_.redBits = pixelFormat_.greenBits = pixelFormat_.blueBits = lowColor ? 5 : 8;
  pixelFormat_.alphaBits = lowColor ? 2 : 8;
  pixelFormat_.depthBits = 24;
  pixelFormat_.stencilBits = 8;
  pixelFormat_.doubleBuffer = true;

  // A new main context starts from GL's defaults, texture matrices at identity.
  cache_.forgetAll(true);
  // Also makes the new context current and sets the depth test and the write masks.
  RenderContextRecord* main = allocSubContext(window);
  if (main == nullptr) {
    return;
  }
  PlatformGLAttributes actual;
  // The queried format replaces the requested one only when the query exists and succeeds.
  if (qgl::ctx.queryAttributes != nullptr && qgl::ctx.queryAttributes(&actual)) {
    pixelFormat_ = actual;
  }
  if (pixelFormat_.redBits <= 0) {
    // No RGBA framebuffer: no context (init then fails for want of extensions).
    freeAllContexts();
    return;
  }
  // These two stay on for the life of the context; the device never disables them here.
  qgl::glEnable(GL_SCISSOR_TEST);
  qgl::glEnable(GL_STENCIL_TEST);
  // The hook runs before initGlExtensions, with the context already current.
  if (g_renderContextHooks.contextCreated) {
    g_renderContextHooks.contextCreated(this);
  }
  // Extension and version flags can only be read with a context current, so this comes after
  // allocSubContext.
  initGlExtensions();
  GLint planes = 0;
  qgl::glGetIntegerv(GL_MAX_CLIP_PLANES, &planes);
  // Clamped to kMaxClipPlanes, so every index that passes the clip-plane range checks fits
  // clipPlaneEnabled_; 0 when GL reports none.
  clipPlaneCount_ = std::clamp(static_cast<int>(planes), 0, kMaxClipPlanes);
}

void RenderOpenGL::freeAllContexts() {
  // Checked before the loop because unloadAll needs a context on which to free the programs.
  if (contexts_.num() > 0) {
    // The programs die with the share group: forget their ids now so a later init loads them again.
    shader_.unloadAll();
  }
  // Freed from the last record down, so the main context (index 0) goes last; until then each
  // freeSubContext makes the main context current again.
  for (int i = contexts_.num() - 1; i >= 0; --i) {
    freeSubContext(contexts_[i]);
  }
  // No context, no planes: every clip-plane call fails its range check until a new context is
  // made.
  clipPlaneCount_ = 0;
}

RenderContextRecord* RenderOpenGL::allocSubContext(void* window) {
  // Created before the GL context is attempted and deleted again if creation fails.
  RenderContextRecord* record = new RenderContextRecord{nullptr, window, window};
  const bool first = contexts_.num() == 0;
  // The first context is the main one and shares with nothing; every later one shares the main
  // context's objects, which is why buffers and textures are always made and deleted with the main
  // context current.
  void* share = first ? nullptr : contexts_[0]->glContext;
  record->glContext = qgl::ctx.createContext != nullptr ? qgl::ctx.createContext(window, share) : nullptr;
  if (record->glContext == nullptr) {
    // Creating a context changes what is current; the cache no longer knows.
    contextStack_[contextStackIndex_] = ContextStackEntry{};
    invalidateStateCache();
    delete record;
    if (first) {
      deviceErrorBox("SetPixelFormat in RenderOpenGL::allocSubContext failed", "OpenGL Init");
    } else {
      deviceErrorBox("wglShareLists in RenderOpenGL::allocSubContext failed", "OpenGL Init");
      // A failed secondary context leaves the main one current again.
      makeMainContextCurrent();
    }
    return nullptr;
  }
  contexts_.append(record);
  // The new context's defaults are set on GL directly and through the masks, which the cache has
  // just forgotten.
  makeCurrent(record);
  qgl::glEnable(GL_DEPTH_TEST);
  setColorMask(true, true, true, true);
  setDepthMask(true);
  return record;
}

void RenderOpenGL::freeSubContext(RenderContextRecord* context) {
  // A null context asks only for the main context to become current.
  if (context == nullptr) {
    makeMainContextCurrent();
    return;
  }
  const int index = contexts_.findIndex(context);
  // A context not in the list is refused and left alone.
  if (index < 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  contexts_.removeIndex(index);
  ContextStackEntry& cache = contextStack_[contextStackIndex_];
  // If anything is current, nothing is made current before the delete, and the stack entry records
  // that.
  if (cache.glContext != nullptr || cache.surface != nullptr) {
    qgl::ctx.makeCurrent(nullptr, nullptr);
    cache = ContextStackEntry{};
  }
  qgl::ctx.deleteContext(context->glContext);
  invalidateStateCache();
  delete context;
  // Made current only while contexts remain; after the last one, nothing is current.
  if (contexts_.num() > 0) {
    makeMainContextCurrent();
  }
}

void RenderOpenGL::pushContext() {
  // Both push and pop do nothing without contexts, so they stay balanced across a device with no
  // window.
  if (contexts_.num() == 0) {
    return;
  }
  // The top slot is never pushed into, so popContext always has an entry below to return to.
  if (contextStackIndex_ >= kContextStackSize - 1) {
    setError(kRenderErrorInvalidCall);
    return;
  }
  ContextStackEntry& entry = contextStack_[contextStackIndex_];
  // Records what is really current (asked from the platform), not what the device believes, then
  // copies it to the new top. popContext can then compare the two and skip the switch when nothing
  // changed.
  entry.window = contexts_[0]->window;
  entry.surface = qgl::ctx.currentWindow();
  entry.glContext = qgl::ctx.currentContext();
  contextStack_[contextStackIndex_ + 1] = entry;
  ++contextStackIndex_;
}

void RenderOpenGL::popContext() {
  if (contexts_.num() == 0) {
    return;
  }
  if (contextStackIndex_ <= 0) {
    setError(kRenderErrorInvalidCall);
    return;
  }
  ContextStackEntry& below = contextStack_[contextStackIndex_ - 1];
  ContextStackEntry& top = contextStack_[contextStackIndex_];
  // Example: push, then makeCurrent on a secondary context, then pop: the top differs from the
  // entry below, so deferred state is flushed into the secondary context before the main one is
  // made current again and the cache is forgotten.
  if (!filterRedundant_ || below.surface != top.surface || below.glContext != top.glContext) {
    top = below;
    flushDeferredState();
    // A saved entry without a GL context restores "nothing current".
    qgl::ctx.makeCurrent(below.glContext != nullptr ? below.surface : nullptr, below.glContext);
    invalidateStateCache();
  }
  // The popped slot is cleared, so a later push starts it from what is really current.
  top = ContextStackEntry{};
  --contextStackIndex_;
}

void RenderOpenGL::makeCurrent(RenderContextRecord* context) {
  // The current stack entry is the device's record of what is current; a switch is skipped only
  // with filtering on and the same surface and context.
  ContextStackEntry& cache = contextStack_[contextStackIndex_];
  if (context == nullptr) {
    if (!filterRedundant_ || cache.glContext != nullptr || cache.surface != nullptr) {
      // Deferred state belongs to the context being left, so it is flushed before the switch, and
      // the cache is forgotten after it.
      flushDeferredState();
      qgl::ctx.makeCurrent(nullptr, nullptr);
      cache = ContextStackEntry{};
      invalidateStateCache();
    }
    return;
  }
  if (!filterRedundant_ || cache.surface != context->surface || cache.glContext != context->glContext) {
    cache.surface = context->surface;
    cache.glContext = context->glContext;
    cache.window = context->window;
    flushDeferredState();
    qgl::ctx.makeCurrent(context->surface, context->glContext);
    invalidateStateCache();
  }
}

void RenderOpenGL::makeMainContextCurrent() {
  if (contexts_.num() > 0) {
    makeCurrent(contexts_[0]);
  }
}

void RenderOpenGL::swapBuffers() {
  // Without contexts there is nothing to present.
  if (contexts_.num() == 0 || contextStackIndex_ < 0) {
    return;
  }
  // A single-buffered context only needs its commands flushed.
  if (!pixelFormat_.doubleBuffer) {
    qgl::glFlush();
    return;
  }
  // Only a setting of 0 turns the swap interval off, once per device: swapIntervalPending_ then
  // stays 0. Other values are not applied here.
  if (swapIntervalPending_ < 0 && conVarInt("r_swapInterval", 0) == 0 && qgl::wglSwapIntervalEXT != nullptr) {
    qgl::wglSwapIntervalEXT(0);
    swapIntervalPending_ = 0;
  }
  // The surface current on the context stack, or the main context's surface when none is recorded.
  void* surface = contextStack_[contextStackIndex_].surface;
  qgl::ctx.swapWindow(surface != nullptr ? surface : contexts_[0]->surface);
}

// --- Matrices ---

int* RenderOpenGL::matrixIndex() {
  // Only the model-view and projection stacks are mirrored here; texture mode and invalid modes
  // give null, and callers handle texture matrices separately.
  if (matrixMode_ == kMatrixModelView) {
    return &modelViewIndex_;
  }
  if (matrixMode_ == kMatrixProjection) {
    return &projectionIndex_;
  }
  return nullptr;
}

float* RenderOpenGL::matrixTop() {
  const int* index = matrixIndex();
  if (index == nullptr) {
    return nullptr;
  }
  // The mirrored stacks let the getters below read matrices without asking GL.
  return matrixMode_ == kMatrixModelView ? modelView_[*index] : projection_[*index];
}

static_assert(sizeof(Mat4::m) == sizeof(float) * 16, "Mat4 holds 16 floats, column-major, as GL takes them");

void RenderOpenGL::getModelViewMatrix(Mat4* out) {
  // A null output is ignored; no GL query is made.
  if (out != nullptr) {
    std::memcpy(out->m, modelView_[modelViewIndex_], sizeof(out->m));
  }
}

void RenderOpenGL::getProjectionMatrix(Mat4* out) {
  if (out != nullptr) {
    std::memcpy(out->m, projection_[projectionIndex_], sizeof(out->m));
  }
}

// Combines the two mirrored tops with Mat4::multiply; nothing is read back from GL.
void RenderOpenGL::getModelViewProjectionMatrix(Mat4* out) {
  if (out == nullptr) {
    return;
  }
  Mat4 modelView;
  Mat4 projection;
  std::memcpy(modelView.m, modelView_[modelViewIndex_], sizeof(modelView.m));
  std::memcpy(projection.m, projection_[projectionIndex_], sizeof(projection.m));
  *out = Mat4::multiply(modelView, projection);
}

void RenderOpenGL::setMatrixMode(int mode) {
  // The mode is stored even when invalid, so later matrix calls see no mirrored stack and report
  // kRenderErrorInvalidParam too.
  matrixMode_ = mode;
  if (mode < 0 || mode > 2) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // The texture matrices of the cached units live in software until a draw needs them.
  if (mode == kMatrixTexture && cachedUnit() != nullptr) {
    return;
  }
  matrixModeGL(kMatrixModes[mode]);
}

void RenderOpenGL::loadMatrix(const Mat4* matrix) {
  if (matrix == nullptr) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // The mirror is updated first; GL gets the same matrix below.
  if (float* top = matrixTop()) {
    std::memcpy(top, matrix->m, sizeof(matrix->m));
  } else if (matrixMode_ != kMatrixTexture) {
    setError(kRenderErrorInvalidParam);
  } else if (GLStateCache::Unit* unit = cachedUnit()) {
    std::memcpy(unit->stack[unit->depth], matrix->m, sizeof(matrix->m));
    cache_.markUnit(currentTextureUnit_);
    return;
  } else {
    // An uncached unit goes straight to GL, after making sure GL is in texture mode.
    ensureTextureMatrixMode();
  }
  qgl::glLoadMatrixf(matrix->m);
}

void RenderOpenGL::loadIdentity() {
  if (float* top = matrixTop()) {
    std::memcpy(top, kIdentity, sizeof(kIdentity));
  } else if (matrixMode_ != kMatrixTexture) {
    setError(kRenderErrorInvalidParam);
  } else if (GLStateCache::Unit* unit = cachedUnit()) {
    std::memcpy(unit->stack[unit->depth], kIdentity, sizeof(kIdentity));
    cache_.markUnit(currentTextureUnit_);
    return;
  } else {
    ensureTextureMatrixMode();
  }
  qgl::glLoadIdentity();
}

void RenderOpenGL::pushMatrix() {
  // Three cases: a mirrored stack (copied in software and pushed in GL), a cached texture unit
  // (software only), or an uncached texture unit (GL only).
  int* index = matrixIndex();
  if (index == nullptr) {
    if (matrixMode_ != kMatrixTexture) {
      setError(kRenderErrorInvalidParam);
      return;
    }
    if (GLStateCache::Unit* unit = cachedUnit()) {
      // The software texture stack holds kMatrixDepth entries; pushing the last one is refused.
      if (unit->depth >= GLStateCache::kMatrixDepth - 1) {
        setError(kRenderErrorInvalidCall);
        return;
      }
      // A copy of the top onto the next slot leaves the top unchanged, so the unit is not marked
      // dirty.
      std::memcpy(unit->stack[unit->depth + 1], unit->stack[unit->depth], sizeof(unit->stack[0]));
      ++unit->depth;
      return;  // the top is unchanged
    }
    ensureTextureMatrixMode();
    qgl::glPushMatrix();
    return;
  }
  // Checked before GL is pushed, so the mirror and GL's stack keep the same depth.
  if (*index >= kMatrixStackSize - 1) {
    setError(kRenderErrorInvalidCall);
    return;
  }
  float(*stack)[16] = matrixMode_ == kMatrixModelView ? modelView_ : projection_;
  qgl::glPushMatrix();
  std::memcpy(stack[*index + 1], stack[*index], sizeof(stack[0]));
  ++*index;
}

void RenderOpenGL::popMatrix() {
  int* index = matrixIndex();
  if (index == nullptr) {
    if (matrixMode_ != kMatrixTexture) {
      setError(kRenderErrorInvalidParam);
      return;
    }
    if (GLStateCache::Unit* unit = cachedUnit()) {
      // Depth 0 cannot be popped; the error leaves the stack unchanged.
      if (unit->depth <= 0) {
        setError(kRenderErrorInvalidCall);
        return;
      }
      --unit->depth;
      // The top after the pop may differ from what GL holds, so the unit is marked for the next
      // draw.
      cache_.markUnit(currentTextureUnit_);
      return;
    }
    ensureTextureMatrixMode();
    qgl::glPopMatrix();
    return;
  }
  // Popped in GL and the mirror together; refused at depth 0 so both stay in step.
  if (*index <= 0) {
    setError(kRenderErrorInvalidCall);
    return;
  }
  qgl::glPopMatrix();
  --*index;
}

// --- Clip planes and render state ---

void RenderOpenGL::enableClipPlane(int index) {
  if (index < 0 || index >= clipPlaneCount_) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // With filtering on, the enable goes to GL only if the mirror has the plane off.
  if (!filterRedundant_ || !clipPlaneEnabled_[index]) {
    clipPlaneEnabled_[index] = true;
    qgl::glEnable(GL_CLIP_PLANE0 + index);
  }
}

void RenderOpenGL::disableClipPlane(int index) {
  if (index < 0 || index >= clipPlaneCount_) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  if (!filterRedundant_ || clipPlaneEnabled_[index]) {
    clipPlaneEnabled_[index] = false;
    qgl::glDisable(GL_CLIP_PLANE0 + index);
  }
}

// Moves the plane into the space given by axis and origin: each normal component becomes the dot
// product with an axis row, and d becomes normal·origin − d. Example: normal (0, 0, 1), d = 5,
// identity axis, origin (0, 0, 2) gives (0, 0, 1, −3).
void RenderOpenGL::setClipPlane(int index, const Plane* plane, const Mat3* axis, const Vec3* origin) {
  if (index < 0 || index >= clipPlaneCount_ || plane == nullptr || axis == nullptr || origin == nullptr) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  const Vec3 normal(plane->a, plane->b, plane->c);
  const double equation[4] = {
      static_cast<double>(normal.dot(axis->rows[0])),
      static_cast<double>(normal.dot(axis->rows[1])),
      static_cast<double>(normal.dot(axis->rows[2])),
      static_cast<double>(normal.dot(*origin) - plane->d),
  };
  // Leaves the device in model-view mode; GL transforms a clip plane by the model-view matrix
  // current when glClipPlane is called, which here is the engine-to-GL axis swap.
  setMatrixMode(kMatrixModelView);
  // Checked before the push, so a full stack is refused without a later pop removing a matrix the
  // caller pushed.
  if (modelViewIndex_ >= kMatrixStackSize - 1) {
    setError(kRenderErrorInvalidCall);
    return;
  }
  pushMatrix();
  Mat4 engineToGL;
  std::memcpy(engineToGL.m, kEngineToGL, sizeof(engineToGL.m));
  loadMatrix(&engineToGL);
  qgl::glClipPlane(GL_CLIP_PLANE0 + index, equation);
  // The caller's model-view matrix returns; the plane stays as GL stored it.
  popMatrix();
  enableClipPlane(index);
}

void RenderOpenGL::setScissor(int x, int y, int width, int height) {
  // With filtering, a rectangle equal to the last one sent is skipped.
  if (filterRedundant_ && scissor_[0] == x && scissor_[1] == y && scissor_[2] == width &&
      scissor_[3] == height) {
    return;
  }
  qgl::glScissor(x, y, width, height);
  scissor_[0] = x;
  scissor_[1] = y;
  scissor_[2] = width;
  scissor_[3] = height;
}

void RenderOpenGL::setPolygonMode(int mode) {
  // Modes 0..2 map to point, line and fill for both faces.
  if (mode < 0 || mode > 2) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  if (caching() && cache_.polygonMode == mode) {
    return;
  }
  cache_.polygonMode = mode;
  qgl::glPolygonMode(GL_FRONT_AND_BACK, kPolygonModes[mode]);
}

void RenderOpenGL::setBlendFunc(int src, int dst) {
  // One/zero is plain replacement, the same as blending off, so only the cap is turned off; the
  // cached factors are left as they were.
  if (src == kBlendOne && dst == kBlendZero) {
    capGL(GLStateCache::kCapBlend, false);
    return;
  }
  if (blendFactorToGL(src) < 0 || blendFactorToGL(dst) < 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // The cap goes on even when the factors match the cache, since an earlier one/zero request may
  // have turned it off.
  capGL(GLStateCache::kCapBlend, true);
  if (caching() && cache_.blendSrc == src && cache_.blendDst == dst) {
    return;
  }
  cache_.blendSrc = src;
  cache_.blendDst = dst;
  qgl::glBlendFunc(kBlendFactors[src], kBlendFactors[dst]);
}

void RenderOpenGL::setDepthFunc(int compare) {
  if (compareFuncToGL(compare) == 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  if (caching() && cache_.depthFunc == compare) {
    return;
  }
  cache_.depthFunc = compare;
  qgl::glDepthFunc(kCompareFuncs[compare]);
}

void RenderOpenGL::setAlphaFunc(int compare, float reference) {
  // Code 0 and "always" both mean "no test", so only the cap is turned off.
  if (compare == 0 || compare == kCompareAlways) {
    capGL(GLStateCache::kCapAlphaTest, false);
    return;
  }
  if (compareFuncToGL(compare) == 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // The reference is clamped to 0..1; the negated test also turns NaN into 0. Example: 1.5 becomes
  // 1.0 and −0.2 becomes 0.0.
  if (!(reference >= 0.0f)) {
    reference = 0.0f;  // NaN as well
  } else if (reference > 1.0f) {
    reference = 1.0f;
  }
  capGL(GLStateCache::kCapAlphaTest, true);
  // Both the function and the clamped reference must match to skip the call.
  if (caching() && cache_.alphaFunc == compare && cache_.alphaRef == reference) {
    return;
  }
  cache_.alphaFunc = compare;
  cache_.alphaRef = reference;
  qgl::glAlphaFunc(kCompareFuncs[compare], reference);
}

// Not cached: every call reaches GL.
void RenderOpenGL::setStencilFunc(int compare, int reference, unsigned mask) {
  if (compareFuncToGL(compare) == 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  qgl::glStencilFunc(kCompareFuncs[compare], reference, mask);
}

void RenderOpenGL::setStencilMask(unsigned mask) {
  qgl::glStencilMask(mask);
}

void RenderOpenGL::setStencilOp(int fail, int zfail, int zpass) {
  if (stencilOpToGL(fail) < 0 || stencilOpToGL(zfail) < 0 || stencilOpToGL(zpass) < 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  qgl::glStencilOp(kStencilOps[fail], kStencilOps[zfail], kStencilOps[zpass]);
}

// With EXT_stencil_two_side, a front or back face enables the two-sided test and selects that face
// before the operations are set; any other face value disables the two-sided test and sets both
// faces. With ATI_separate_stencil, "both" uses the plain call. With neither, the call does
// nothing.
void RenderOpenGL::setStencilOpFace(int face, int fail, int zfail, int zpass) {
  if (stencilOpToGL(fail) < 0 || stencilOpToGL(zfail) < 0 || stencilOpToGL(zpass) < 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  if (qgl::EXT_stencil_two_side && qgl::glActiveStencilFaceEXT != nullptr) {
    if (face == kStencilFaceFront || face == kStencilFaceBack) {
      qgl::glEnable(GL_STENCIL_TEST_TWO_SIDE_EXT);
      qgl::glActiveStencilFaceEXT(face == kStencilFaceFront ? GL_FRONT : GL_BACK);
    } else {
      qgl::glDisable(GL_STENCIL_TEST_TWO_SIDE_EXT);
    }
    qgl::glStencilOp(kStencilOps[fail], kStencilOps[zfail], kStencilOps[zpass]);
  } else if (qgl::ATI_separate_stencil && qgl::glStencilOpSeparateATI != nullptr) {
    if (face == kStencilFaceBoth) {
      qgl::glStencilOp(kStencilOps[fail], kStencilOps[zfail], kStencilOps[zpass]);
    } else {
      qgl::glStencilOpSeparateATI(face == kStencilFaceFront ? GL_FRONT : GL_BACK, kStencilOps[fail],
                                  kStencilOps[zfail], kStencilOps[zpass]);
    }
  }
}

void RenderOpenGL::setColorMask(bool red, bool green, bool blue, bool alpha) {
  // Four bits, one per channel: (true, false, true, true) gives 1 | 4 | 8 = 13, compared with the
  // cached mask as one number.
  const int bits = (red ? 1 : 0) | (green ? 2 : 0) | (blue ? 4 : 0) | (alpha ? 8 : 0);
  if (caching() && cache_.colorMask == bits) {
    return;
  }
  cache_.colorMask = bits;
  qgl::glColorMask(red ? GL_TRUE : GL_FALSE, green ? GL_TRUE : GL_FALSE, blue ? GL_TRUE : GL_FALSE,
                   alpha ? GL_TRUE : GL_FALSE);
}

void RenderOpenGL::setDepthMask(bool write) {
  if (caching() && cache_.depthMask == (write ? 1 : 0)) {
    return;
  }
  cache_.depthMask = write ? 1 : 0;
  qgl::glDepthMask(write ? GL_TRUE : GL_FALSE);
}

void RenderOpenGL::finish() {
  qgl::glFinish();
}

void RenderOpenGL::readPixels(void* dst, int x, int y, int width, int height, int pixelFormat) {
  // Format 0 and formats with no internal format in the table are refused before GL is touched.
  if (dst == nullptr || pixelFormat <= 0 || pixelFormat >= kPixelFormatCount ||
      kInternalFormats[pixelFormat] == 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // The caller's buffer holds packed rows; GL's default of 4-byte rows would overrun it.
  qgl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Depth formats are read as floats, all others as unsigned bytes.
  if (isDepthFormat(pixelFormat)) {
    qgl::glReadPixels(x, y, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, dst);
  } else {
    qgl::glReadPixels(x, y, width, height, kInternalFormats[pixelFormat], GL_UNSIGNED_BYTE, dst);
  }
}

bool RenderOpenGL::readStencil(uint8_t* dst, int x, int y, int width, int height) {
  if (dst == nullptr || width <= 0 || height <= 0) {
    setError(kRenderErrorInvalidParam);
    return false;
  }
  // Without stencil bits GL refuses the read and leaves the buffer as it was.
  if (pixelFormat_.stencilBits <= 0) {
    return false;
  }
  qgl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
  qgl::glReadPixels(x, y, width, height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, dst);
  return true;
}

void RenderOpenGL::drawPixelsOverFrame(const uint8_t* rgb, int width, int height) {
  if (rgb == nullptr || width <= 0 || height <= 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // The enable bits and the colour-buffer state (draw buffer, colour mask, blending) come back with
  // the attribute pop; depth writes and the culled face are not part of those groups.
  GLboolean depthWrites = GL_TRUE;
  GLint cullFace = GL_BACK;
  qgl::glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
  qgl::glGetIntegerv(GL_CULL_FACE_MODE, &cullFace);
  // Flushed first, so deferred state cannot later land on top of what this function restores.
  flushDeferredState();
  qgl::glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);

  // Orthographic 0..1 on all three axes; the raster position (0, 0, -0.5) lands on the viewport's
  // lower-left corner at mid depth.
  static const float kUnitOrtho[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -2, 0, -1, -1, -1, 1};
  // Sent straight to GL, outside the mirror and the cache; both GL matrices are put back from the
  // mirror afterwards.
  qgl::glMatrixMode(GL_PROJECTION);
  qgl::glLoadMatrixf(kUnitOrtho);
  qgl::glMatrixMode(GL_MODELVIEW);
  qgl::glLoadIdentity();
  qgl::glDisable(GL_DEPTH_TEST);
  qgl::glDisable(GL_BLEND);
  qgl::glDisable(GL_TEXTURE_2D);
  // The last pass may leave its programs and tests on: a program would shade (and a vertex program
  // place) the rectangle, and the stencil or alpha test would drop parts of it.
  qgl::glDisable(GL_STENCIL_TEST);
  qgl::glDisable(GL_ALPHA_TEST);
  if (qgl::ARB_vertex_program) {
    qgl::glDisable(GL_VERTEX_PROGRAM_ARB);
  }
  if (qgl::ARB_fragment_program) {
    qgl::glDisable(GL_FRAGMENT_PROGRAM_ARB);
  }
  // The program object is unbound only on GL 2.0, where GLSL programs exist.
  if (qgl::version_2_0 && qgl::glUseProgram != nullptr) {
    qgl::glUseProgram(0);
  }
  // The depth test is already off, but depth writes are masked too; the saved mask comes back
  // after the pop.
  qgl::glDepthMask(GL_FALSE);
  // Culling touches polygons only; pixel rectangles pass it.
  qgl::glEnable(GL_CULL_FACE);
  // Culling both faces drops any polygon, while the pixel rectangle is still drawn.
  qgl::glCullFace(GL_FRONT_AND_BACK);
  qgl::glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  qgl::glRasterPos3f(0.0f, 0.0f, -0.5f);
  // Tightly packed rows with no skips, as the caller's RGB buffer is laid out.
  setUnpackState();
  qgl::glDrawPixels(width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);

  // Restores the enables and colour-buffer state pushed above; depth writes and the culled face
  // follow by hand.
  qgl::glPopAttrib();
  qgl::glDepthMask(depthWrites);
  qgl::glCullFace(static_cast<GLenum>(cullFace));
  // GL's matrices return to the mirrored tops, and GL to the device's matrix mode.
  qgl::glMatrixMode(GL_PROJECTION);
  qgl::glLoadMatrixf(projection_[projectionIndex_]);
  qgl::glMatrixMode(GL_MODELVIEW);
  qgl::glLoadMatrixf(modelView_[modelViewIndex_]);
  if (matrixMode_ >= 0 && matrixMode_ <= 2) {
    qgl::glMatrixMode(kMatrixModes[matrixMode_]);
  }
  // A debug path that sets GL directly: the cache starts over (texture matrices stay wanted).
  invalidateStateCache();
}

void RenderOpenGL::setCullMode(int mode) {
  // kCullNone only turns culling off; the cached face stays for the next enable.
  if (mode == kCullNone) {
    capGL(GLStateCache::kCapCullFace, false);
    return;
  }
  capGL(GLStateCache::kCapCullFace, true);
  // Any mode other than kCullFront culls back faces.
  const int face = mode == kCullFront ? GL_FRONT : GL_BACK;
  if (caching() && cache_.cullFace == face) {
    return;
  }
  cache_.cullFace = face;
  qgl::glCullFace(static_cast<GLenum>(face));
}

void RenderOpenGL::setViewport(int x, int y, int width, int height) {
  // Neither the viewport nor its query goes through the cache; getViewport asks GL.
  qgl::glViewport(x, y, width, height);
}

void RenderOpenGL::getViewport(float out[4]) {
  if (out != nullptr) {
    qgl::glGetFloatv(GL_VIEWPORT, out);
  }
}

void RenderOpenGL::setPolygonOffset(float factor, float units, int mode) {
  // Zero factor and units turn both offset caps off; otherwise only the cap for the given mode is
  // turned on, and the other is left as it was.
  if (factor == 0.0f && units == 0.0f) {
    capGL(GLStateCache::kCapOffsetFill, false);
    capGL(GLStateCache::kCapOffsetLine, false);
    return;
  }
  capGL(mode == kOffsetLine ? GLStateCache::kCapOffsetLine : GLStateCache::kCapOffsetFill, true);
  // factor and units are compared only after a first value has been sent since the cache forgot
  // GL.
  if (caching() && cache_.offsetKnown && cache_.offsetFactor == factor && cache_.offsetUnits == units) {
    return;
  }
  cache_.offsetKnown = true;
  cache_.offsetFactor = factor;
  cache_.offsetUnits = units;
  qgl::glPolygonOffset(factor, units);
}

void RenderOpenGL::clear(int flags) {
  // Engine flags map to GL buffer bits; with no known flag set, glClear is not called at all.
  GLbitfield mask = 0;
  if (flags & kClearColor) {
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & kClearDepth) {
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & kClearStencil) {
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (mask != 0) {
    qgl::glClear(mask);
  }
}

void RenderOpenGL::setClearStencil(int value) {
  qgl::glClearStencil(value);
}

void RenderOpenGL::setDepthRange(float zNear, float zFar) {
  // Every scissor reset sets the full range again, once per surface.
  if (caching() && cache_.depthRangeKnown && cache_.depthNear == zNear && cache_.depthFar == zFar) {
    return;
  }
  cache_.depthRangeKnown = true;
  cache_.depthNear = zNear;
  cache_.depthFar = zFar;
  qgl::glDepthRange(zNear, zFar);
}

void RenderOpenGL::setClearColor(float red, float green, float blue, float alpha) {
  qgl::glClearColor(red, green, blue, alpha);
}

void RenderOpenGL::getCurrentColor(float* red, float* green, float* blue, float* alpha) {
  // Read from GL each time; unread outputs may be null.
  float color[4] = {0, 0, 0, 0};
  qgl::glGetFloatv(GL_CURRENT_COLOR, color);
  float* out[4] = {red, green, blue, alpha};
  for (int i = 0; i < 4; ++i) {
    if (out[i] != nullptr) {
      *out[i] = color[i];
    }
  }
}

void RenderOpenGL::setLineWidth(float width) {
  qgl::glLineWidth(width * 0.001f);
}

bool RenderOpenGL::hasStencilFeature(int kind) {
  // Wrapping stencil operations depend only on EXT_stencil_wrap.
  if (kind == kStencilFeatureWrap) {
    return qgl::EXT_stencil_wrap != 0;
  }
  if (kind == kStencilFeatureTwoSided) {
    // With r_showShadows set, only EXT_stencil_two_side counts as two-sided stencil; otherwise
    // ATI_separate_stencil counts as well. Other feature kinds are never reported.
    if (conVarInt("r_showShadows", 0) != 0) {
      return qgl::EXT_stencil_two_side != 0;
    }
    return qgl::EXT_stencil_two_side != 0 || qgl::ATI_separate_stencil != 0;
  }
  return false;
}

// --- Vertex buffers ---

VertexBufferHandle* RenderOpenGL::createVertexBuffer() {
  // Without buffer-object support no handle is made and kRenderErrorInvalidCall is set.
  if (qgl::glGenBuffersARB == nullptr) {
    setError(kRenderErrorInvalidCall);
    return nullptr;
  }
  VertexBufferHandle* handle = new VertexBufferHandle{};
  // The buffer name is generated with the main context current, so it belongs to the share group
  // whatever context the caller had; popContext restores that context.
  pushContext();
  makeMainContextCurrent();
  GLuint id = 0;
  qgl::glGenBuffersARB(1, &id);
  popContext();
  handle->bufferId = id;
  handle->positionOffset = 0;
  handle->colourOffset = 64;
  handle->texCoordOffset = 12;
  return handle;
}

void RenderOpenGL::freeVertexBuffer(VertexBufferHandle** handle) {
  if (handle == nullptr || *handle == nullptr) {
    return;
  }
  // Without the delete entry point, only the handle is freed.
  if (qgl::glDeleteBuffersARB != nullptr) {
    pushContext();
    makeMainContextCurrent();
    GLuint id = (*handle)->bufferId;
    qgl::glDeleteBuffersARB(1, &id);
    // GL drops every binding of a deleted buffer, and a later buffer may get its name again: the
    // cache must not take that one as bound already.
    if (cache_.arrayBuffer == static_cast<int64_t>(id)) {
      cache_.arrayBuffer = -1;
    }
    if (cache_.attribGL.buffer == static_cast<int64_t>(id)) {
      cache_.attribGL.buffer = -1;
    }
    // Wanted attribute pointers into the deleted buffer are dropped, and arrays wanted on are
    // wanted off.
    if (cache_.attribWantedPointers.buffer == static_cast<int64_t>(id)) {
      cache_.attribWantedPointers.buffer = -1;
      if (cache_.attribWanted == 1) {
        cache_.attribWanted = 0;  // nothing left to read from
      }
    }
    if (boundArrayBuffer_ == id) {
      boundArrayBuffer_ = 0;
    }
    // A deferred texture-coordinate pointer into the deleted buffer is dropped; if the unit's
    // array may be on, it is queued to go off at the next draw so no draw reads a stale pointer.
    for (int unit = 0; unit < GLStateCache::kUnits; ++unit) {
      if ((cache_.texCoordPending & (1u << unit)) != 0 &&
          cache_.texCoordWanted[unit].buffer == static_cast<int64_t>(id)) {
        cache_.texCoordPending &= ~(1u << unit);  // nothing left to read from
        if (cache_.texCoordArray[unit] != 0) {
          cache_.texCoordArrayOff[unit] = true;
          cache_.clientArraysPending = true;
        }
      }
    }
    popContext();
  }
  delete *handle;
  *handle = nullptr;
}

void RenderOpenGL::uploadVertexBuffer(VertexBufferHandle* handle, const void* data, int bytes,
                                      bool isStatic) {
  // A null data pointer is allowed and only sizes the buffer; negative sizes are refused.
  if (handle == nullptr || bytes < 0 || qgl::glBufferDataARB == nullptr) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // Bound for the upload and released right after; with filtering the release waits for a flush,
  // so a following bindVertexBuffer on the same buffer sends no bind.
  arrayBufferGL(handle->bufferId);
  qgl::glBufferDataARB(GL_ARRAY_BUFFER_ARB, bytes, data, isStatic ? GL_STATIC_DRAW_ARB : GL_STREAM_DRAW_ARB);
  releaseArrayBuffer();
}

void RenderOpenGL::updateVertexBuffer(VertexBufferHandle* handle, const void* data, int bytes) {
  // Writes from the start of the buffer; the buffer must already hold at least these bytes.
  if (handle == nullptr || data == nullptr || bytes < 0 || qgl::glBufferSubDataARB == nullptr) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  arrayBufferGL(handle->bufferId);
  qgl::glBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, bytes, data);
  releaseArrayBuffer();
}

bool RenderOpenGL::bindVertexBuffer(VertexBufferHandle* handle, int flags) {
  // Returns false without buffer objects or a handle, so the caller can draw another way.
  if (!qgl::ARB_vertex_buffer_object || qgl::glBindBufferARB == nullptr || handle == nullptr) {
    return false;
  }
  // The position, colour and packed position pointers are set at once with this buffer bound;
  // texture coordinates and generic attributes may wait for the draw.
  arrayBufferGL(handle->bufferId);
  if (flags & kVertexArrayPosition) {
    clientStateGL(GL_VERTEX_ARRAY, true);
    qgl::glVertexPointer(3, GL_FLOAT, kStride, bufferOffset(handle->positionOffset));
  }
  if (flags & kVertexArrayPosition4) {
    clientStateGL(GL_VERTEX_ARRAY, true);
    // The packed 4-float positions are contiguous, hence stride 0.
    qgl::glVertexPointer(4, GL_FLOAT, 0, bufferOffset(handle->positionOffset));
  }
  if (flags & (kVertexArrayTexCoord | kVertexArraySpareTexCoord | kVertexArrayPositionAsTexCoord)) {
    // Any of the three texture-coordinate flags goes through the cache; without caching it is set
    // at once.
    deferTexCoordPointer(handle, flags);
  }
  if (flags & kVertexArrayColor) {
    clientStateGL(GL_COLOR_ARRAY, true);
    qgl::glColorPointer(4, GL_UNSIGNED_BYTE, kStride, bufferOffset(handle->colourOffset));
  }
  // Some drivers (Mesa) keep the generic attributes apart from the fixed-function arrays: a program
  // reading vertex.attrib[8..12] sees nothing unless they are bound too. The packed xyzw buffers of
  // shadow volumes have no such fields, so their draws run with the attributes off.
  if (flags & kVertexArrayPosition4) {
    disableVertexAttribArrays();
  } else {
    setVertexAttribPointers(handle, flags);
  }
  return true;
}

// Records the texture-coordinate pointer for the current client unit and leaves enabling and
// pointing to applyTexCoordPointers at the next draw.
void RenderOpenGL::deferTexCoordPointer(VertexBufferHandle* handle, int flags) {
  const int unit = cache_.clientUnit;
  // Without filtering, an unknown or uncached client unit, or no multitexture entry points, the
  // pointer is set immediately instead.
  if (!caching() || unit < 0 || unit >= GLStateCache::kUnits || qgl::glClientActiveTextureARB == nullptr ||
      qgl::glActiveTextureARB == nullptr) {
    setTexCoordPointer(handle, flags);
    return;
  }
  // Untextured surfaces drawn with fixed-function fragments never look at their coordinates, and
  // every pointer costs the driver a vertex-array revalidation: the draw decides.
  if (cache_.texCoordArrayOff[unit]) {
    cache_.texCoordArrayOff[unit] = false;
    cache_.clientArraysPending = anyClientArrayOff();
  }
  GLStateCache::TexCoordPointer& wanted = cache_.texCoordWanted[unit];
  wanted.buffer = handle->bufferId;
  // Position as coordinates wins over the other flags, then the regular coordinates; otherwise the
  // two floats at "spare".
  if (flags & kVertexArrayPositionAsTexCoord) {
    wanted.size = 3;
    wanted.offset = handle->positionOffset;
  } else if (flags & kVertexArrayTexCoord) {
    wanted.size = 2;
    wanted.offset = handle->texCoordOffset;
  } else {
    wanted.size = 2;
    wanted.offset = static_cast<int>(offsetof(DrawVertex, spare));
  }
  cache_.texCoordPending |= 1u << unit;
}

// Decides whether a draw needs unit's coordinate array: true whenever a GLSL or fragment program
// may be active, or a vertex program that does more than copy its coordinates through; otherwise
// only when a texture target is enabled on the unit.
bool RenderOpenGL::drawReadsTexCoords(int unit) const {
  // Programs other than a vertex program that only hands its coordinates on may read any of them
  // (unknown state counts as reading).
  const int64_t glsl = cache_.glslWanted >= 0 ? cache_.glslWanted : cache_.glslProgram;
  const int8_t fragmentProgram =
      cache_.fragmentProgramWanted >= 0 ? cache_.fragmentProgramWanted : cache_.fragmentProgramEnabled;
  const int8_t vertexProgram =
      cache_.vertexProgramWanted >= 0 ? cache_.vertexProgramWanted : cache_.vertexProgramEnabled;
  if (glsl != 0 || fragmentProgram != 0 || (vertexProgram != 0 && !shader_.boundVertexProgramPassesTexCoords())) {
    return true;
  }
  // Fixed-function fragments read a unit's coordinates only for a texture enabled on it.
  const GLStateCache::Unit& u = cache_.units[unit];
  for (int k = 0; k < GLStateCache::kTargets; ++k) {
    // A unit's wish counts over its known enable, and an unknown enable (-1) counts as on.
    if ((u.wanted[k] >= 0 ? u.wanted[k] : u.enabled[k]) != 0) {
      return true;
    }
  }
  return false;
}

bool RenderOpenGL::texCoordPointersNeedGL(bool forDraw) const {
  // A full flush always sends pending pointers.
  if (!forDraw) {
    return true;
  }
  // A draw that reads no deferred unit, with those arrays already off, sends nothing.
  for (uint32_t pending = cache_.texCoordPending; pending != 0; pending &= pending - 1) {
    const int unit = __builtin_ctz(pending);
    // A unit whose array may still be on needs GL even if not read, since the draw must turn it
    // off.
    if (cache_.texCoordArray[unit] != 0 || drawReadsTexCoords(unit)) {
      return true;
    }
  }
  return false;
}

// Sends deferred texture-coordinate pointers, one pending unit at a time in increasing order. For
// a draw, units it does not read are turned off instead and keep their request; everything sent is
// cleared from the pending mask.
void RenderOpenGL::applyTexCoordPointers(bool forDraw) {
  const int current = cache_.clientUnit;
  uint32_t pending = cache_.texCoordPending;
  bool moved = false;
  while (pending != 0) {
    const int unit = __builtin_ctz(pending);
    pending &= pending - 1;
    int8_t& known = cache_.texCoordArray[unit];
    if (forDraw && !drawReadsTexCoords(unit)) {
      // Off for this draw (an older pointer may point anywhere); the request stays for a later one.
      if (known != 0) {
        clientUnitGL(unit);
        moved = true;
        qgl::glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        known = 0;
      }
      continue;
    }
    clientUnitGL(unit);
    moved = true;
    if (known != 1) {
      qgl::glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      known = 1;
    }
    // The pointer reads from the buffer bound when it is set; GL's binding comes back.
    const GLStateCache::TexCoordPointer& wanted = cache_.texCoordWanted[unit];
    // The binding GL holds is compared with the wanted buffer; a bind is sent only when they
    // differ.
    const int64_t bound = cache_.arrayBuffer;
    if (bound != wanted.buffer) {
      qgl::glBindBufferARB(GL_ARRAY_BUFFER_ARB, static_cast<GLuint>(wanted.buffer));
    }
    qgl::glTexCoordPointer(wanted.size, GL_FLOAT, kStride, bufferOffset(wanted.offset));
    if (bound != wanted.buffer) {
      // When GL's binding was known, it is restored; when it was unknown, GL keeps the wanted
      // buffer and the cache now records that.
      if (bound >= 0) {
        qgl::glBindBufferARB(GL_ARRAY_BUFFER_ARB, static_cast<GLuint>(bound));
      } else {
        cache_.arrayBuffer = wanted.buffer;
      }
    }
    cache_.texCoordPending &= ~(1u << unit);
  }
  // The client unit goes back to what it was if any unit was selected; an unknown unit (-1) is not
  // restored.
  if (moved && current >= 0) {
    clientUnitGL(current);
  }
}

bool RenderOpenGL::setTexCoordPointer(VertexBufferHandle* handle, int flags) {
  // A null handle turns the current unit's array off and reports failure.
  if (handle == nullptr) {
    clientStateGL(GL_TEXTURE_COORD_ARRAY, false);
    return false;
  }
  if (cache_.clientUnit >= 0 && cache_.clientUnit < GLStateCache::kUnits) {
    // An immediate pointer replaces any deferred one for this unit, so a later draw does not
    // override it.
    cache_.texCoordPending &= ~(1u << cache_.clientUnit);  // set now, over any deferred one
  }
  clientStateGL(GL_TEXTURE_COORD_ARRAY, true);
  // The same priority as deferTexCoordPointer; with none of the three flags, only the array is
  // enabled and no pointer is set.
  if (flags & kVertexArrayPositionAsTexCoord) {
    qgl::glTexCoordPointer(3, GL_FLOAT, kStride, bufferOffset(handle->positionOffset));
  } else if (flags & kVertexArrayTexCoord) {
    qgl::glTexCoordPointer(2, GL_FLOAT, kStride, bufferOffset(handle->texCoordOffset));
  } else if (flags & kVertexArraySpareTexCoord) {
    qgl::glTexCoordPointer(2, GL_FLOAT, kStride, bufferOffset(offsetof(DrawVertex, spare)));
  }
  return true;
}

void RenderOpenGL::setVertexAttribPointers(VertexBufferHandle* handle, int flags) {
  // Nothing happens without GL 1.2 or the attribute entry point.
  if (!isReady() || qgl::glVertexAttribPointerARB == nullptr) {
    return;
  }
  if (handle == nullptr) {
    disableVertexAttribArrays();
    return;
  }
  const bool cube = (flags & kVertexArrayPositionAsTexCoord) != 0;
  // Cube maps read attribute 8 from the 3-float position, other surfaces from the 2-float
  // coordinates: size8 3 or 2, with the matching offset.
  const int size8 = cube ? 3 : 2;
  const int offset8 = cube ? handle->positionOffset : handle->texCoordOffset;
  attribArraysEnabled_ = true;
  // Only the wish is stored; applyDeferredState sends it on the first draw whose program reads the
  // attributes, or on a full flush.
  if (caching()) {
    // Applied by the first draw whose vertex program reads them.
    cache_.attribWanted = 1;
    cache_.attribWantedPointers = GLStateCache::AttribPointers{handle->bufferId, size8, offset8};
    return;
  }
  for (int attrib = kAttribFirst; attrib <= kAttribLast; ++attrib) {
    qgl::glEnableVertexAttribArrayARB(attrib);
  }
  // The pointers read from the handle's buffer whatever is bound; the device's binding comes back.
  const unsigned bound = boundArrayBuffer_;
  if (bound != handle->bufferId) {
    arrayBufferGL(handle->bufferId);
  }
  writeAttribPointers(size8, offset8);
  if (bound != handle->bufferId) {
    arrayBufferGL(bound);
  }
}

void RenderOpenGL::disableVertexAttribArrays() {
  if (!isReady() || qgl::glDisableVertexAttribArrayARB == nullptr) {
    return;
  }
  attribArraysEnabled_ = false;
  // With filtering, only the wish goes off; GL keeps the arrays on until a pass sends it.
  if (caching()) {
    cache_.attribWanted = 0;
    return;
  }
  for (int attrib = kAttribFirst; attrib <= kAttribLast; ++attrib) {
    qgl::glDisableVertexAttribArrayARB(attrib);
  }
}

void RenderOpenGL::unbindVertexBuffer() {
  // The attributes go first, then the buffer release, then the fixed-function arrays on every unit
  // up to the last one used.
  disableVertexAttribArrays();
  releaseArrayBuffer();
  // Arrays enabled before any unit was selected sit on the current unit: include it.
  const int last = std::max(highestTextureUnit_, currentTextureUnit_);
  // The fast path needs filtering, a cached last unit and both unit entry points; otherwise every
  // unit is stepped through below.
  if (caching() && last < GLStateCache::kUnits && qgl::glActiveTextureARB != nullptr &&
      qgl::glClientActiveTextureARB != nullptr) {
    // What the loops below leave, without stepping GL through the units: turning an array off only
    // marks it, and the units end on the last one, as the loops end.
    cache_.vertexArrayOff = cache_.vertexArray != 0;
    cache_.colorArrayOff = cache_.colorArray != 0;
    bool off = cache_.vertexArrayOff || cache_.colorArrayOff;
    for (int unit = 0; unit <= last; ++unit) {
      if (cache_.texCoordArray[unit] != 0) {
        cache_.texCoordArrayOff[unit] = true;
        off = true;
      }
    }
    // Beyond the last unit only arrays that are on; a deferred pointer counts as on, as the loops
    // below would have found it applied.
    for (int unit = last + 1; unit < GLStateCache::kUnits; ++unit) {
      const int8_t known = cache_.texCoordArray[unit];
      if (known == 1 || (known < 0 && (cache_.texCoordPending & (1u << unit)) != 0)) {
        cache_.texCoordArrayOff[unit] = true;
        off = true;
      }
    }
    cache_.texCoordPending = 0;  // every deferred pointer is turned off again
    cache_.clientArraysPending = cache_.clientArraysPending || off;
    // Leaves the device on the last unit, as the loop below would.
    currentTextureUnit_ = last;
    highestTextureUnit_ = last;
    activeUnitGL(last);
    clientUnitGL(last);
    return;
  }
  // Without the cache, each unit is selected and its three arrays turned off in GL.
  for (int unit = 0; unit <= last; ++unit) {
    selectTextureUnit(unit, 0);
    clientStateGL(GL_VERTEX_ARRAY, false);
    clientStateGL(GL_TEXTURE_COORD_ARRAY, false);
    clientStateGL(GL_COLOR_ARRAY, false);
  }
  // A buffer bound while a higher unit was current enabled its texture coordinates there, and the
  // units may have been reset since: left on, that array would keep pointing later draws at this
  // buffer through their own indexes, reading past its end.
  bool strays = false;
  // Only units known on are turned off; unknown units are left alone here.
  for (int unit = last + 1; unit < GLStateCache::kUnits; ++unit) {
    if (cache_.texCoordArray[unit] == 1) {
      clientUnitGL(unit);
      clientStateGL(GL_TEXTURE_COORD_ARRAY, false);
      strays = true;
    }
  }
  if (strays) {
    // Restores the client unit changed in the loop.
    clientUnitGL(currentTextureUnit_);
  }
}

// Starts a run of surfaces drawn with the same flags: the state checks that applyDeferredState
// makes for each draw are made once here, and drawRunSurface reuses them while surfaceRunHolds
// stays true. An unsuitable state leaves the run inactive.
void RenderOpenGL::beginSurfaceRun(int bindFlags, int attribFlags) {
  surfaceRun_ = SurfaceRun{};
  if (!caching() || (bindFlags & kVertexArrayPosition4) != 0 || !qgl::ARB_vertex_buffer_object ||
      qgl::glBindBufferARB == nullptr || cache_.clientUnit < 0 || cache_.clientUnit >= GLStateCache::kUnits) {
    return;
  }
  surfaceRun_.bindFlags = bindFlags;
  surfaceRun_.attribFlags = attribFlags;
  // The client unit and the three program names are kept so surfaceRunHolds can tell when the
  // run's decisions no longer apply.
  surfaceRun_.clientUnit = cache_.clientUnit;
  surfaceRun_.vertexProgram = cache_.vertexProgramBound;
  surfaceRun_.fragmentProgram = cache_.fragmentProgramBound;
  surfaceRun_.glslProgram = cache_.glslProgram;
  // What applyDeferredState decides for every draw of the run: its inputs (programs, texture
  // enables, the arrays' state) stay as they are while the run holds.
  if (bindFlags & (kVertexArrayTexCoord | kVertexArraySpareTexCoord | kVertexArrayPositionAsTexCoord)) {
    const uint32_t pending = cache_.texCoordPending;
    // Texture coordinates are asked about as they will be after each surface's binding, with this
    // unit pending; the real mask is put back afterwards.
    cache_.texCoordPending |= 1u << cache_.clientUnit;  // as each surface's binding leaves it
    surfaceRun_.texCoords = texCoordPointersNeedGL(true);
    cache_.texCoordPending = pending;
  } else {
    surfaceRun_.texCoords = cache_.texCoordPending != 0 && texCoordPointersNeedGL(true);
  }
  // The attribute decision for every draw of the run, using the same checks as applyDeferredState.
  surfaceRun_.attribs = isReady() && qgl::glVertexAttribPointerARB != nullptr &&
                        qgl::glEnableVertexAttribArrayARB != nullptr &&
                        qgl::glDisableVertexAttribArrayARB != nullptr && drawReadsGenericAttribs();
  surfaceRun_.active = true;
}

void RenderOpenGL::endSurfaceRun() {
  // Later drawRunSurface calls take the ordinary path until beginSurfaceRun runs again.
  surfaceRun_.active = false;
}

// True only while nothing that fed beginSurfaceRun's decisions has changed: same flags, no dirty
// units or queued array disables, program wishes settled, the same client unit and programs, and
// the needed position and colour arrays known on.
bool RenderOpenGL::surfaceRunHolds(const VertexBufferHandle* handle, int bindFlags, int attribFlags) const {
  const SurfaceRun& run = surfaceRun_;
  const bool programsSettled = (cache_.vertexProgramWanted < 0 || cache_.vertexProgramWanted == cache_.vertexProgramEnabled) &&
                               (cache_.fragmentProgramWanted < 0 ||
                                cache_.fragmentProgramWanted == cache_.fragmentProgramEnabled) &&
                               (cache_.glslWanted < 0 || cache_.glslWanted == cache_.glslProgram);
  return run.active && handle != nullptr && caching() && run.bindFlags == bindFlags && run.attribFlags == attribFlags &&
         cache_.dirtyUnits == 0 && !cache_.clientArraysPending && programsSettled &&
         cache_.clientUnit == run.clientUnit && cache_.vertexProgramBound == run.vertexProgram &&
         cache_.fragmentProgramBound == run.fragmentProgram && cache_.glslProgram == run.glslProgram &&
         ((bindFlags & (kVertexArrayPosition | kVertexArrayPosition4)) == 0 || cache_.vertexArray == 1) &&
         ((bindFlags & kVertexArrayColor) == 0 || cache_.colorArray == 1);
}

bool RenderOpenGL::drawRunSurface(VertexBufferHandle* handle, int bindFlags, int attribFlags, const unsigned* indices,
                                  int count) {
  if (!surfaceRunHolds(handle, bindFlags, attribFlags)) {
    // The ordinary path binds, sets pointers and draws with every check.
    return RenderInterface::drawRunSurface(handle, bindFlags, attribFlags, indices, count);
  }
  // bindVertexBuffer, setVertexAttribPointers and drawTriangles with what they would find already
  // decided: the arrays are on, nothing else is pending.
  arrayBufferGL(handle->bufferId);
  if (bindFlags & kVertexArrayPosition) {
    qgl::glVertexPointer(3, GL_FLOAT, kStride, bufferOffset(handle->positionOffset));
  }
  if (bindFlags & (kVertexArrayTexCoord | kVertexArraySpareTexCoord | kVertexArrayPositionAsTexCoord)) {
    // The same pointer choice as deferTexCoordPointer, on the run's client unit.
    GLStateCache::TexCoordPointer& wanted = cache_.texCoordWanted[surfaceRun_.clientUnit];
    wanted.buffer = handle->bufferId;
    if (bindFlags & kVertexArrayPositionAsTexCoord) {
      wanted.size = 3;
      wanted.offset = handle->positionOffset;
    } else if (bindFlags & kVertexArrayTexCoord) {
      wanted.size = 2;
      wanted.offset = handle->texCoordOffset;
    } else {
      wanted.size = 2;
      wanted.offset = static_cast<int>(offsetof(DrawVertex, spare));
    }
    cache_.texCoordPending |= 1u << surfaceRun_.clientUnit;
  }
  if (bindFlags & kVertexArrayColor) {
    qgl::glColorPointer(4, GL_UNSIGNED_BYTE, kStride, bufferOffset(handle->colourOffset));
  }
  // The attribute wishes are recorded as setVertexAttribPointers would with filtering on, using
  // the attribute flags.
  if (isReady() && qgl::glVertexAttribPointerARB != nullptr) {
    const bool cube = (attribFlags & kVertexArrayPositionAsTexCoord) != 0;
    attribArraysEnabled_ = true;
    cache_.attribWanted = 1;
    cache_.attribWantedPointers = GLStateCache::AttribPointers{
        handle->bufferId, cube ? 3 : 2, cube ? handle->positionOffset : handle->texCoordOffset};
  }
  // With no indices, only the binding and pointers are set.
  if (indices == nullptr || count <= 0) {
    return true;
  }
  // Attributes are sent only if the run decided the draw reads them and GL's state differs from
  // the wish.
  if (surfaceRun_.attribs && !(cache_.attribWanted == cache_.attribEnabled && cache_.attribGL == cache_.attribWantedPointers)) {
    applyAttribArrays(true);
  }
  if (surfaceRun_.texCoords && cache_.texCoordPending != 0) {
    applyTexCoordPointers(true);
  }
  // drawCalls_ counts every draw sent, on this path and in drawTriangles.
  qgl::glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, indices);
  ++drawCalls_;
  return true;
}

void RenderOpenGL::drawTriangles(const unsigned* indices, int count) {
  // Empty draws send nothing and leave deferred state pending.
  if (indices == nullptr || count <= 0) {
    return;
  }
  // Deferred state goes to GL first, limited to what this draw reads.
  applyDeferredState(true);
  qgl::glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, indices);
  ++drawCalls_;
}

// --- Texture units and textures ---

void RenderOpenGL::selectTextureUnit(int unit, int ignored) {
  // Units from 0 to kMaxTextureUnits − 1 are accepted; the highest selected is kept for
  // resetTextureUnits and unbindVertexBuffer.
  if (unit < 0 || unit >= kMaxTextureUnits) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  currentTextureUnit_ = unit;
  highestTextureUnit_ = std::max(highestTextureUnit_, unit);
  activeUnitGL(unit);
  clientUnitGL(unit);
}

// Turns off 2D and cube texturing and loads an identity texture matrix on every unit used, leaving
// unit 0 selected in texture matrix mode.
void RenderOpenGL::resetTextureUnits() {
  // A texture bound before any unit was selected (an upload) sits on the current unit: include it.
  const int last = std::max(highestTextureUnit_, currentTextureUnit_);
  // With the cache, the unit wishes and software stacks change, and applyDeferredState sends them
  // at the next draw; no unit is selected in GL on the way.
  if (caching() && last < GLStateCache::kUnits && qgl::glActiveTextureARB != nullptr &&
      qgl::glClientActiveTextureARB != nullptr) {
    // What the loop below leaves, without stepping GL through the units: every unit's enables and
    // texture matrix are deferred, and the loop ends on unit 0 in texture matrix mode.
    for (int unit = 0; unit <= last; ++unit) {
      // A unit already off with an identity matrix stays as it is: clean if GL has it so.
      GLStateCache::Unit& cached = cache_.units[unit];
      float* top = cached.stack[cached.depth];
      // Example: a unit with 2D wanted off, cube wanted off and an identity top is left untouched
      // and not marked dirty.
      if (cached.wanted[kTextureType2D] != 0 || cached.wanted[kTextureTypeCube] != 0 ||
          std::memcmp(top, kIdentity, sizeof(kIdentity)) != 0) {
        cached.wanted[kTextureType2D] = 0;
        cached.wanted[kTextureTypeCube] = 0;
        std::memcpy(top, kIdentity, sizeof(kIdentity));
        cache_.markUnit(unit);
      }
      // A 3D enable nobody asked for since the cache forgot GL counts as on for every later draw,
      // which then sends texture coordinates with each surface: it is settled off once instead.
      if (cached.enabled[kTextureType3D] < 0 && cached.wanted[kTextureType3D] < 0) {
        cached.wanted[kTextureType3D] = 0;
        cache_.markUnit(unit);
      }
    }
    // Texture mode is recorded without calling GL, as the loop below would leave it.
    matrixMode_ = kMatrixTexture;
    highestTextureUnit_ = 0;  // the loop's closing selection of unit 0
    currentTextureUnit_ = 0;
    activeUnitGL(0);
    clientUnitGL(0);
    return;
  }
  for (int unit = 0; unit <= last; ++unit) {
    selectTextureUnit(unit, 0);
    // Units with a cache record defer their enables; others go to GL at once.
    if (GLStateCache::Unit* cached = cachedUnit()) {
      // Deferred to the next draw, where a unit bound again in between costs nothing.
      cached->wanted[kTextureType2D] = 0;
      cached->wanted[kTextureTypeCube] = 0;
      cache_.markUnit(unit);
    } else {
      qgl::glDisable(GL_TEXTURE_2D);
      qgl::glDisable(GL_TEXTURE_CUBE_MAP);
    }
    // Loads the identity through the software stack for cached units or GL for others.
    setMatrixMode(kMatrixTexture);
    loadIdentity();
  }
  // Reset before the final selection, so the highest unit counted afterwards is 0.
  highestTextureUnit_ = -1;
  selectTextureUnit(0, 0);
}

unsigned RenderOpenGL::createTexture() {
  // Generated with the main context current, so the name is shared across contexts; the caller's
  // context is restored.
  pushContext();
  makeMainContextCurrent();
  GLuint name = 0;
  qgl::glGenTextures(1, &name);
  popContext();
  return name;
}

void RenderOpenGL::deleteTexture(unsigned name) {
  if (name == 0) {
    return;
  }
  pushContext();
  makeMainContextCurrent();
  GLuint id = name;
  qgl::glDeleteTextures(1, &id);
  // GL rebinds 0 wherever the deleted name was bound.
  for (GLStateCache::Unit& unit : cache_.units) {
    for (int64_t& bound : unit.bound) {
      if (bound == static_cast<int64_t>(name)) {
        bound = 0;
      }
    }
  }
  popContext();
}

bool RenderOpenGL::validTextureType(int type) {
  // Accepts 2D, 3D and cube; anything else sets kRenderErrorInvalidParam.
  if (type < kTextureType2D || type > kTextureTypeCube) {
    setError(kRenderErrorInvalidParam);
    return false;
  }
  return true;
}

unsigned RenderOpenGL::textureTarget(int type, int face) {
  if (type == kTextureTypeCube) {
    // The six cube faces are consecutive GL enums from +X: face 3 gives
    // GL_TEXTURE_CUBE_MAP_POSITIVE_X + 3, the −Y face. Callers check the face range.
    return GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
  }
  return kTextureTargets[type];
}

void RenderOpenGL::bindTexture(int type, unsigned name) {
  if (!validTextureType(type)) {
    return;
  }
  // With a cached unit, the wish enables only this type and the unit is marked dirty; the bind
  // itself is sent at once unless the cache already has this name bound.
  if (GLStateCache::Unit* unit = cachedUnit()) {
    for (int other = 0; other < 3; ++other) {
      unit->wanted[other] = other == type ? 1 : 0;
    }
    cache_.markUnit(currentTextureUnit_);
    if (unit->bound[type] != static_cast<int64_t>(name)) {
      unit->bound[type] = name;
      qgl::glBindTexture(kTextureTargets[type], name);
    }
    return;
  }
  // Without the cache, the other two targets are disabled and this one enabled directly.
  for (int other = 0; other < 3; ++other) {
    if (other != type) {
      qgl::glDisable(kTextureTargets[other]);
    }
  }
  qgl::glEnable(kTextureTargets[type]);
  qgl::glBindTexture(kTextureTargets[type], name);
}

void RenderOpenGL::getTexImage(int type, int pixelFormat, void* dst) {
  // A format with no external format is refused.
  if (!validTextureType(type) || dst == nullptr || getExternalFormat(pixelFormat) == 0) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // Packed rows, as readPixels; a cube reads its first face.
  qgl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
  qgl::glGetTexImage(textureTarget(type, 0), 0, getExternalFormat(pixelFormat), GL_UNSIGNED_BYTE, dst);
}

void RenderOpenGL::setUnpackState() {
  qgl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  qgl::glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  qgl::glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  qgl::glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  qgl::glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
}

void RenderOpenGL::uploadTexImage(const ImageInfo* info, int level, const void* pixels, int face) {
  // Cube maps must name a face from 0 to 5; other types ignore face.
  if (info == nullptr || !validTextureType(info->textureType) || info->pixelFormat < 0 ||
      info->pixelFormat >= kPixelFormatCount ||
      (info->textureType == kTextureTypeCube && (face < 0 || face > 5))) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  setUnpackState();
  const GLenum target = textureTarget(info->textureType, face);
  const GLint internal = static_cast<GLint>(kInternalFormats[info->pixelFormat]);
  const GLenum external = getExternalFormat(info->pixelFormat);
  // 3D textures are uploaded only if the 3D entry point exists; a depth below 1 counts as 1.
  if (info->textureType == kTextureType3D) {
    if (qgl::glTexImage3D != nullptr) {
      qgl::glTexImage3D(target, level, internal, info->width, info->height, std::max(info->depth, 1), 0,
                        external, GL_UNSIGNED_BYTE, pixels);
    }
    return;
  }
  qgl::glTexImage2D(target, level, internal, info->width, info->height, 0, external, GL_UNSIGNED_BYTE,
                    pixels);
}

void RenderOpenGL::uploadTexSubImage(const ImageInfo* info, const void* pixels) {
  // Uploads the whole level 0 image from offset 0, with the sizes in info.
  if (info == nullptr || !validTextureType(info->textureType) || pixels == nullptr) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  setUnpackState();
  const GLenum external = getExternalFormat(info->pixelFormat);
  if (info->textureType == kTextureType3D) {
    if (qgl::glTexSubImage3D != nullptr) {
      qgl::glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, info->width, info->height, std::max(info->depth, 1),
                           external, GL_UNSIGNED_BYTE, pixels);
    }
    return;
  }
  qgl::glTexSubImage2D(textureTarget(info->textureType, 0), 0, 0, 0, info->width, info->height, external,
                       GL_UNSIGNED_BYTE, pixels);
}

// GL takes the destination offset in the texture before the source corner in the framebuffer,
// hence the argument order.
void RenderOpenGL::copyTexSubImage(int x, int y, int xOffset, int yOffset, int width, int height) {
  qgl::glCopyTexSubImage2D(GL_TEXTURE_2D, 0, xOffset, yOffset, x, y, width, height);
}

void RenderOpenGL::uploadCompressedTexImage(const ImageInfo* info, int level, const void* data, int bytes,
                                            int face) {
  // Only 2D and cube textures accept compressed data here, and the byte count must be positive.
  if (info == nullptr || data == nullptr || bytes <= 0 || info->pixelFormat < 0 ||
      info->pixelFormat >= kPixelFormatCount ||
      (info->textureType != kTextureType2D && info->textureType != kTextureTypeCube) ||
      (info->textureType == kTextureTypeCube && (face < 0 || face > 5))) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // A missing entry point is a refused call, not a bad parameter.
  if (qgl::glCompressedTexImage2DARB == nullptr) {
    setError(kRenderErrorInvalidCall);
    return;
  }
  setUnpackState();
  qgl::glCompressedTexImage2DARB(textureTarget(info->textureType, face), level,
                                 kInternalFormats[info->pixelFormat], info->width, info->height, 0, bytes,
                                 data);
}

void RenderOpenGL::setTextureLodBias(float bias) {
  // The bias is texture environment state of the active unit, so cached units compare against
  // their own last value; uncached units always send it.
  if (GLStateCache::Unit* unit = cachedUnit()) {
    if (unit->lodBiasKnown && unit->lodBias == bias) {
      return;
    }
    unit->lodBiasKnown = true;
    unit->lodBias = bias;
  }
  qgl::glTexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, bias);
}

void RenderOpenGL::setTextureWrap(int type, int wrap) {
  if (!validTextureType(type)) {
    return;
  }
  // The same wrap mode is set on all three coordinates, R as well for 3D and cube textures.
  if (wrap < 0 || wrap > 2) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  const GLenum target = kTextureTargets[type];
  qgl::glTexParameteri(target, GL_TEXTURE_WRAP_S, kWrapModes[wrap]);
  qgl::glTexParameteri(target, GL_TEXTURE_WRAP_T, kWrapModes[wrap]);
  qgl::glTexParameteri(target, GL_TEXTURE_WRAP_R, kWrapModes[wrap]);
}

void RenderOpenGL::setTextureFilter(int type, int quality, bool mipmapped) {
  if (!validTextureType(type)) {
    return;
  }
  // Qualities below nearest are raised to nearest; above linear they are refused.
  if (quality < kFilterNearest) {
    quality = kFilterNearest;
  }
  if (quality > kFilterLinear) {
    setError(kRenderErrorInvalidParam);
    return;
  }
  // The minification filter comes from the mipmapped or plain table by quality; magnification has
  // no mipmaps and uses its own table.
  static const GLint kMinMipmapped[4] = {0, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR};
  static const GLint kMinPlain[4] = {0, GL_NEAREST, GL_LINEAR, GL_LINEAR};
  static const GLint kMag[4] = {0, GL_NEAREST, GL_LINEAR, GL_LINEAR};
  const GLenum target = kTextureTargets[type];
  qgl::glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                       mipmapped ? kMinMipmapped[quality] : kMinPlain[quality]);
  qgl::glTexParameteri(target, GL_TEXTURE_MAG_FILTER, kMag[quality]);
}

unsigned RenderOpenGL::getInternalFormat(int pixelFormat) {
  return pixelFormat >= 0 && pixelFormat < kPixelFormatCount ? kInternalFormats[pixelFormat] : 0;
}

// Depth formats read back as depth components; others by component count, and 0 when the table
// gives none.
unsigned RenderOpenGL::getExternalFormat(int pixelFormat) {
  if (pixelFormat < 0 || pixelFormat >= kPixelFormatCount) {
    return 0;
  }
  if (isDepthFormat(pixelFormat)) {
    return GL_DEPTH_COMPONENT;
  }
  switch (kComponents[pixelFormat]) {
    case 1:
      return GL_LUMINANCE;
    case 2:
      return GL_LUMINANCE_ALPHA;
    case 3:
      return GL_RGB;
    case 4:
      return GL_RGBA;
    default:
      return 0;
  }
}

// --- The engine's device manager ---

namespace {

// Makes the device, gives it the common system's native window and instance, and installs it as
// g_renderInterface only if init succeeds.
bool createDevice() {
  RenderInterface* device = createRenderOpenGL();
  void* window = nullptr;
  void* instance = nullptr;
  if (g_commonSystem != nullptr) {
    window = platformWindowNative(static_cast<PlatformWindow*>(g_commonSystem->windowHandle()));
    instance = g_commonSystem->instanceHandle();
  }
  if (!device->init(window, instance, 0)) {
    // On failure, the version name is copied before the device is deleted, and g_renderInterface
    // is cleared before the error goes through the command system.
    char driver[64];
    std::snprintf(driver, sizeof(driver), "%s", device->getVersionName());
    delete device;
    g_renderInterface = nullptr;
    if (g_cmdSystem != nullptr) {
      g_cmdSystem->error(
          1,
          "Failed to locate a hardware accelerated configuration\n of OpenGL 1.2.1 or better.\nDriver = %s",
          driver);
    }
    return false;
  }
  g_renderInterface = device;
  cmdPrintf("GLDriver = %s\n", device->getVersionName());
  return true;
}

// Deleting the device runs its destructor, which frees the contexts and shuts down the shader
// interface.
void destroyDevice() {
  delete g_renderInterface;
  g_renderInterface = nullptr;
}

// Its constructor runs during static initialisation and registers the create and destroy functions
// under kManagerRenderDevice.
struct RegisterDevice {
  RegisterDevice() {
    g_managerFactories[kManagerRenderDevice] = ManagerFactory{createDevice, nullptr, destroyDevice};
  }
};
RegisterDevice s_registerDevice;

}  // namespace
