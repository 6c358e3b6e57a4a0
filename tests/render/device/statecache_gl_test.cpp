// The device's GL state cache on llvmpipe: random sequences of device calls leave GL in the same
// queried state with filtering on as with every call sent through; the cache agrees with GL
// wherever it claims to know; a repeated surface sequence reaches GL far less often; and a new
// context ("vid_restart") or a switch to another context forgets what the cache knew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/matrix.h"
#include "platform/gl.h"
#include "render/device/glextensions.h"
#include "render/device/renderopengl.h"
#include "tests/support/capturecmdsystem.h"
#include "tests/support/gldevice.h"
#include "tests/support/memoryiosystem.h"

namespace {

// Width and height of the hidden window, the viewport and every pixel readback, so each image is
// 32 by 32 RGBA pixels.
constexpr int kSize = 32;
// Texture units that snapshot walks and that runSequence selects among, so every unit a sequence
// can touch is also compared.
constexpr int kUnitsChecked = 4;

// The pass-through programs go into the memory file system under glprogs/ in SetUp and are loaded
// by bare file name in start.
const char* kPassVertex = "!!ARBvp1.0\nMOV result.position, vertex.position;\nMOV result.color, vertex.color;\nEND\n";
const char* kPassFragment = "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";
// Hands its texture coordinates on unchanged, as the unlit program does (the comment names them too).
const char* kPassCoordsVertex =
    "!!ARBvp1.0\n# copies vertex.texcoord[0]\nMOV result.position, vertex.position;\n"
    "MOV result.color, vertex.color;\nMOV result.texcoord[0], vertex.texcoord[0];\nEND\n";
// Computes with them: its colour depends on the coordinates.
const char* kUseCoordsVertex =
    "!!ARBvp1.0\nMOV result.position, vertex.position;\nMOV result.color, vertex.texcoord[0];\nEND\n";
// Reads generic attribute 8 (the st pair) as its colour.
const char* kAttribVertex =
    "!!ARBvp1.0\nATTRIB st = vertex.attrib[8];\nMOV result.position, vertex.position;\n"
    "MOV result.color, st;\nEND\n";

using GetVertexAttribiv = void(GLAPIENTRY*)(GLuint, GLenum, GLint*);

// Looked up at run time because the query goes through the platform's proc lookup; a null result
// makes snapshot and the attribute test skip their generic-attribute queries.
GetVertexAttribiv getVertexAttribiv() {
  return reinterpret_cast<GetVertexAttribiv>(platformGLGetProcAddress("glGetVertexAttribivARB"));
}

// Everything the cache covers, as GL reports it.
struct GLSnapshot {
  // Parallel to names: entry i of both belongs to one query, and differences pairs two snapshots
  // by index, so every snapshot must add its values in the same order.
  std::vector<double> values;
  std::vector<std::string> names;
  void add(const char* name, double v) {
    names.push_back(name);
    values.push_back(v);
  }
};

// Reads a single integer; queries that return several values (polygon mode, depth range, masks)
// are read into arrays at their call sites.
int getInt(GLenum e) {
  GLint v = 0;
  qgl::glGetIntegerv(e, &v);
  return v;
}

// Reads everything straight from GL, never from the cache. It changes the active and client
// texture units while walking the units and sets both back before returning, so taking a snapshot
// leaves those selectors as it found them.
GLSnapshot snapshot() {
  GLSnapshot s;
  s.add("blend", qgl::glIsEnabled(GL_BLEND));
  s.add("blend src", getInt(GL_BLEND_SRC));
  s.add("blend dst", getInt(GL_BLEND_DST));
  s.add("depth func", getInt(GL_DEPTH_FUNC));
  GLboolean b = 0;
  qgl::glGetBooleanv(GL_DEPTH_WRITEMASK, &b);
  s.add("depth mask", b);
  s.add("alpha test", qgl::glIsEnabled(GL_ALPHA_TEST));
  s.add("alpha func", getInt(GL_ALPHA_TEST_FUNC));
  GLfloat f = 0;
  qgl::glGetFloatv(GL_ALPHA_TEST_REF, &f);
  s.add("alpha ref", f);
  s.add("cull", qgl::glIsEnabled(GL_CULL_FACE));
  s.add("cull face", getInt(GL_CULL_FACE_MODE));
  GLboolean mask[4] = {};
  qgl::glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  // Packs the four channel flags into bits 0 to 3; red and green on with blue and alpha off gives
  // 1 | 2 = 3.
  s.add("color mask", mask[0] | mask[1] << 1 | mask[2] << 2 | mask[3] << 3);
  GLint modes[2] = {};
  qgl::glGetIntegerv(GL_POLYGON_MODE, modes);
  // Only the first of the two returned modes is kept.
  s.add("polygon mode", modes[0]);
  s.add("offset fill", qgl::glIsEnabled(GL_POLYGON_OFFSET_FILL));
  s.add("offset line", qgl::glIsEnabled(GL_POLYGON_OFFSET_LINE));
  qgl::glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &f);
  s.add("offset factor", f);
  qgl::glGetFloatv(GL_POLYGON_OFFSET_UNITS, &f);
  s.add("offset units", f);
  GLfloat range[2] = {};
  qgl::glGetFloatv(GL_DEPTH_RANGE, range);
  s.add("depth near", range[0]);
  s.add("depth far", range[1]);
  s.add("array buffer", getInt(GL_ARRAY_BUFFER_BINDING_ARB));
  s.add("vertex array", qgl::glIsEnabled(GL_VERTEX_ARRAY));
  s.add("color array", qgl::glIsEnabled(GL_COLOR_ARRAY));
  // Where the arrays that are on read from (the pointers of arrays that are off matter to no draw).
  s.add("vertex array buffer", qgl::glIsEnabled(GL_VERTEX_ARRAY) ? getInt(GL_VERTEX_ARRAY_BUFFER_BINDING_ARB) : -1);
  s.add("color array buffer", qgl::glIsEnabled(GL_COLOR_ARRAY) ? getInt(GL_COLOR_ARRAY_BUFFER_BINDING_ARB) : -1);
  s.add("vertex program", qgl::glIsEnabled(GL_VERTEX_PROGRAM_ARB));
  s.add("fragment program", qgl::glIsEnabled(GL_FRAGMENT_PROGRAM_ARB));
  GLint program = 0;
  qgl::glGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &program);
  s.add("vertex program binding", program);
  qgl::glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &program);
  s.add("fragment program binding", program);
  // Saved before the per-unit loop below changes both selectors, then reported and restored after
  // it.
  const int active = getInt(GL_ACTIVE_TEXTURE_ARB);
  const int client = getInt(GL_CLIENT_ACTIVE_TEXTURE_ARB);
  s.add("active unit", active);
  s.add("client unit", client);
  // Read once here; the per-unit texture-matrix query depends on the active unit, not on the
  // matrix mode, so the loop does not change it.
  const int matrixMode = getInt(GL_MATRIX_MODE);
  for (int u = 0; u < kUnitsChecked; u++) {
    qgl::glActiveTextureARB(GL_TEXTURE0_ARB + u);
    qgl::glClientActiveTextureARB(GL_TEXTURE0_ARB + u);
    s.add("tex 2d", qgl::glIsEnabled(GL_TEXTURE_2D));
    s.add("tex cube", qgl::glIsEnabled(GL_TEXTURE_CUBE_MAP));
    s.add("binding 2d", getInt(GL_TEXTURE_BINDING_2D));
    s.add("binding cube", getInt(GL_TEXTURE_BINDING_CUBE_MAP));
    s.add("texcoord array", qgl::glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    s.add("texcoord array buffer",
          qgl::glIsEnabled(GL_TEXTURE_COORD_ARRAY) ? getInt(GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING_ARB) : -1);
    ::glGetTexEnvfv(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, &f);
    // Read for each unit inside the loop, with that unit active.
    s.add("lod bias", f);
    // Sixteen entries per unit, all under one name; the index that differences prints tells which
    // element of which unit differs.
    float m[16];
    qgl::glGetFloatv(GL_TEXTURE_MATRIX, m);
    for (int i = 0; i < 16; i++)
      s.add("texture matrix", m[i]);
  }
  qgl::glActiveTextureARB(static_cast<GLenum>(active));
  qgl::glClientActiveTextureARB(static_cast<GLenum>(client));
  s.add("matrix mode", matrixMode);
  // Generic attributes 8 to 12, three values each, 15 entries in all; when the entry point is
  // missing, both snapshots in a run leave them out alike.
  if (GetVertexAttribiv get = getVertexAttribiv()) {
    for (GLuint a = 8; a <= 12; a++) {
      GLint v = 0;
      get(a, GL_VERTEX_ATTRIB_ARRAY_ENABLED_ARB, &v);
      s.add("attrib enabled", v);
      get(a, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING_ARB, &v);
      s.add("attrib buffer", v);
      get(a, GL_VERTEX_ATTRIB_ARRAY_SIZE_ARB, &v);
      s.add("attrib size", v);
    }
  }
  // Registers 16 to 18, which cover every register that runSequence case 17 can write: 16 +
  // pick(3), or the pairs 16-17 and 17-18.
  for (GLuint reg = 16; reg <= 18; reg++) {
    float v[4];
    qgl::glGetProgramEnvParameterfvARB(GL_VERTEX_PROGRAM_ARB, reg, v);
    for (float x : v)
      s.add("vertex env", x);
  }
  return s;
}

// Lists each index whose values differ, as name, index and both values; an empty string means the
// two agree over the shorter length, which is why the caller checks the sizes first.
std::string differences(const GLSnapshot& a, const GLSnapshot& b) {
  std::ostringstream out;
  for (size_t i = 0; i < a.values.size() && i < b.values.size(); i++)
    if (a.values[i] != b.values[i])
      out << a.names[i] << " [" << i << "]: " << a.values[i] << " vs " << b.values[i] << "\n";
  return out.str();
}

// Each test runs one or more devices in turn on a single hidden window; start builds a device and
// its resources, and freeBuffers must release the buffers before the next start replaces that
// device.
class StateCacheGLTest : public ::testing::Test {
 protected:
  // Registers the program sources before any device exists, because start loads them by name. When
  // no window can be made, the platform error is passed to gltest::noContext.
  void SetUp() override {
    io.addFile("glprogs/pass.vp", kPassVertex);
    io.addFile("glprogs/pass.fp", kPassFragment);
    io.addFile("glprogs/attrib.vp", kAttribVertex);
    io.addFile("glprogs/passcoords.vp", kPassCoordsVertex);
    io.addFile("glprogs/usecoords.vp", kUseCoordsVertex);
    window = platformGLCreateHiddenWindow(kSize, kSize, 32);
    if (window == nullptr) {
      gltest::noContext(platformGLError());
    }
  }
  // The device goes first, while the window it was initialised on still exists.
  void TearDown() override {
    device.reset();
    if (window)
      platformGLDestroyHiddenWindow(window);
  }

  // Returns false if init fails or if any of the four programs does not load, since a negative
  // index means a failed load.
  bool start(bool filtering) {
    // The old device is destroyed before the new one initialises on the same window.
    device.reset();
    device = std::make_unique<RenderOpenGL>();
    if (!device->init(window, nullptr, 0))
      return false;
    // Set straight after init, so every setup call below already runs in the chosen mode.
    device->setStateFiltering(filtering);
    device->setViewport(0, 0, kSize, kSize);
    vertexProgram = device->shader().loadVertexProgram("pass.vp");
    fragmentProgram = device->shader().loadFragmentProgram("pass.fp");
    attribProgram = device->shader().loadVertexProgram("attrib.vp");
    useCoordsProgram = device->shader().loadVertexProgram("usecoords.vp");
    for (int i = 0; i < 3; i++) {
      // Textures 0 and 1 are bound as 2D and texture 2 as a cube map; runSequence uses the same
      // mapping each time it binds one.
      textures[i] = device->createTexture();
      device->bindTexture(i == 2 ? kTextureTypeCube : kTextureType2D, textures[i]);
    }
    // Zeroed, so the first buffer's texture coordinates and every field not set here are 0; its
    // three vertices cover a full-height white triangle.
    DrawVertex v[3] = {};
    const float xy[3][2] = {{-1, -1}, {1, -1}, {0, 1}};
    for (int i = 0; i < 3; i++) {
      v[i].xyz[0] = xy[i][0];
      v[i].xyz[1] = xy[i][1];
      std::memset(v[i].color, 255, 4);
    }
    buffer = device->createVertexBuffer();
    device->uploadVertexBuffer(buffer, v, sizeof(v), true);
    // The other buffer draws another triangle in other colours and coordinates, so a draw that
    // reads any array from the wrong buffer leaves other pixels.
    for (int i = 0; i < 3; i++) {
      // Halves the height. Red becomes 0, 60 and 120, and the coordinates become (0,1), (0.25,1)
      // and (0.5,1), so a program that reads coordinates or attribute 8 also draws differently
      // from each buffer.
      v[i].xyz[1] *= 0.5f;
      v[i].color[0] = static_cast<uint8_t>(60 * i);
      v[i].st[0] = 0.25f * static_cast<float>(i);
      v[i].st[1] = 1.0f;
    }
    other = device->createVertexBuffer();
    device->uploadVertexBuffer(other, v, sizeof(v), true);
    // The buffers are made even when a program failed to load, so callers can still free them
    // after a false return.
    return vertexProgram >= 0 && fragmentProgram >= 0 && attribProgram >= 0 && useCoordsProgram >= 0;
  }

  // A sequence drawn from the seed: the calls the back end makes, with their values mixed.
  void runSequence(unsigned seed, int length) {
    // Both runs of a seed must see identical calls, so only pick draws from this generator. Where
    // one call takes several picks as arguments, their evaluation order is unspecified, but both
    // runs go through the same call site and get the same values.
    std::mt19937 rng(seed);
    // Uniform enough over 0 to n-1 for these tiny n; the small bias of the modulo does not matter
    // here.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    static const unsigned kIndexes[3] = {0, 1, 2};
    for (int i = 0; i < length; i++) {
      // 23 choices, and each of the values 0 to 22 has its own case, although the cases are not
      // listed in numeric order.
      switch (pick(23)) {
        case 0: {
          const int blends[][2] = {{kBlendOne, kBlendZero}, {kBlendSrcAlpha, kBlendOneMinusSrcAlpha},
                                   {kBlendOne, kBlendOne}, {kBlendDstColor, kBlendZero}};
          const int k = pick(4);
          device->setBlendFunc(blends[k][0], blends[k][1]);
          break;
        }
        // Passes values 1 to 8 of the device's compare functions.
        case 1: device->setDepthFunc(1 + pick(8)); break;
        // Reference values 0, 0.25 and 0.5.
        case 2: device->setAlphaFunc(pick(2) ? kCompareAlways : kCompareGreater, pick(3) * 0.25f); break;
        case 3: device->setCullMode(pick(3)); break;
        case 4: device->setColorMask(pick(2), pick(2), pick(2), pick(2)); break;
        case 5: device->setDepthMask(pick(2) != 0); break;
        case 6: device->setPolygonMode(1 + pick(2)); break;
        case 7: {
          const bool on = pick(2) != 0;
          // Off means factor and units are both 0. On means factor 1 with units 0, -2 or -4. Line
          // or fill mode is picked on its own in either case.
          device->setPolygonOffset(on ? 1.0f : 0.0f, on ? -2.0f * pick(3) : 0.0f, pick(2) ? kOffsetLine : kOffsetFill);
          break;
        }
        case 8: device->selectTextureUnit(pick(kUnitsChecked), 0); break;
        case 9: {
          const int t = pick(3);
          // Binds as a cube map only for texture 2, matching how start created each texture.
          device->bindTexture(t == 2 ? kTextureTypeCube : kTextureType2D, textures[t]);
          break;
        }
        case 10: device->resetTextureUnits(); break;
        case 11: {
          // Load a matrix into a pushed level, or push, load and pop again (the back end's pairs).
          Mat4 m = Mat4::identity();
          // A translation of 0 to 4 in element 12, so loaded matrices differ and unit.loaded in
          // the cache test compares exact integers.
          m.m[12] = static_cast<float>(pick(5));
          device->setMatrixMode(kMatrixTexture);
          // When pushed, the loaded matrix is gone after the pop. Otherwise it stays in the active
          // unit's texture matrix, where snapshot reads it.
          if (pick(2)) {
            device->pushMatrix();
            device->loadMatrix(&m);
            device->popMatrix();
          } else {
            device->loadMatrix(&m);
          }
          device->setMatrixMode(kMatrixModelView);
          break;
        }
        case 12:
          // Leaves no program, a vertex program, a fragment program or both; the vertex program is
          // the pass-through one two times in three.
          device->shader().unbindAll();
          if (pick(2))
            device->shader().bind(pick(3) ? vertexProgram : useCoordsProgram);  // the other reads its coordinates
          if (pick(2))
            device->shader().bind(fragmentProgram);
          break;
        // Two flag sets for the binding, 0x7 or 0x1.
        case 13: device->bindVertexBuffer(buffer, pick(2) ? 0x7 : 0x1); break;
        case 14: device->unbindVertexBuffer(); break;
        // Bias of -1, 0 or 1.
        case 15: device->setTextureLodBias(static_cast<float>(pick(3)) - 1.0f); break;
        case 17: {
          const float v[2][4] = {{static_cast<float>(pick(2)), 0.5f, 0.0f, 1.0f},
                                 {0.25f, static_cast<float>(pick(2)), 0.0f, 1.0f}};
          if (pick(2)) {
            device->shader().setEnvParam(vertexProgram, 16 + pick(3), v[0]);
          } else {
            // Writes both rows of v into two consecutive registers.
            device->shader().setEnvParams(vertexProgram, 16 + pick(2), 2, v);  // 16-17 or 17-18
          }
          break;
        }
        case 16:
          // Draws only when the binding succeeds, so both runs draw exactly when the device
          // accepts the buffer.
          if (device->bindVertexBuffer(pick(2) ? buffer : other, 0x7))
            device->drawTriangles(kIndexes, 3);
          break;
        case 18:
          // The stage binder's pointers, for a buffer that may not be the bound one.
          device->setVertexAttribPointers(pick(2) ? buffer : other, pick(2) ? 0x8 : 0);
          break;
        case 19: device->disableVertexAttribArrays(); break;
        case 21:
          // The weapon's depth hack and the scissor resets around it.
          device->setDepthRange(0.0f, pick(2) ? 0.3f : 1.0f);
          break;
        case 22: {
          // A run of surfaces that differ only in their buffer, as the back end draws them: the
          // first bound and drawn, then the others through the run, scissor resets in between.
          const int flags = pick(2) ? 0x13 : 0x7;
          const int attribFlags = pick(3) == 0 ? (flags | 0x8) : flags;
          // On a failed binding the run never starts, so no endSurfaceRun is owed.
          if (!device->bindVertexBuffer(pick(2) ? buffer : other, flags))
            break;
          if (attribFlags != flags)
            device->setVertexAttribPointers(pick(2) ? buffer : other, attribFlags);
          device->drawTriangles(kIndexes, 3);
          // Starts the run only after the first surface has drawn; the loop then draws one to four
          // run surfaces, since k counts down from pick(4) to 0.
          device->beginSurfaceRun(flags, attribFlags);
          for (int k = pick(4); k >= 0; k--) {
            if (pick(2))
              device->setDepthRange(0.0f, 1.0f);
            device->drawRunSurface(pick(2) ? buffer : other, flags, attribFlags, kIndexes, 3);
          }
          // Closes the run before any other case makes a call.
          device->endSurfaceRun();
          break;
        }
        case 20:
          // A program that reads the attributes, drawn at once.
          device->shader().bind(attribProgram);
          if (device->bindVertexBuffer(pick(2) ? buffer : other, 0x7))
            device->drawTriangles(kIndexes, 3);
          break;
      }
    }
    // Sends anything still deferred, because the tests read GL directly afterwards and would
    // otherwise compare states the device has not applied yet.
    device->flushDeferredState();
  }

  // io supplies the program files, and console captures the device's messages for the failure
  // output of start.
  MemoryIOSystem io;
  CaptureCmdSystem console;
  // Made once in SetUp and shared by every device a test starts.
  void* window = nullptr;
  std::unique_ptr<RenderOpenGL> device;
  int vertexProgram = -1;
  int fragmentProgram = -1;
  // Names from createTexture; index 2 is the cube map.
  unsigned textures[3] = {};
  VertexBufferHandle* buffer = nullptr;
  VertexBufferHandle* other = nullptr;
  int attribProgram = -1;
  int useCoordsProgram = -1;

  // Tests call this before each start and at their end, while the device that made the buffers
  // still exists.
  void freeBuffers() {
    device->freeVertexBuffer(&buffer);
    device->freeVertexBuffer(&other);
  }
};

// The pixels drawn so far (cleared to grey before each sequence).
std::vector<uint8_t> pixels() {
  // Four bytes per pixel, read from the lower-left corner.
  std::vector<uint8_t> out(kSize * kSize * 4);
  // Rows are read with no padding, so the vector's size is the exact image size.
  qgl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
  qgl::glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

// Writes masks and clears directly in GL, behind the device, because glClear obeys the colour and
// depth masks; callers whose cache may hold other masks must invalidate it afterwards.
void clearToGrey() {
  qgl::glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  qgl::glDepthMask(GL_TRUE);
  qgl::glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
  qgl::glClearDepth(1.0);
  qgl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Each seed runs 400 calls unfiltered on a fresh device, then again filtered on another fresh
// device; the final GL state and the pixels must match.
TEST_F(StateCacheGLTest, FilteredSequencesLeaveGLAsUnfilteredOnesDo) {
  for (unsigned seed : {1u, 2u, 3u, 17u, 99u, 1234u, 4242u, 31337u}) {
    SCOPED_TRACE(seed);
    ASSERT_TRUE(start(false)) << console.text;
    clearToGrey();
    // clearToGrey just changed the masks behind the device, so the cache is made to forget before
    // the sequence starts.
    device->invalidateStateCache();
    runSequence(seed, 400);
    const GLSnapshot reference = snapshot();
    const std::vector<uint8_t> referencePixels = pixels();
    freeBuffers();
    ASSERT_TRUE(start(true)) << console.text;
    clearToGrey();
    device->invalidateStateCache();
    runSequence(seed, 400);
    const GLSnapshot filtered = snapshot();
    // Checked here because differences only compares the common length.
    ASSERT_EQ(reference.values.size(), filtered.values.size());
    EXPECT_EQ(differences(reference, filtered), "");
    EXPECT_TRUE(pixels() == referencePixels) << "the filtered draws drew other pixels";
    freeBuffers();
  }
}

// Fields holding a negative value or a false known flag are unknown to the cache and are skipped;
// only what the cache claims to know is compared with GL.
TEST_F(StateCacheGLTest, WhatTheCacheKnowsIsWhatGLHolds) {
  ASSERT_TRUE(start(true));
  // runSequence ends with a flush, so GL should already hold everything the cache records.
  runSequence(7, 300);
  const GLStateCache& c = device->stateCache();
  if (c.cap[GLStateCache::kCapBlend] >= 0) {
    EXPECT_EQ(c.cap[GLStateCache::kCapBlend], qgl::glIsEnabled(GL_BLEND));
  }
  if (c.cap[GLStateCache::kCapCullFace] >= 0) {
    EXPECT_EQ(c.cap[GLStateCache::kCapCullFace], qgl::glIsEnabled(GL_CULL_FACE));
  }
  if (c.depthFunc >= 0) {
    // The cache stores the device's compare value, so it is converted before comparing with GL's
    // enum.
    EXPECT_EQ(RenderOpenGL::compareFuncToGL(c.depthFunc), getInt(GL_DEPTH_FUNC));
  }
  if (c.depthRangeKnown) {
    GLfloat range[2] = {};
    qgl::glGetFloatv(GL_DEPTH_RANGE, range);
    EXPECT_EQ(c.depthNear, range[0]);
    EXPECT_EQ(c.depthFar, range[1]);
  }
  if (c.matrixMode >= 0) {
    EXPECT_EQ(c.matrixMode, getInt(GL_MATRIX_MODE));
  }
  if (c.activeUnit >= 0) {
    // The cache stores a unit index, while GL reports GL_TEXTURE0_ARB plus that index.
    EXPECT_EQ(GL_TEXTURE0_ARB + c.activeUnit, getInt(GL_ACTIVE_TEXTURE_ARB));
  }
  if (c.arrayBuffer >= 0) {
    EXPECT_EQ(c.arrayBuffer, getInt(GL_ARRAY_BUFFER_BINDING_ARB));
  }
  // The loop moves GL's active unit behind the cache; restoring it afterwards keeps the cache's
  // activeUnit true for the freeBuffers calls.
  const int active = getInt(GL_ACTIVE_TEXTURE_ARB);
  for (int u = 0; u < kUnitsChecked; u++) {
    qgl::glActiveTextureARB(GL_TEXTURE0_ARB + u);
    const GLStateCache::Unit& unit = c.units[u];
    if (unit.enabled[kTextureType2D] >= 0) {
      EXPECT_EQ(unit.enabled[kTextureType2D], qgl::glIsEnabled(GL_TEXTURE_2D)) << u;
    }
    if (unit.bound[kTextureType2D] >= 0) {
      EXPECT_EQ(unit.bound[kTextureType2D], getInt(GL_TEXTURE_BINDING_2D)) << u;
    }
    if (unit.loadedKnown) {
      float m[16];
      qgl::glGetFloatv(GL_TEXTURE_MATRIX, m);
      // Bitwise comparison, which is exact here because the loaded matrices hold whole numbers.
      EXPECT_EQ(std::memcmp(m, unit.loaded, sizeof(m)), 0) << u;
    }
  }
  qgl::glActiveTextureARB(static_cast<GLenum>(active));
  freeBuffers();
}

// Counting wrappers for the GL entry points the per-surface sequence uses most.
int s_calls = 0;
// The real entry points are kept here while the counters stand in for them through the qgl
// function pointers.
decltype(qgl::glEnable) s_realEnable;
decltype(qgl::glDisable) s_realDisable;
decltype(qgl::glMatrixMode) s_realMatrixMode;
decltype(qgl::glLoadIdentity) s_realLoadIdentity;
decltype(qgl::glBindTexture) s_realBindTexture;
decltype(qgl::glDepthRange) s_realDepthRange;
// The comma operator counts the call first and then forwards it unchanged.
void GLAPIENTRY countEnable(GLenum cap) { ++s_calls, s_realEnable(cap); }
void GLAPIENTRY countDisable(GLenum cap) { ++s_calls, s_realDisable(cap); }
void GLAPIENTRY countMatrixMode(GLenum mode) { ++s_calls, s_realMatrixMode(mode); }
void GLAPIENTRY countLoadIdentity() { ++s_calls, s_realLoadIdentity(); }
void GLAPIENTRY countBindTexture(GLenum target, GLuint name) { ++s_calls, s_realBindTexture(target, name); }
void GLAPIENTRY countDepthRange(GLclampd zNear, GLclampd zFar) { ++s_calls, s_realDepthRange(zNear, zFar); }

// After one untimed surface, ten identical surfaces run with six entry points counted; without
// filtering they must make at least 110 calls, 11 per surface, and with filtering none at all.
TEST_F(StateCacheGLTest, ARepeatedSurfaceReachesGLOnlyForWhatChanges) {
  // One surface as the back end draws it: the scissor reset's full depth range, programs off then
  // on, a texture with an identity texture matrix pushed and popped, the draw, every unit reset.
  const auto surface = [&] {
    device->setDepthRange(0.0f, 1.0f);
    static const unsigned kIndexes[3] = {0, 1, 2};
    device->shader().unbindAll();
    device->shader().bind(vertexProgram);
    device->selectTextureUnit(0, 0);
    device->bindTexture(kTextureType2D, textures[0]);
    device->setMatrixMode(kMatrixTexture);
    device->pushMatrix();
    device->loadIdentity();
    device->setMatrixMode(kMatrixModelView);
    device->bindVertexBuffer(buffer, 0x7);
    device->drawTriangles(kIndexes, 3);
    device->setMatrixMode(kMatrixTexture);
    device->popMatrix();
    device->setMatrixMode(kMatrixModelView);
    device->resetTextureUnits();
  };
  int counts[2] = {};
  for (int filtering = 0; filtering < 2; filtering++) {
    ASSERT_TRUE(start(filtering != 0));
    // Kept outside the count so the filtered cache has already learned every value the surface
    // sets.
    surface();  // the first draw sets what it needs
    s_realEnable = qgl::glEnable;
    s_realDisable = qgl::glDisable;
    s_realMatrixMode = qgl::glMatrixMode;
    s_realLoadIdentity = qgl::glLoadIdentity;
    s_realBindTexture = qgl::glBindTexture;
    s_realDepthRange = qgl::glDepthRange;
    // Installed only after all six real pointers are saved, and restored before freeBuffers.
    qgl::glEnable = countEnable;
    qgl::glDisable = countDisable;
    qgl::glMatrixMode = countMatrixMode;
    qgl::glLoadIdentity = countLoadIdentity;
    qgl::glBindTexture = countBindTexture;
    qgl::glDepthRange = countDepthRange;
    s_calls = 0;
    for (int i = 0; i < 10; i++)
      surface();
    counts[filtering] = s_calls;
    qgl::glEnable = s_realEnable;
    qgl::glDisable = s_realDisable;
    qgl::glMatrixMode = s_realMatrixMode;
    qgl::glLoadIdentity = s_realLoadIdentity;
    qgl::glBindTexture = s_realBindTexture;
    qgl::glDepthRange = s_realDepthRange;
    freeBuffers();
  }
  // 110 over the ten surfaces means at least 11 counted calls each.
  EXPECT_GE(counts[0], 110) << "every call reaches GL without the cache";
  EXPECT_EQ(counts[1], 0) << "nothing changes from one identical surface to the next";
}

int s_attribPointers = 0;
int s_attribToggles = 0;
decltype(qgl::glVertexAttribPointerARB) s_realAttribPointer;
decltype(qgl::glEnableVertexAttribArrayARB) s_realEnableAttrib;
decltype(qgl::glDisableVertexAttribArrayARB) s_realDisableAttrib;
void GLAPIENTRY countAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized,
                                   GLsizei stride, const void* pointer) {
  ++s_attribPointers;
  s_realAttribPointer(index, size, type, normalized, stride, pointer);
}
void GLAPIENTRY countEnableAttrib(GLuint index) { ++s_attribToggles, s_realEnableAttrib(index); }
void GLAPIENTRY countDisableAttrib(GLuint index) { ++s_attribToggles, s_realDisableAttrib(index); }

// Four surfaces alternate between the two buffers; pointer and enable calls for generic attributes
// are counted for each kind of program.
TEST_F(StateCacheGLTest, GenericAttributesReachGLOnlyForProgramsThatReadThem) {
  ASSERT_TRUE(start(true));
  // Surfaces as the back end draws them: the geometry binding and the stage binder both point the
  // attributes at the surface's buffer, the unbind turns them off; two buffers take turns.
  const auto surfaces = [&](int program) {
    static const unsigned kIndexes[3] = {0, 1, 2};
    for (int i = 0; i < 4; i++) {
      VertexBufferHandle* b = i % 2 ? other : buffer;
      device->shader().unbindAll();
      if (program >= 0)
        device->shader().bind(program);
      device->bindVertexBuffer(b, 0x13);
      device->setVertexAttribPointers(b, 0x13);
      device->drawTriangles(kIndexes, 3);
      device->unbindVertexBuffer();
    }
  };
  s_realAttribPointer = qgl::glVertexAttribPointerARB;
  s_realEnableAttrib = qgl::glEnableVertexAttribArrayARB;
  s_realDisableAttrib = qgl::glDisableVertexAttribArrayARB;
  // The counters stay installed through every case and the final flush, then the real pointers
  // return before the direct GL query below.
  qgl::glVertexAttribPointerARB = countAttribPointer;
  qgl::glEnableVertexAttribArrayARB = countEnableAttrib;
  qgl::glDisableVertexAttribArrayARB = countDisableAttrib;
  struct Case {
    const char* what;
    int program;
    int pointers;
    int toggles;
  };
  // For the attribute program, each of the four surfaces points five attributes at its own buffer,
  // giving 20 pointer calls. The five enables happen once in the first such case, so the repeat
  // makes none.
  const Case cases[] = {
      {"fixed function", -1, 0, 0},
      {"a program without generic attributes", vertexProgram, 0, 0},
      // Once per surface, as each has its own buffer; switched on once and left on.
      {"a program reading attribute 8", attribProgram, 4 * 5, 5},
      {"the same program again", attribProgram, 4 * 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both counters are zeroed before each case.
    s_attribPointers = s_attribToggles = 0;
    surfaces(c.program);
    EXPECT_EQ(s_attribPointers, c.pointers);
    EXPECT_EQ(s_attribToggles, c.toggles);
  }
  // Asked for everything, GL ends as the calls left it: the unbind turned the arrays off.
  s_attribToggles = 0;
  // The unbinds left the disables pending, and the flush is when they reach GL: one call for each
  // of the five attributes.
  device->flushDeferredState();
  EXPECT_EQ(s_attribToggles, 5);
  qgl::glVertexAttribPointerARB = s_realAttribPointer;
  qgl::glEnableVertexAttribArrayARB = s_realEnableAttrib;
  qgl::glDisableVertexAttribArrayARB = s_realDisableAttrib;
  if (GetVertexAttribiv get = getVertexAttribiv()) {
    GLint on = 1;
    get(8, GL_VERTEX_ATTRIB_ARRAY_ENABLED_ARB, &on);
    EXPECT_EQ(on, 0);
  }
  freeBuffers();
}

// The cache has to start over both after a new context and after a switch between contexts: calls
// that match what it knew before must still reach GL.
TEST_F(StateCacheGLTest, ANewContextOrAContextSwitchForgetsTheCache) {
  ASSERT_TRUE(start(true));
  device->setBlendFunc(kBlendSrcAlpha, kBlendOneMinusSrcAlpha);
  device->setCullMode(kCullFront);
  device->selectTextureUnit(0, 0);
  device->bindTexture(kTextureType2D, textures[0]);
  device->flushDeferredState();
  EXPECT_TRUE(qgl::glIsEnabled(GL_BLEND));

  // "vid_restart": the device shuts down and starts a new context with GL's defaults; the same
  // calls must reach it.
  freeBuffers();
  device->shutdown();
  // If the cache survived the restart, the identical calls below would be filtered out and
  // blending would stay off.
  ASSERT_TRUE(device->init(window, nullptr, 0));
  // Confirms the new context really starts from defaults, so the checks after the flush test
  // something.
  EXPECT_FALSE(qgl::glIsEnabled(GL_BLEND)) << "a new context starts with blending off";
  device->setBlendFunc(kBlendSrcAlpha, kBlendOneMinusSrcAlpha);
  device->setCullMode(kCullFront);
  // Made in the new context; the names in textures came from the device's previous init.
  const unsigned texture = device->createTexture();
  device->selectTextureUnit(0, 0);
  device->bindTexture(kTextureType2D, texture);
  device->flushDeferredState();
  EXPECT_TRUE(qgl::glIsEnabled(GL_BLEND));
  EXPECT_EQ(getInt(GL_BLEND_SRC), GL_SRC_ALPHA);
  EXPECT_TRUE(qgl::glIsEnabled(GL_CULL_FACE));
  EXPECT_EQ(getInt(GL_CULL_FACE_MODE), GL_FRONT);
  EXPECT_TRUE(qgl::glIsEnabled(GL_TEXTURE_2D));
  EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), static_cast<int>(texture));

  // Another context made current and back: the main context's state is set again when asked.
  RenderContextRecord* sub = device->allocSubContext(window);
  ASSERT_NE(sub, nullptr);
  // The sub context receives the depth mask and blend changes, and the main context keeps its own
  // values.
  device->makeCurrent(sub);
  device->setDepthMask(false);
  device->setBlendFunc(kBlendOne, kBlendOne);
  device->makeMainContextCurrent();
  // The main context still has source-alpha blending, so this call must reach GL even though the
  // sub context already has one, one.
  device->setBlendFunc(kBlendOne, kBlendOne);
  EXPECT_TRUE(qgl::glIsEnabled(GL_BLEND));
  EXPECT_EQ(getInt(GL_BLEND_SRC), GL_ONE);
  EXPECT_EQ(getInt(GL_BLEND_DST), GL_ONE);
  // The main context's depth mask is still on, so the write-off that the sub context received must
  // be sent again here.
  device->setDepthMask(false);
  GLboolean mask = GL_TRUE;
  qgl::glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_FALSE);
  // The buffers were freed before the restart, so only the sub context and the new texture remain.
  device->freeSubContext(sub);
  device->deleteTexture(texture);
}


int s_texCoordPointers = 0;
decltype(qgl::glTexCoordPointer) s_realTexCoordPointer;
// Counts each texture-coordinate pointer call, then forwards it to GL.
void GLAPIENTRY countTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
  ++s_texCoordPointers;
  s_realTexCoordPointer(size, type, stride, pointer);
}

// Each case draws four surfaces that alternate buffers; the coordinate array must be on, and
// pointed once per draw, only for draws whose fragments depend on the coordinates.
TEST_F(StateCacheGLTest, TextureCoordinatesReachGLOnlyForDrawsThatReadThem) {
  ASSERT_TRUE(start(true));
  // Both are loaded again here under local names, alongside the indexes start already holds.
  const int passCoords = device->shader().loadVertexProgram("passcoords.vp");
  const int useCoords = device->shader().loadVertexProgram("usecoords.vp");
  ASSERT_GE(passCoords, 0);
  ASSERT_GE(useCoords, 0);
  struct Case {
    const char* what;
    int vertex;     // -1 fixed function
    int fragment;   // -1 none
    bool textured;  // a 2D texture on unit 0
    bool reads;
  };
  // reads is true for textured fixed function, a passing program on a textured unit, a program
  // computing with the coordinates, and any fragment program.
  const Case cases[] = {
      {"fixed function, untextured", -1, -1, false, false},
      {"a program that hands coordinates on, untextured", passCoords, -1, false, false},
      {"a program without coordinates, untextured", vertexProgram, -1, false, false},
      {"fixed function, textured", -1, -1, true, true},
      {"a program that hands coordinates on, textured", passCoords, -1, true, true},
      {"a program that computes with them", useCoords, -1, false, true},
      {"a fragment program", passCoords, fragmentProgram, false, true},
  };
  s_realTexCoordPointer = qgl::glTexCoordPointer;
  // Installed for the whole case loop and the flush checks after it.
  qgl::glTexCoordPointer = countTexCoordPointer;
  static const unsigned kIndexes[3] = {0, 1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_texCoordPointers = 0;
    for (int i = 0; i < 4; i++) {
      device->shader().unbindAll();
      if (c.vertex >= 0)
        device->shader().bind(c.vertex);
      if (c.fragment >= 0)
        device->shader().bind(c.fragment);
      // Reset on every surface, so untextured cases really draw with unit 0 off.
      device->resetTextureUnits();
      if (c.textured)
        device->bindTexture(kTextureType2D, textures[0]);
      device->setMatrixMode(kMatrixModelView);
      // Alternating buffers means each reading draw needs a pointer of its own, four per case.
      ASSERT_TRUE(device->bindVertexBuffer(i % 2 ? other : buffer, 0x7));
      device->drawTriangles(kIndexes, 3);
      // What the draw ran with: an array only where its fragments read it.
      EXPECT_EQ(qgl::glIsEnabled(GL_TEXTURE_COORD_ARRAY), c.reads ? GL_TRUE : GL_FALSE) << i;
      device->unbindVertexBuffer();
    }
    // Four pointer calls for a reading case, one per surface, and none otherwise.
    EXPECT_EQ(s_texCoordPointers, c.reads ? 4 : 0);
  }
  // Asked for everything, GL ends as the calls left it; a binding flushed before any draw is applied
  // as asked.
  device->flushDeferredState();
  // The last case read the coordinates, but its unbind left the array to be switched off by this
  // flush.
  EXPECT_EQ(qgl::glIsEnabled(GL_TEXTURE_COORD_ARRAY), GL_FALSE);
  s_texCoordPointers = 0;
  // No program and no texture, so no draw would read the coordinates; even so, a flush before any
  // draw applies the binding in full.
  device->shader().unbindAll();
  device->resetTextureUnits();
  ASSERT_TRUE(device->bindVertexBuffer(buffer, 0x7));
  device->flushDeferredState();
  EXPECT_EQ(s_texCoordPointers, 1);
  EXPECT_EQ(qgl::glIsEnabled(GL_TEXTURE_COORD_ARRAY), GL_TRUE);
  GLint pointerBuffer = 0;
  qgl::glGetIntegerv(GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING_ARB, &pointerBuffer);
  // The pointer must read from this buffer's GL object.
  EXPECT_EQ(static_cast<unsigned>(pointerBuffer), buffer->bufferId);
  device->unbindVertexBuffer();
  // Settles the unbind before the real entry point returns.
  device->flushDeferredState();
  qgl::glTexCoordPointer = s_realTexCoordPointer;
  freeBuffers();
}

}  // namespace

// A run of surfaces that differ only in their buffer draws each of them as binding and drawing it
// would: for programs that read nothing but position and colour, their texture coordinates, or
// the generic attributes, whichever array the run's first surface read.
TEST_F(StateCacheGLTest, ASurfaceRunDrawsEachSurfaceAsBindingAndDrawingItWould) {
  // Each case draws the same five-surface run unfiltered and filtered, and every image must match.
  struct Case {
    const char* name;
    // 1 selects useCoordsProgram, which colours by coordinates, and 2 selects attribProgram.
    int program;  // 0 none, 1 reads its texture coordinates, 2 reads attribute 8
    int flags;
    int attribFlags;
  };
  // The last case adds 0x8 to the attribute flags only, so the first surface needs
  // setVertexAttribPointers of its own.
  const Case cases[] = {
      {"fixed function", 0, 0x13, 0x13},
      {"coordinates", 1, 0x13, 0x13},
      {"attributes", 2, 0x13, 0x13},
      {"attributes as a cube's coordinates", 2, 0x13, 0x1b},
  };
  static const unsigned kIndexes[3] = {0, 1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 0 holds the unfiltered images and index 1 the filtered ones, five of each.
    std::vector<std::vector<uint8_t>> drawn[2];
    for (int filtering = 0; filtering < 2; filtering++) {
      ASSERT_TRUE(start(filtering != 0)) << console.text;
      // These masks match what clearToGrey writes directly, so the clears in the loop leave GL and
      // the cache in agreement.
      device->setColorMask(true, true, true, true);
      device->setDepthMask(true);
      device->setDepthFunc(kCompareAlways);
      device->selectTextureUnit(0, 0);
      device->shader().unbindAll();
      if (c.program != 0)
        device->shader().bind(c.program == 1 ? useCoordsProgram : attribProgram);
      // Applies the setup before the loop starts clearing GL directly.
      device->flushDeferredState();
      // The buffer changes between most neighbours, and the repeated other at positions 1 and 2
      // also tests a run surface on an unchanged buffer.
      VertexBufferHandle* const order[5] = {buffer, other, other, buffer, other};
      for (int i = 0; i < 5; i++) {
        // Clearing before each surface means every image holds that surface alone.
        clearToGrey();
        // The first surface is bound and drawn normally, and the run begins only afterwards, as
        // runSequence case 22 does.
        if (i == 0) {
          ASSERT_TRUE(device->bindVertexBuffer(order[i], c.flags));
          if (c.attribFlags != c.flags)
            device->setVertexAttribPointers(order[i], c.attribFlags);
          device->drawTriangles(kIndexes, 3);
          device->beginSurfaceRun(c.flags, c.attribFlags);
        } else {
          ASSERT_TRUE(device->drawRunSurface(order[i], c.flags, c.attribFlags, kIndexes, 3));
        }
        drawn[filtering].push_back(pixels());
      }
      device->endSurfaceRun();
      device->unbindVertexBuffer();
      freeBuffers();
    }
    ASSERT_EQ(drawn[0].size(), drawn[1].size());
    for (size_t i = 0; i < drawn[0].size(); i++)
      EXPECT_TRUE(drawn[0][i] == drawn[1][i]) << "surface " << i << " of the run drew other pixels";
    // Checks the unfiltered images of the two buffers differ, so an array left on the wrong buffer
    // would change the pixels.
    EXPECT_FALSE(drawn[0][0] == drawn[0][1]) << "the two buffers draw alike: the test would miss a stale array";
  }
}
