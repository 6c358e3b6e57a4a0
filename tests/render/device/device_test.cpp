// The render device against a recording fake of GL and the context layer: what reaches GL, what the
// caches filter, the code tables, and the refusals (stack overflow, codes outside the tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/interface/commonsystem.h"
#include "lib/interface/managerfactory.h"
#include "lib/matrix.h"
#include "lib/vector.h"
#include "render/device/openglshaderinterface.h"
#include "render/device/renderopengl.h"
#include "render/device/support/fakegl.h"
#include "tests/support/capturecmdsystem.h"
#include "tests/support/nullcommon.h"

using fakegl::call;

namespace {

// Tests the OpenGL render device against FakeGL, which logs each GL and context-layer call as a
// string; tests compare the log with call(...) or count entries by name. DeviceTest builds one
// device with a main context per test and empties the log first, so each test sees only its own
// calls. The DeviceFormat, DeviceManager and DeviceErrors tests make their own fake and device so
// they can steer context creation, extension strings and glGetError. Most tests leave the device's
// state cache on, so a repeated setting reaches GL once; unfiltered() turns it off where only the
// translation matters. A refused call is checked two ways: nothing in the log, and an error code
// stored on the device.
const char* kFakeExtensions =
    "GL_ARB_multitexture GL_ARB_vertex_buffer_object GL_ARB_vertex_program GL_ARB_fragment_program "
    "GL_EXT_stencil_two_side GL_EXT_stencil_wrap GL_ARB_texture_compression";

// The table slot of a virtual member (the Itanium ABI stores 1 + the byte
// offset into the table in a virtual member pointer).
template <typename F>
long slotOf(F f) {
  // Rep mirrors the two machine words of a member pointer. ptr holds the function address, or, for
  // a virtual member, 1 plus its byte offset in the table. adjust is the this-pointer adjustment,
  // which is unused here.
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adjust;
  } rep;
  // memcpy below copies exactly sizeof(Rep) bytes, so the member pointer must be the same two-word
  // size for the copy to read the whole representation.
  static_assert(sizeof(F) == sizeof(Rep));
  std::memcpy(&rep, &f, sizeof(rep));
  // Worked example on a 64-bit build: a member in the fourth slot sits at byte 24, so ptr holds
  // 25, and (25 - 1) / 8 gives slot 3. A non-virtual member would yield a meaningless number, so
  // only virtual members are passed in.
  return long((rep.ptr - 1) / sizeof(void*));
}

// Pins the table order: setCullMode must sit directly after readPixels, and readStencil and then
// drawPixelsOverFrame directly after getExternalFormat.
TEST(RenderInterfaceTable, TheTwoExtraOperationsFollowTheOriginalSlots) {
  EXPECT_EQ(slotOf(&RenderInterface::setCullMode), slotOf(&RenderInterface::readPixels) + 1);
  EXPECT_EQ(slotOf(&RenderInterface::readStencil), slotOf(&RenderInterface::getExternalFormat) + 1);
  EXPECT_EQ(slotOf(&RenderInterface::drawPixelsOverFrame), slotOf(&RenderInterface::readStencil) + 1);
}

// Gives each test a device that already has a live main context, with the call log cleared, so
// expectations count only the test's own calls.
class DeviceTest : public ::testing::Test {
 protected:
  // The extension string must be in place before createContext, because the device reads it while
  // the context is made. recordExtensions and clearCalls come last, so the set-up calls do not
  // appear in any test's log.
  void SetUp() override {
    fake.extensions = kFakeExtensions;
    device.createContext(fakeWindow(), nullptr, 32);
    // An ASSERT failing in SetUp stops the test before its body runs, so no test proceeds without
    // a main context.
    ASSERT_EQ(device.contextCount(), 1);
    fake.recordExtensions();
    fake.clearCalls();
  }

  // The GL handle of context record 0, which is the context the fixture created. Tests compare
  // makeCurrent and createContext arguments against it.
  void* mainContext() { return device.context(0)->glContext; }
  // Every call straight through to GL: these tests check the translation, not the state cache.
  void unfiltered() {
    // With filtering off, repeated settings are sent again rather than dropped. The log is cleared
    // afterwards so only the test's own calls remain.
    device.setStateFiltering(false);
    fake.clearCalls();
  }

  // fake is declared before device, so it is built first and destroyed last. The device's teardown
  // calls therefore still reach a live fake.
  FakeGL fake;
  RenderOpenGL device;
};

// Short fragment programs are padded only for Mesa, whose state tracker reads past their
// instruction arrays; other drivers get the program as written.
TEST(ShaderPrograms, OnlyMesaIsHandedPaddedShortPrograms) {
  struct Case {
    const char* version;
    bool padded;
  };
  // Padding is decided from the version string alone: any string mentioning Mesa pads, while other
  // vendors, an empty string and a null pointer do not.
  const Case cases[] = {{"4.5 (Compatibility Profile) Mesa 22.3.6", true},
                        {"3.1 Mesa 23.0.4 (git-1234)", true},
                        {"4.6.0 NVIDIA 535.54.03", false},
                        {"4.6.0 Compatibility Profile Context 23.10.2.231013", false},
                        {"2.1.2 Fake", false},
                        {"", false},
                        {nullptr, false}};
  // The streamed text names the failing case, printing "null" for the null pointer, since
  // streaming a null char pointer is not allowed.
  for (const Case& c : cases)
    EXPECT_EQ(OpenGLShaderInterface::driverPadsShortPrograms(c.version), c.padded)
        << (c.version ? c.version : "null");
}

TEST_F(DeviceTest, MainContextIsMadeWithDepthScissorAndStencilEnabled) {
  // The same process-wide fake also serves the fixture. Clearing it here means only the second
  // device's creation calls are examined.
  FakeGL& f = FakeGL::instance();
  f.clearCalls();
  RenderOpenGL other;
  // A fresh device is used because the fixture's own context creation was cleared from the log in
  // SetUp.
  other.createContext(fakeWindow(), nullptr, 32);
  EXPECT_TRUE(f.has(call("glEnable", GL_DEPTH_TEST))) << f.dump();
  EXPECT_TRUE(f.has(call("glEnable", GL_SCISSOR_TEST)));
  EXPECT_TRUE(f.has(call("glEnable", GL_STENCIL_TEST)));
  // Six is the plane count the fake driver reports. The device takes its limit from the driver
  // rather than fixing it.
  EXPECT_EQ(other.clipPlaneCount(), 6);
  EXPECT_STREQ(other.getVersionName(), "OpenGL20");
}

TEST_F(DeviceTest, ScissorReachesGLOnlyOnChange) {
  // The first call reaches GL and the exact repeat is dropped. The change to height 5 reaches GL,
  // and its repeat is dropped, giving the count of 2.
  device.setScissor(1, 2, 3, 4);
  device.setScissor(1, 2, 3, 4);
  device.setScissor(1, 2, 3, 5);
  device.setScissor(1, 2, 3, 5);
  EXPECT_EQ(fake.count("glScissor"), 2) << fake.dump();
  EXPECT_TRUE(fake.has(call("glScissor", 1, 2, 3, 5)));

  // Once filtering is off, the unchanged rectangle is sent again, so the count rises to 3.
  device.setStateFiltering(false);
  device.setScissor(1, 2, 3, 5);
  EXPECT_EQ(fake.count("glScissor"), 3);
}

TEST_F(DeviceTest, ClipPlanesAreCachedAndIndicesBeyondTheDriverAreIgnored) {
  // Enabling or disabling twice in a row sends GL one call per change. The cache remembers each
  // plane's on or off state.
  device.enableClipPlane(2);
  device.enableClipPlane(2);
  device.disableClipPlane(2);
  device.disableClipPlane(2);
  EXPECT_EQ(fake.count(call("glEnable", GL_CLIP_PLANE0 + 2)), 1);
  EXPECT_EQ(fake.count(call("glDisable", GL_CLIP_PLANE0 + 2)), 1);

  // The fake driver has 6 planes: 6 and beyond (and negatives) never reach GL or the cache.
  fake.clearCalls();
  // The error is reset first so the InvalidParam checked below can only come from the out-of-range
  // indices.
  device.setError(kRenderErrorNone);
  device.enableClipPlane(6);
  device.enableClipPlane(16);
  device.disableClipPlane(-1);
  // A refused index touches neither GL nor the cache, so the log stays empty.
  EXPECT_TRUE(fake.calls.empty()) << fake.dump();
  EXPECT_EQ(device.getErrorCode(), kRenderErrorInvalidParam);
}

TEST_F(DeviceTest, ClipPlaneIsExpressedInTheObjectFrame) {
  // Plane x = 10 (normal +x, distance 10); object rotated 90 degrees about z, at (2, 3, 4).
  Plane plane;
  // A default Plane has b, c and d zero apart from what is set here. The plane is normal (1,0,0)
  // at distance 10.
  plane.a = 1;
  plane.d = 10;
  Mat3 axis;
  axis.rows[0] = Vec3(0, 1, 0);
  axis.rows[1] = Vec3(-1, 0, 0);
  axis.rows[2] = Vec3(0, 0, 1);
  const Vec3 origin(2, 3, 4);
  // Worked example: the normal dotted with each axis row gives (0, -1, 0). Its dot with the
  // origin, 1·2 = 2, minus d = 10 gives the fourth component, -8.
  device.setClipPlane(1, &plane, &axis, &origin);
  EXPECT_DOUBLE_EQ(fake.lastClipPlane[0], 0.0);
  EXPECT_DOUBLE_EQ(fake.lastClipPlane[1], -1.0);
  EXPECT_DOUBLE_EQ(fake.lastClipPlane[2], 0.0);
  EXPECT_DOUBLE_EQ(fake.lastClipPlane[3], 2.0 - 10.0);
  // Loaded under the engine-to-GL axis matrix, then the mirror is back where it was.
  EXPECT_EQ(fake.count("glPushMatrix"), 1);
  EXPECT_EQ(fake.count("glPopMatrix"), 1);
  EXPECT_EQ(fake.count("glLoadMatrixf"), 1);
  EXPECT_TRUE(fake.has(call("glEnable", GL_CLIP_PLANE0 + 1)));
  Mat4 mv;
  // A sentinel in m[12] shows getModelViewMatrix overwrites the whole output. The mirror must
  // still be the identity, untouched by the temporary load.
  mv.m[12] = 99;
  device.getModelViewMatrix(&mv);
  EXPECT_EQ(mv.m[0], 1.0f);
  EXPECT_EQ(mv.m[12], 0.0f);
}

TEST_F(DeviceTest, MakeCurrentAndPushPopCallTheLayerOnlyOnChange) {
  // The main context is already current after SetUp, so making it current again costs no layer
  // call.
  device.makeMainContextCurrent();
  EXPECT_EQ(fake.count("makeCurrent"), 0) << fake.dump();

  // A push followed by a pop, with nothing changed between them, restores the same context and so
  // calls nothing.
  device.pushContext();
  device.popContext();
  EXPECT_EQ(fake.count("makeCurrent"), 0) << "push then pop with nothing between";

  RenderContextRecord* sub = device.allocSubContext(fakeWindow());
  ASSERT_NE(sub, nullptr);
  // The sub-context is created sharing the main context, which is passed as the second argument.
  EXPECT_TRUE(fake.has(call("createContext", fakeWindow(), mainContext())));
  device.makeMainContextCurrent();
  fake.clearCalls();

  device.pushContext();
  // The second makeCurrent on the same context is filtered, so with the pop there are exactly two
  // switches: to sub, then back to main.
  device.makeCurrent(sub);
  device.makeCurrent(sub);
  device.popContext();
  ASSERT_EQ(fake.count("makeCurrent"), 2) << fake.dump();
  EXPECT_EQ(fake.calls.back(), call("makeCurrent", fakeWindow(), mainContext()));
  EXPECT_EQ(fake.currentContext, mainContext());

  // The stack records what is really current, whoever made it so.
  fake.clearCalls();
  // The current context is changed behind the device's back. The push must record what the fake
  // reports, not what the device last selected, so the pop restores sub.
  fake.currentContext = sub->glContext;
  device.pushContext();
  device.makeMainContextCurrent();
  device.popContext();
  EXPECT_EQ(fake.currentContext, sub->glContext) << fake.dump();
}

TEST_F(DeviceTest, ContextStackRefusesOverflowAndUnderflow) {
  // The stack holds kContextStackSize entries, with index 0 as the base. Pushing one fewer than
  // the size fills it, leaving the index at 7.
  for (int i = 0; i < RenderOpenGL::kContextStackSize - 1; ++i) {
    device.pushContext();
  }
  EXPECT_EQ(device.contextStackIndex(), 7);
  EXPECT_EQ(device.getErrorCode(), kRenderErrorNone);
  // The push that would overflow is refused. The index stays at 7 and InvalidCall is stored.
  device.pushContext();
  EXPECT_EQ(device.contextStackIndex(), 7);
  EXPECT_EQ(device.getErrorCode(), kRenderErrorInvalidCall);

  device.setError(kRenderErrorNone);
  for (int i = 0; i < 7; ++i) {
    device.popContext();
  }
  EXPECT_EQ(device.getErrorCode(), kRenderErrorNone);
  // Seven pops return to the base. The eighth would underflow, so it is refused with InvalidCall
  // and the index stays at 0.
  device.popContext();
  EXPECT_EQ(device.contextStackIndex(), 0);
  EXPECT_EQ(device.getErrorCode(), kRenderErrorInvalidCall);
}

TEST_F(DeviceTest, FreeingTheOnlyContextLeavesNothingCurrent) {
  // Freeing the last context releases it with one makeCurrent that leaves nothing current.
  device.freeSubContext(device.context(0));
  EXPECT_EQ(device.contextCount(), 0);
  EXPECT_EQ(fake.currentContext, nullptr);
  EXPECT_EQ(fake.count("makeCurrent"), 1) << fake.dump();
  // Nothing to select any more; push and pop are inert without a context.
  device.makeMainContextCurrent();
  device.pushContext();
  EXPECT_EQ(device.contextStackIndex(), 0);
  EXPECT_EQ(fake.count("makeCurrent"), 1);
}

TEST_F(DeviceTest, FailedSubContextLeavesNoRecord) {
  fake.failContextCreation = true;
  // When creation fails, the device returns null, keeps only its main record and leaves the main
  // context current.
  EXPECT_EQ(device.allocSubContext(fakeWindow()), nullptr);
  EXPECT_EQ(device.contextCount(), 1);
  EXPECT_EQ(fake.currentContext, mainContext());
}

TEST_F(DeviceTest, MatrixStacksMirrorGLAndRefuseOverflow) {
  device.setMatrixMode(kMatrixProjection);
  // Like the context stack, the projection stack takes one push fewer than kMatrixStackSize, which
  // is 63 here, and each push is mirrored to GL.
  for (int i = 0; i < RenderOpenGL::kMatrixStackSize - 1; ++i) {
    device.pushMatrix();
  }
  EXPECT_EQ(device.getErrorCode(), kRenderErrorNone);
  EXPECT_EQ(fake.count("glPushMatrix"), 63);
  // The overflowing push is refused before GL sees it, so the GL stack and the mirror stay the
  // same depth.
  device.pushMatrix();
  EXPECT_EQ(device.getErrorCode(), kRenderErrorInvalidCall);
  EXPECT_EQ(fake.count("glPushMatrix"), 63) << "a refused push must not reach GL either";

  device.setError(kRenderErrorNone);
  for (int i = 0; i < 63; ++i) {
    device.popMatrix();
  }
  // The 64th pop finds the base and is refused, and no extra glPopMatrix is sent.
  device.popMatrix();
  EXPECT_EQ(device.getErrorCode(), kRenderErrorInvalidCall);
  EXPECT_EQ(fake.count("glPopMatrix"), 63);

  // The model-view stack is separate and still at its base.
  device.setError(kRenderErrorNone);
  // Each matrix mode has its own stack depth. The model-view stack was never pushed, so a pop
  // there is an underflow.
  device.setMatrixMode(kMatrixModelView);
  device.popMatrix();
  EXPECT_EQ(device.getErrorCode(), kRenderErrorInvalidCall);
}

TEST_F(DeviceTest, PushedMatrixIsRestoredByPop) {
  const Mat4 translate = Mat4::translate(Vec3(5, 6, 7));
  device.setMatrixMode(kMatrixModelView);
  // The loaded translation is saved by the push and replaced by the identity. The pop must restore
  // the mirror byte for byte.
  device.loadMatrix(&translate);
  device.pushMatrix();
  device.loadIdentity();
  Mat4 out;
  device.getModelViewMatrix(&out);
  EXPECT_EQ(out.m[12], 0.0f);
  device.popMatrix();
  device.getModelViewMatrix(&out);
  EXPECT_EQ(std::memcmp(out.m, translate.m, sizeof(out.m)), 0);
}

TEST_F(DeviceTest, UnknownMatrixModeStoresErrorAndLeavesMirrorsAlone) {
  // Mode 3 is outside the known modes, so it is refused with InvalidParam and the previous mode
  // stays in GL.
  device.setMatrixMode(3);
  EXPECT_EQ(device.getErrorCode(), kRenderErrorInvalidParam);
  EXPECT_EQ(fake.count("glMatrixMode"), 0);
  // loadIdentity still reaches GL. With the mode rejected, the push below is dropped without any
  // GL call.
  device.loadIdentity();
  EXPECT_EQ(fake.count("glLoadIdentity"), 1);
  Mat4 out;
  device.getModelViewMatrix(&out);
  EXPECT_EQ(out.m[0], 1.0f);
  device.pushMatrix();
  EXPECT_EQ(fake.count("glPushMatrix"), 0);
}

TEST_F(DeviceTest, ModelViewProjectionIsTheModelViewTimesProjection) {
  Mat4 mvMatrix;
  Mat4 projMatrix;
  // The matrices are column-major, so element [col*4 + row] holds each entry. Here the model-view
  // is a translation by (5, 6, 7).
  const float modelViewValues[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  // The projection scales x, y and z by 2, 3 and 4. Its column 2 carries -1 into w, and its column
  // 3 adds z' += w.
  const float projectionValues[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, -1, 0, 0, 1, 0};
  std::memcpy(mvMatrix.m, modelViewValues, sizeof(mvMatrix.m));
  std::memcpy(projMatrix.m, projectionValues, sizeof(projMatrix.m));
  device.setMatrixMode(kMatrixModelView);
  device.loadMatrix(&mvMatrix);
  device.setMatrixMode(kMatrixProjection);
  device.loadMatrix(&projMatrix);
  Mat4 mvpMatrix;
  device.getModelViewProjectionMatrix(&mvpMatrix);
  const float* modelView = mvMatrix.m;
  const float* projection = projMatrix.m;
  const float* mvp = mvpMatrix.m;
  // A point through the product equals the point through modelview, then projection (clip = P * MV * p).
  const float point[4] = {1, 2, 3, 1};
  float eye[4];
  float clip[4];
  float direct[4];
  // Each loop computes row r of a column-major matrix-vector product. w is taken as 1 for the
  // point, which is why modelView[12 + r] carries no factor.
  for (int r = 0; r < 4; ++r) {
    eye[r] = modelView[r] * point[0] + modelView[4 + r] * point[1] + modelView[8 + r] * point[2] +
             modelView[12 + r];
  }
  for (int r = 0; r < 4; ++r) {
    clip[r] = projection[r] * eye[0] + projection[4 + r] * eye[1] + projection[8 + r] * eye[2] +
              projection[12 + r] * eye[3];
    // The same product applied with the device's combined matrix must match the two-step result in
    // every row.
    direct[r] = mvp[r] * point[0] + mvp[4 + r] * point[1] + mvp[8 + r] * point[2] + mvp[12 + r];
  }
  for (int r = 0; r < 4; ++r) {
    EXPECT_FLOAT_EQ(direct[r], clip[r]) << r;
  }
}

TEST_F(DeviceTest, BlendOneZeroDisablesBlending) {
  // The pair one/zero leaves the framebuffer unchanged, so the device turns blending off rather
  // than setting the function.
  device.setBlendFunc(kBlendOne, kBlendZero);
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0], call("glDisable", GL_BLEND));
  fake.clearCalls();
  // Any other pair turns blending on first and then sets the factors, giving exactly two calls.
  device.setBlendFunc(kBlendZero, kBlendOne);
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0], call("glEnable", GL_BLEND));
  EXPECT_EQ(fake.calls[1], call("glBlendFunc", GL_ZERO, GL_ONE));
}

TEST_F(DeviceTest, CodeTablesTranslateEveryCode) {
  // Blend codes start at 1, so code c maps to blend[c - 1], which is the GL factor for that code.
  const GLenum blend[] = {GL_ZERO,      GL_ONE,
                          GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                          GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                          GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                          GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR};
  // The last call is checked because an enable of blending may precede glBlendFunc in the log.
  for (int code = 1; code <= 10; ++code) {
    fake.clearCalls();
    device.setBlendFunc(code, kBlendSrcAlpha);
    EXPECT_EQ(fake.calls.back(), call("glBlendFunc", blend[code - 1], GL_SRC_ALPHA)) << code;
  }
  const GLenum compare[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                            GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  // Comparison codes 1 to 8 map to the same GL functions for both depth and stencil. Each code
  // differs from the last, so the cache passes both calls.
  for (int code = 1; code <= 8; ++code) {
    fake.clearCalls();
    device.setDepthFunc(code);
    device.setStencilFunc(code, 128, 255);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0], call("glDepthFunc", compare[code - 1]));
    EXPECT_EQ(fake.calls[1], call("glStencilFunc", compare[code - 1], 128, 255));
  }
  const GLenum ops[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                        GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  for (int code = 1; code <= 8; ++code) {
    fake.clearCalls();
    // Stencil op codes start at 1 like the other tables. A failure also prints the stored error
    // code to show why a call was missing.
    device.setStencilOp(code, kStencilKeep, code);
    ASSERT_EQ(fake.calls.size(), 1u) << code << " error " << device.getErrorCode();
    EXPECT_EQ(fake.calls.back(), call("glStencilOp", ops[code - 1], GL_KEEP, ops[code - 1]));
  }
  const GLenum modes[] = {GL_POINT, GL_LINE, GL_FILL};
  // Polygon modes are the one table here that starts at 0. Code c maps to modes[c], applied to
  // both faces.
  for (int code = 0; code <= 2; ++code) {
    fake.clearCalls();
    device.setPolygonMode(code);
    EXPECT_EQ(fake.calls.back(), call("glPolygonMode", GL_FRONT_AND_BACK, modes[code]));
  }
}

TEST_F(DeviceTest, CodesOutsideTheTablesAreRefused) {
  struct Case {
    const char* what;
    void (*run)(RenderOpenGL&);
  };
  // Each case breaks exactly one argument: the blend case with code 11 keeps a valid source, and
  // the stencil op case with code 0 fails only in its middle argument. Every argument is therefore
  // range-checked on its own.
  const Case cases[] = {
      {"blend 0", [](RenderOpenGL& d) { d.setBlendFunc(0, 1); }},
      {"blend 11", [](RenderOpenGL& d) { d.setBlendFunc(5, 11); }},
      {"depth 0", [](RenderOpenGL& d) { d.setDepthFunc(0); }},
      {"depth 9", [](RenderOpenGL& d) { d.setDepthFunc(9); }},
      {"depth huge", [](RenderOpenGL& d) { d.setDepthFunc(1 << 30); }},
      {"alpha -3", [](RenderOpenGL& d) { d.setAlphaFunc(-3, 0.5f); }},
      {"stencil func 9", [](RenderOpenGL& d) { d.setStencilFunc(9, 0, 255); }},
      {"stencil op 0", [](RenderOpenGL& d) { d.setStencilOp(1, 0, 1); }},
      {"stencil face op 9", [](RenderOpenGL& d) { d.setStencilOpFace(1, 9, 1, 1); }},
      {"polygon mode 3", [](RenderOpenGL& d) { d.setPolygonMode(3); }},
      {"texture type 3", [](RenderOpenGL& d) { d.bindTexture(3, 1); }},
      {"wrap 3", [](RenderOpenGL& d) { d.setTextureWrap(0, 3); }},
      {"filter 4", [](RenderOpenGL& d) { d.setTextureFilter(0, 4, true); }},
      {"texture unit -1", [](RenderOpenGL& d) { d.selectTextureUnit(-1, 0); }},
      {"read format 40",
       [](RenderOpenGL& d) {
         // The buffer is large enough for one pixel of any format, so a refusal cannot be blamed
         // on a short buffer.
         char pixel[16];
         d.readPixels(pixel, 0, 0, 1, 1, 40);
       }},
      {"cube face 6",
       [](RenderOpenGL& d) {
         ImageInfo info{1, 1, 0, kPixelFormatRGBA, kTextureTypeCube, 99};
         const unsigned char pixel[4] = {};
         // Cube faces run 0 to 5, so face 6 is outside the table.
         d.uploadTexImage(&info, 0, pixel, 6);
       }},
  };
  for (const Case& c : cases) {
    fake.clearCalls();
    // Resetting the error for each case means every InvalidParam check reflects only the case just
    // run.
    device.setError(kRenderErrorNone);
    c.run(device);
    EXPECT_TRUE(fake.calls.empty()) << c.what << "\n" << fake.dump();
    EXPECT_EQ(device.getErrorCode(), kRenderErrorInvalidParam) << c.what;
  }
  // The format lookups return 0 instead of storing an error. Indices -1, 29 and 1000 all fall
  // outside their tables.
  EXPECT_EQ(device.getInternalFormat(-1), 0u);
  EXPECT_EQ(device.getInternalFormat(29), 0u);
  EXPECT_EQ(device.getExternalFormat(1000), 0u);
}

TEST_F(DeviceTest, AlphaTestOffForAlwaysAndReferenceClamped) {
  // The Always comparison passes every fragment, so alpha testing is turned off instead of being
  // configured.
  device.setAlphaFunc(kCompareAlways, 0.3f);
  EXPECT_EQ(fake.calls, std::vector<std::string>{call("glDisable", GL_ALPHA_TEST)});
  fake.clearCalls();
  // The reference is clamped to [0, 1]: 1.5 becomes 1 and -2 becomes 0. NaN also yields 0.
  device.setAlphaFunc(kCompareGreater, 1.5f);
  EXPECT_EQ(fake.calls.back(), call("glAlphaFunc", GL_GREATER, 1.0f));
  device.setAlphaFunc(kCompareLess, -2.0f);
  EXPECT_EQ(fake.calls.back(), call("glAlphaFunc", GL_LESS, 0.0f));
  device.setAlphaFunc(kCompareLess, std::nanf(""));
  EXPECT_EQ(fake.calls.back(), call("glAlphaFunc", GL_LESS, 0.0f));
}

TEST_F(DeviceTest, CullClearOffsetAndLineWidth) {
  unfiltered();
  // Code 7 is neither front nor none, and it gives back-face culling, as the expected GL_BACK
  // below shows.
  device.setCullMode(kCullFront);
  device.setCullMode(7);
  device.setCullMode(kCullNone);
  device.clear(kClearColor | kClearStencil);
  // Zero factor and units turn off both the fill and the line offset. A nonzero request enables
  // only the kind asked for and then sets the offset.
  device.setPolygonOffset(0, 0, 1);
  device.setPolygonOffset(1, 2, kOffsetLine);
  // The width is given in thousandths, so 1500 becomes 1.5 at GL.
  device.setLineWidth(1500);
  const std::vector<std::string> expected = {
      call("glEnable", GL_CULL_FACE),
      call("glCullFace", GL_FRONT),
      call("glEnable", GL_CULL_FACE),
      call("glCullFace", GL_BACK),
      call("glDisable", GL_CULL_FACE),
      call("glClear", GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT),
      call("glDisable", GL_POLYGON_OFFSET_FILL),
      call("glDisable", GL_POLYGON_OFFSET_LINE),
      call("glEnable", GL_POLYGON_OFFSET_LINE),
      call("glPolygonOffset", 1.0f, 2.0f),
      call("glLineWidth", 1.5f),
  };
  EXPECT_EQ(fake.calls, expected);
}

TEST_F(DeviceTest, TwoSidedStencilSelectsTheFace) {
  // One face alone enables two-sided stencil and selects that face before setting its ops.
  // kStencilFaceBoth disables two-sided stencil and sets the plain ops.
  device.setStencilOpFace(kStencilFaceBack, kStencilKeep, kStencilIncrWrap, kStencilKeep);
  device.setStencilOpFace(kStencilFaceBoth, kStencilKeep, kStencilKeep, kStencilKeep);
  const std::vector<std::string> expected = {
      call("glEnable", GL_STENCIL_TEST_TWO_SIDE_EXT),      call("glActiveStencilFaceEXT", GL_BACK),
      call("glStencilOp", GL_KEEP, GL_INCR_WRAP, GL_KEEP), call("glDisable", GL_STENCIL_TEST_TWO_SIDE_EXT),
      call("glStencilOp", GL_KEEP, GL_KEEP, GL_KEEP),
  };
  EXPECT_EQ(fake.calls, expected);
  EXPECT_TRUE(device.hasStencilFeature(kStencilFeatureWrap));
  EXPECT_TRUE(device.hasStencilFeature(kStencilFeatureTwoSided));
  // The value 2 is not among the features this device reports, so the query answers false.
  EXPECT_FALSE(device.hasStencilFeature(2));
}

TEST_F(DeviceTest, TextureFilterAndWrapTables) {
  struct Case {
    int quality;
    bool mipmapped;
    GLint min;
    GLint mag;
  };
  // Qualities 0 and 1 both give nearest filtering. Quality 2 gives linear, with mipmaps when
  // available. Quality 3 gives plain linear even for a mipmapped texture.
  const Case cases[] = {
      {0, true, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
      {1, true, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
      {1, false, GL_NEAREST, GL_NEAREST},
      {2, true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
      {2, false, GL_LINEAR, GL_LINEAR},
      {3, true, GL_LINEAR, GL_LINEAR},
  };
  for (const Case& c : cases) {
    fake.clearCalls();
    // Each quality is applied to the cube-map target, and min and mag are set in that order.
    device.setTextureFilter(kTextureTypeCube, c.quality, c.mipmapped);
    const std::vector<std::string> expected = {
        call("glTexParameteri", GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, c.min),
        call("glTexParameteri", GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, c.mag)};
    EXPECT_EQ(fake.calls, expected) << c.quality << " " << c.mipmapped;
  }
  const GLint wraps[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE};
  for (int wrap = 0; wrap < 3; ++wrap) {
    fake.clearCalls();
    // The wrap code applies to every axis of a 3D texture; S and R are checked as the two ends.
    device.setTextureWrap(kTextureType3D, wrap);
    EXPECT_EQ(fake.count(call("glTexParameteri", GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, wraps[wrap])), 1);
    EXPECT_EQ(fake.count(call("glTexParameteri", GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, wraps[wrap])), 1);
  }
}

TEST_F(DeviceTest, PixelFormatTables) {
  EXPECT_EQ(device.getInternalFormat(kPixelFormatRGB), static_cast<unsigned>(GL_RGB));
  EXPECT_EQ(device.getInternalFormat(kPixelFormatDXT5),
            static_cast<unsigned>(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
  EXPECT_EQ(device.getInternalFormat(kPixelFormatDepth24), static_cast<unsigned>(GL_DEPTH_COMPONENT24));
  // Index 17 has no internal format, so the lookup gives 0.
  EXPECT_EQ(device.getInternalFormat(17), 0u);
  EXPECT_EQ(device.getExternalFormat(kPixelFormatDepth24), static_cast<unsigned>(GL_DEPTH_COMPONENT));
  // Compressed formats report an uncompressed external format, RGBA in the DXT1 case.
  EXPECT_EQ(device.getExternalFormat(kPixelFormatDXT1), static_cast<unsigned>(GL_RGBA));
  EXPECT_EQ(device.getExternalFormat(kPixelFormatL8A8), static_cast<unsigned>(GL_LUMINANCE_ALPHA));
  EXPECT_EQ(device.getExternalFormat(kPixelFormatI16F), static_cast<unsigned>(GL_LUMINANCE));
  EXPECT_EQ(device.getExternalFormat(kPixelFormatNone), 0u);
}

TEST_F(DeviceTest, CubeFaceThreeIsNegativeY) {
  ImageInfo info{2, 2, 0, kPixelFormatRGBA, kTextureTypeCube, 99};
  unsigned char pixels[16] = {};
  // Cube faces follow GL's order +X, -X, +Y, -Y, +Z, -Z, so face 3 is negative Y. The second
  // argument, 1, reaches GL as the mip level.
  device.uploadTexImage(&info, 1, pixels, 3);
  // Unpack alignment 1 lets rows of any width be read without padding.
  EXPECT_EQ(fake.count(call("glPixelStorei", GL_UNPACK_ALIGNMENT, 1)), 1);
  EXPECT_EQ(fake.calls.back(), call("glTexImage2D", GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 1, GL_RGBA, 2, 2, 0,
                                    GL_RGBA, GL_UNSIGNED_BYTE, static_cast<const void*>(pixels)));
}

TEST_F(DeviceTest, ReadBacksPackRowsTightly) {
  unsigned char rgb[3 * 3 * 3];
  // Pack alignment 1 keeps each 3-pixel RGB row at 9 bytes. GL's default of 4 would pad it to 12
  // and overrun the 27-byte buffer.
  device.readPixels(rgb, 0, 0, 3, 3, kPixelFormatRGB);
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0], call("glPixelStorei", GL_PACK_ALIGNMENT, 1));
  float depth[4];
  // Depth formats are read back as floats, one per pixel.
  device.readPixels(depth, 0, 0, 2, 2, kPixelFormatDepth24);
  EXPECT_EQ(fake.calls.back(),
            call("glReadPixels", 0, 0, 2, 2, GL_DEPTH_COMPONENT, GL_FLOAT, static_cast<void*>(depth)));
  fake.clearCalls();
  device.getTexImage(kTextureType2D, kPixelFormatRGB, rgb);
  EXPECT_EQ(fake.calls.front(), call("glPixelStorei", GL_PACK_ALIGNMENT, 1));
}

TEST_F(DeviceTest, StencilReadsAndOverlaysRefuseBadArguments) {
  uint8_t stencil[4] = {7, 7, 7, 7};
  // The stencil read sets pack alignment 1 and reads one unsigned byte per pixel from the region
  // given.
  ASSERT_TRUE(device.readStencil(stencil, 1, 2, 2, 2));
  EXPECT_EQ(fake.calls.front(), call("glPixelStorei", GL_PACK_ALIGNMENT, 1));
  EXPECT_EQ(fake.calls.back(), call("glReadPixels", 1, 2, 2, 2, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE,
                                    static_cast<void*>(stencil)));

  // A null buffer or an empty region reaches neither GL nor the buffer, and stores error 1.
  fake.clearCalls();
  const uint8_t rgb[3] = {1, 2, 3};
  EXPECT_FALSE(device.readStencil(nullptr, 0, 0, 2, 2));
  EXPECT_FALSE(device.readStencil(stencil, 0, 0, 0, 2));
  // A null buffer and a negative height are both refused before any GL call.
  device.drawPixelsOverFrame(nullptr, 1, 1);
  device.drawPixelsOverFrame(rgb, 1, -1);
  EXPECT_TRUE(fake.calls.empty()) << fake.dump();
  EXPECT_EQ(device.getErrorCode(), kRenderErrorInvalidParam);

  // Every attribute push is matched by a pop before the call returns.
  device.drawPixelsOverFrame(rgb, 1, 1);
  EXPECT_EQ(fake.count("glPushAttrib"), 1) << fake.dump();
  EXPECT_EQ(fake.count("glPopAttrib"), 1);
  EXPECT_TRUE(fake.has(call("glDrawPixels", 1, 1, GL_RGB, GL_UNSIGNED_BYTE, static_cast<const void*>(rgb))));

  // No context, no stencil bits: nothing is read.
  RenderOpenGL bare;
  fake.clearCalls();
  EXPECT_FALSE(bare.readStencil(stencil, 0, 0, 2, 2));
  EXPECT_EQ(fake.count("glReadPixels"), 0);
  EXPECT_EQ(stencil[0], 7);
}

TEST_F(DeviceTest, VertexBufferArraysFollowTheFlags) {
  VertexBufferHandle* handle = device.createVertexBuffer();
  ASSERT_NE(handle, nullptr);
  fake.clearCalls();

  // The fixed-function texture-coordinate pointer is set at once. The generic attributes wait for
  // flushDeferredState, or for a draw that reads them.
  ASSERT_TRUE(device.bindVertexBuffer(handle, kVertexArrayTexCoord | kVertexArraySpareTexCoord));
  EXPECT_EQ(fake.count("glVertexAttribPointerARB"), 0)
      << "generic attributes wait for a draw that reads them";
  device.flushDeferredState();
  EXPECT_EQ(fake.count("glTexCoordPointer"), 1);
  // The layout in floats starting at offset 0 is: position (3 floats at 0), texture coordinates (2
  // at 12), further attributes at 20, 28, 40 and 52, and a 4-byte colour at 64. Together these
  // make the 68-byte stride.
  EXPECT_TRUE(fake.has(call("glTexCoordPointer", 2, GL_FLOAT, 68, 12)));
  EXPECT_TRUE(fake.has(call("glVertexAttribPointerARB", 8, 2, GL_FLOAT, GL_FALSE, 68, 12)))
      << "generic attributes are bound beside the fixed-function arrays";
  // Five generic attributes, indices 8 to 12, are enabled, one per attribute field.
  EXPECT_EQ(fake.count("glEnableVertexAttribArrayARB"), 5);

  fake.clearCalls();
  // PositionAsTexCoord points the texture coordinates at the 3-float position at offset 0, in
  // place of the 2-float field at 12.
  device.bindVertexBuffer(handle, kVertexArrayPositionAsTexCoord | kVertexArrayTexCoord);
  device.flushDeferredState();
  EXPECT_EQ(fake.count("glTexCoordPointer"), 1);
  EXPECT_TRUE(fake.has(call("glTexCoordPointer", 3, GL_FLOAT, 68, 0)));

  fake.clearCalls();
  // Position4 marks a packed buffer of 4-float positions with no stride. It is set after the
  // regular position pointer, which makes it win.
  device.bindVertexBuffer(handle, kVertexArrayPosition | kVertexArrayPosition4 | kVertexArrayColor);
  device.flushDeferredState();
  ASSERT_EQ(fake.count("glVertexPointer"), 2);
  int last = -1;
  for (int i = 0; i < static_cast<int>(fake.calls.size()); ++i) {
    if (fake.calls[i].rfind("glVertexPointer", 0) == 0) {
      last = i;
    }
  }
  EXPECT_EQ(fake.calls[last], call("glVertexPointer", 4, GL_FLOAT, 0, 0)) << "the packed pointer wins";
  EXPECT_EQ(fake.count("glVertexAttribPointerARB"), 0) << "packed buffers have no attribute fields";
  // A packed buffer has no attribute fields, so the five generic arrays are turned off and no
  // attribute pointers are set.
  EXPECT_EQ(fake.count("glDisableVertexAttribArrayARB"), 5);
  EXPECT_TRUE(fake.has(call("glColorPointer", 4, GL_UNSIGNED_BYTE, 68, 64)));

  EXPECT_FALSE(device.bindVertexBuffer(nullptr, kVertexArrayPosition));
  fake.clearCalls();
  // A null buffer still turns off the texture-coordinate array before reporting failure, so stale
  // pointers cannot be read.
  EXPECT_FALSE(device.setTexCoordPointer(nullptr, kVertexArrayTexCoord));
  EXPECT_EQ(fake.calls, std::vector<std::string>{call("glDisableClientState", GL_TEXTURE_COORD_ARRAY)});

  // Freeing sets the caller's handle to null, so the second free is given a null handle.
  device.freeVertexBuffer(&handle);
  EXPECT_EQ(handle, nullptr);
  device.freeVertexBuffer(&handle);
}

TEST_F(DeviceTest, GenericAttributesAreEnabledOnceAndPointAtTheFields) {
  VertexBufferHandle* handle = device.createVertexBuffer();
  fake.clearCalls();
  // Both binds go through the same enabled arrays, so the five enables are sent once in all. The
  // second bind only moves attribute 8.
  device.setVertexAttribPointers(handle, 0);
  device.flushDeferredState();
  device.setVertexAttribPointers(handle, kVertexArrayPositionAsTexCoord);
  device.flushDeferredState();
  EXPECT_EQ(fake.count("glEnableVertexAttribArrayARB"), 5) << fake.dump();
  EXPECT_TRUE(fake.has(call("glVertexAttribPointerARB", 8, 2, GL_FLOAT, GL_FALSE, 68, 12)));
  EXPECT_TRUE(fake.has(call("glVertexAttribPointerARB", 8, 3, GL_FLOAT, GL_FALSE, 68, 0)));
  EXPECT_TRUE(fake.has(call("glVertexAttribPointerARB", 9, 2, GL_FLOAT, GL_FALSE, 68, 20)));
  EXPECT_TRUE(fake.has(call("glVertexAttribPointerARB", 10, 3, GL_FLOAT, GL_FALSE, 68, 28)));
  EXPECT_TRUE(fake.has(call("glVertexAttribPointerARB", 11, 3, GL_FLOAT, GL_FALSE, 68, 40)));
  EXPECT_TRUE(fake.has(call("glVertexAttribPointerARB", 12, 3, GL_FLOAT, GL_FALSE, 68, 52)));
  device.disableVertexAttribArrays();
  device.flushDeferredState();
  // A repeated disable, and a bind of null, find the arrays already off, so the five disables are
  // counted once.
  device.disableVertexAttribArrays();
  device.setVertexAttribPointers(nullptr, 0);
  device.flushDeferredState();
  EXPECT_EQ(fake.count("glDisableVertexAttribArrayARB"), 5);

  // Without filtering every call reaches GL at once, the pointers reading from the handle's buffer
  // even when another one is bound.
  unfiltered();
  // Unfiltered, the pointers are set at once. The handle's buffer is bound for them, and the
  // device's own binding, 0 here, is restored after.
  device.setVertexAttribPointers(handle, 0);
  EXPECT_EQ(fake.count("glEnableVertexAttribArrayARB"), 5) << fake.dump();
  EXPECT_EQ(fake.count("glVertexAttribPointerARB"), 5);
  EXPECT_TRUE(fake.has(call("glBindBufferARB", GL_ARRAY_BUFFER_ARB, handle->bufferId))) << fake.dump();
  EXPECT_EQ(fake.calls.back(), call("glBindBufferARB", GL_ARRAY_BUFFER_ARB, 0))
      << "the device's own binding comes back";
  device.freeVertexBuffer(&handle);
}

TEST_F(DeviceTest, ABufferNameGivenAgainAfterADeleteIsBoundAgain) {
  // GL drops the bindings of a deleted buffer; a new buffer with the same name is not bound yet.
  VertexBufferHandle* first = device.createVertexBuffer();
  const unsigned name = first->bufferId;
  device.bindVertexBuffer(first, kVertexArrayPosition | kVertexArrayTexCoord);
  device.setVertexAttribPointers(first, 0);
  device.freeVertexBuffer(&first);
  // The fake is told to hand out the freed name again, so the new buffer has the name the cache
  // last saw bound.
  fake.nextName = name;
  VertexBufferHandle* second = device.createVertexBuffer();
  ASSERT_EQ(second->bufferId, name);
  fake.clearCalls();
  // Although the name matches the cached binding, GL has dropped that binding with the delete. So
  // the buffer is bound once more and all five attribute pointers are reset.
  device.bindVertexBuffer(second, kVertexArrayPosition | kVertexArrayTexCoord);
  device.flushDeferredState();
  EXPECT_EQ(fake.count(call("glBindBufferARB", GL_ARRAY_BUFFER_ARB, name)), 1) << fake.dump();
  EXPECT_EQ(fake.count("glVertexAttribPointerARB"), 5) << "the attribute pointers are set again";
  device.freeVertexBuffer(&second);
}

TEST_F(DeviceTest, UnbindClearsClientArraysOnEveryUsedUnit) {
  unfiltered();
  // Selecting units 0 to 3 marks each as used. The final selection of unit 1 shows the unbind
  // visits used units, not only the current one.
  for (int unit = 0; unit < 4; ++unit) {
    device.selectTextureUnit(unit, 0);
  }
  device.selectTextureUnit(1, 0);
  fake.clearCalls();
  device.unbindVertexBuffer();
  for (int unit = 0; unit < 4; ++unit) {
    EXPECT_TRUE(fake.has(call("glClientActiveTextureARB", GL_TEXTURE0_ARB + unit))) << unit;
  }
  EXPECT_EQ(fake.count(call("glDisableClientState", GL_VERTEX_ARRAY)), 4);
  EXPECT_EQ(fake.count(call("glDisableClientState", GL_COLOR_ARRAY)), 4);
  // After the unbind, the device reports unit 3, the highest used unit.
  EXPECT_EQ(device.currentTextureUnit(), 3);

  // Arrays bound before any unit was selected are cleared as well.
  device.resetTextureUnits();
  fake.clearCalls();
  device.unbindVertexBuffer();
  EXPECT_EQ(fake.count(call("glDisableClientState", GL_VERTEX_ARRAY)), 1);
}

TEST_F(DeviceTest, UnbindingBetweenSurfacesCostsNothingUntilADrawOrFlushNeedsIt) {
  // The back end binds, draws and unbinds every surface: turning the arrays off and releasing the
  // buffer wait for a draw that does not use them (or a full flush), so a run of surfaces binds
  // only each buffer and its pointers.
  VertexBufferHandle* a = device.createVertexBuffer();
  VertexBufferHandle* b = device.createVertexBuffer();
  const int full = kVertexArrayPosition | kVertexArrayTexCoord | kVertexArrayColor;
  const unsigned indices[3] = {0, 1, 2};
  // Each draw clears the log first, so every expectation covers one bind, draw and unbind.
  const auto drawn = [&](VertexBufferHandle* h, int flags) {
    fake.clearCalls();
    ASSERT_TRUE(device.bindVertexBuffer(h, flags));
    device.drawTriangles(indices, 3);
    device.unbindVertexBuffer();
  };
  device.selectTextureUnit(0, 0);  // as the back end's passes start
  drawn(a, full);
  drawn(b, full);
  // b's bind replaces a's deferred release, so the log shows only b's buffer. The arrays are the
  // same for both, so no client state changes.
  EXPECT_EQ(fake.count("glBindBufferARB"), 1) << fake.dump();
  EXPECT_TRUE(fake.has(call("glBindBufferARB", GL_ARRAY_BUFFER_ARB, b->bufferId)));
  EXPECT_EQ(fake.count("glEnableClientState"), 0) << fake.dump();
  EXPECT_EQ(fake.count("glDisableClientState"), 0) << fake.dump();
  EXPECT_EQ(fake.count("glDrawElements"), 1);

  struct Case {
    const char* what;
    int flags;
    bool colourOff;
    bool texCoordOff;
  };
  const Case cases[] = {
      {"a packed volume reads positions only", kVertexArrayPosition4, true, true},
      {"a surface without colours", kVertexArrayPosition | kVertexArrayTexCoord, true, false},
      {"a surface with everything again", full, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drawn(a, full);
    // Arrays that b's flags do not use must be off before the draw reads them. The vertex array
    // stays on in every case.
    drawn(b, c.flags);
    int draw = -1;
    for (int i = 0; i < static_cast<int>(fake.calls.size()); ++i) {
      if (fake.calls[i].rfind("glDrawElements", 0) == 0) {
        draw = i;
      }
    }
    ASSERT_GE(draw, 0) << fake.dump();
    const auto offBeforeDraw = [&](GLenum array) {
      for (int i = 0; i < draw; ++i) {
        if (fake.calls[i] == call("glDisableClientState", array)) {
          return true;
        }
      }
      return false;
    };
    EXPECT_EQ(offBeforeDraw(GL_COLOR_ARRAY), c.colourOff) << fake.dump();
    EXPECT_EQ(offBeforeDraw(GL_TEXTURE_COORD_ARRAY), c.texCoordOff) << fake.dump();
    EXPECT_FALSE(offBeforeDraw(GL_VERTEX_ARRAY)) << fake.dump();
  }

  // Texture coordinates turned off on another unit go off there, and the current unit comes back.
  device.selectTextureUnit(1, 0);
  drawn(a, full);
  device.selectTextureUnit(0, 0);
  drawn(b, kVertexArrayPosition4);
  const std::vector<std::string> unitOne = {call("glClientActiveTextureARB", GL_TEXTURE0_ARB + 1),
                                            call("glDisableClientState", GL_TEXTURE_COORD_ARRAY),
                                            call("glClientActiveTextureARB", GL_TEXTURE0_ARB)};
  EXPECT_NE(std::search(fake.calls.begin(), fake.calls.end(), unitOne.begin(), unitOne.end()),
            fake.calls.end())
      << fake.dump();

  // A full flush leaves GL as the calls said: every array off and no buffer bound.
  drawn(a, full);
  fake.clearCalls();
  // A flush applies every pending release: all three arrays go off and the buffer binding returns
  // to 0.
  device.flushDeferredState();
  EXPECT_TRUE(fake.has(call("glDisableClientState", GL_VERTEX_ARRAY))) << fake.dump();
  EXPECT_TRUE(fake.has(call("glDisableClientState", GL_COLOR_ARRAY)));
  EXPECT_TRUE(fake.has(call("glDisableClientState", GL_TEXTURE_COORD_ARRAY)));
  EXPECT_TRUE(fake.has(call("glBindBufferARB", GL_ARRAY_BUFFER_ARB, 0)));
  fake.clearCalls();
  // Nothing is left pending, so a second flush sends no calls.
  device.flushDeferredState();
  EXPECT_TRUE(fake.calls.empty()) << fake.dump();
  device.freeVertexBuffer(&a);
  device.freeVertexBuffer(&b);
}

TEST_F(DeviceTest, ResetTextureUnitsClearsEveryUsedUnit) {
  unfiltered();
  // Selecting unit 2 marks units 0 to 2 as used.
  device.selectTextureUnit(2, 0);
  device.setMatrixMode(kMatrixModelView);
  fake.clearCalls();
  device.resetTextureUnits();
  // Each used unit is activated, its 2D and cube targets are disabled, and its texture matrix is
  // reset. That makes three of each call.
  for (int unit = 0; unit <= 2; ++unit) {
    EXPECT_TRUE(fake.has(call("glActiveTextureARB", GL_TEXTURE0_ARB + unit))) << unit;
  }
  EXPECT_EQ(fake.count(call("glDisable", GL_TEXTURE_2D)), 3);
  EXPECT_EQ(fake.count(call("glDisable", GL_TEXTURE_CUBE_MAP)), 3);
  EXPECT_EQ(fake.count(call("glMatrixMode", GL_TEXTURE)), 3);
  EXPECT_EQ(fake.count("glLoadIdentity"), 3);
  // The reset ends on client unit 0 and sets both the highest and the current unit back to 0.
  EXPECT_EQ(fake.calls.back(), call("glClientActiveTextureARB", GL_TEXTURE0_ARB));
  EXPECT_EQ(device.highestTextureUnit(), 0);
  EXPECT_EQ(device.currentTextureUnit(), 0);
}

TEST_F(DeviceTest, BindTextureEnablesOnlyItsTarget) {
  unfiltered();
  // Any other enabled target would take precedence over 3D in fixed-function texturing, so each is
  // disabled before 3D is enabled and bound.
  device.bindTexture(kTextureType3D, 7);
  const std::vector<std::string> expected = {
      call("glDisable", GL_TEXTURE_2D),
      call("glDisable", GL_TEXTURE_CUBE_MAP),
      call("glEnable", GL_TEXTURE_3D),
      call("glBindTexture", GL_TEXTURE_3D, 7),
  };
  EXPECT_EQ(fake.calls, expected);
}

TEST_F(DeviceTest, DrawTrianglesUses32BitClientIndices) {
  unfiltered();
  const unsigned indices[3] = {0, 1, 2};
  device.drawTriangles(indices, 3);
  // A zero count and a null index array are both dropped, so only the first draw reaches GL.
  device.drawTriangles(indices, 0);
  device.drawTriangles(nullptr, 3);
  EXPECT_EQ(fake.calls, std::vector<std::string>{call("glDrawElements", GL_TRIANGLES, 3, GL_UNSIGNED_INT,
                                                      static_cast<const void*>(indices))});
}

TEST_F(DeviceTest, ObjectsAreMadeInTheMainContextWhateverIsCurrent) {
  unfiltered();
  RenderContextRecord* sub = device.allocSubContext(fakeWindow());
  device.makeCurrent(sub);
  fake.clearCalls();
  // Objects are created in the main context so every context sharing it can use them. The current
  // sub-context is restored afterwards.
  device.createTexture();
  const std::vector<std::string> expected = {
      call("makeCurrent", fakeWindow(), mainContext()),
      call("glGenTextures", 1),
      call("makeCurrent", fakeWindow(), sub->glContext),
  };
  EXPECT_EQ(fake.calls, expected);
  device.freeSubContext(sub);
}

TEST_F(DeviceTest, FirstSwapTurnsOffTheSwapIntervalOnce) {
  // The first swap turns the swap interval off once. Each swap still swaps the window.
  device.swapBuffers();
  device.swapBuffers();
  EXPECT_EQ(fake.count(call("setSwapInterval", 0)), 1) << fake.dump();
  EXPECT_EQ(fake.count("swapWindow"), 2);
}

TEST(DeviceFormat, ColorDepthDecidesTheRequestedFramebuffer) {
  FakeGL fake;
  fake.extensions = kFakeExtensions;
  // Without a current context to describe, the device keeps what it asked for.
  void* (*create)(void*, void*) = [](void*, void*) -> void* {
    return reinterpret_cast<void*>(uintptr_t{0x77});
  };
  qgl::ctx.createContext = create;
  qgl::ctx.queryAttributes = [](PlatformGLAttributes*) { return false; };
  struct Case {
    int colorBits;
    int color;
    int alpha;
  };
  // 16-bit colour requests 5 bits per channel and 2 of alpha; 24 and 32 both request 8 and 8.
  // Depth 24 and stencil 8 are requested in every case.
  for (const Case& c : {Case{16, 5, 2}, Case{32, 8, 8}, Case{24, 8, 8}}) {
    RenderOpenGL device;
    device.createContext(fakeWindow(), nullptr, c.colorBits);
    const PlatformGLAttributes& format = device.pixelFormat();
    EXPECT_EQ(format.redBits, c.color);
    EXPECT_EQ(format.greenBits, c.color);
    EXPECT_EQ(format.blueBits, c.color);
    EXPECT_EQ(format.alphaBits, c.alpha);
    EXPECT_EQ(format.depthBits, 24);
    EXPECT_EQ(format.stencilBits, 8);
  }
}

TEST(DeviceFormat, SingleBufferedSwapOnlyFlushes) {
  FakeGL fake;
  fake.extensions = kFakeExtensions;
  // With double buffering off in the fake, a swap only flushes GL.
  fake.doubleBuffer = false;
  RenderOpenGL device;
  device.createContext(fakeWindow(), nullptr, 32);
  fake.clearCalls();
  device.swapBuffers();
  EXPECT_EQ(fake.calls, std::vector<std::string>{call("glFlush")});
}

TEST(DeviceFormat, NoMainContextReportsAndFailsInit) {
  FakeGL fake;
  CaptureCmdSystem console;
  fake.extensions = kFakeExtensions;
  fake.failContextCreation = true;
  RenderOpenGL device;
  // No main context can be made, so init fails, logs the failure to the console, and reports the
  // version name "OpenGL 1.0".
  EXPECT_FALSE(device.init(fakeWindow(), nullptr, 0));
  EXPECT_EQ(device.contextCount(), 0);
  EXPECT_EQ(console.output, "ERROR: OpenGL Init: SetPixelFormat in RenderOpenGL::allocSubContext failed\n");
  EXPECT_STREQ(device.getVersionName(), "OpenGL 1.0");
}

TEST(DeviceFormat, RemadeContextWithoutAFramebufferForgetsTheOldFlags) {
  FakeGL fake;
  fake.extensions = kFakeExtensions;
  RenderOpenGL device;
  device.createContext(fakeWindow(), nullptr, 32);
  ASSERT_EQ(qgl::ARB_vertex_program, 1);
  fake.failContextCreation = true;
  // Re-creating the context fails, which drops the record and clears the extension flag set by the
  // first creation, so the device is no longer ready.
  device.createContext(fakeWindow(), nullptr, 32);
  EXPECT_EQ(device.contextCount(), 0);
  EXPECT_EQ(qgl::ARB_vertex_program, 0);
  EXPECT_FALSE(device.isReady());
}

TEST(DeviceFormat, SeparateStencilPathWithoutTwoSidedStencil) {
  FakeGL fake;
  // This list offers the separate-stencil extension but neither EXT two-side nor stencil wrap.
  fake.extensions = "GL_ATI_separate_stencil GL_ARB_vertex_program GL_ARB_fragment_program";
  RenderOpenGL device;
  device.createContext(fakeWindow(), nullptr, 32);
  fake.recordExtensions();
  fake.clearCalls();
  device.setStencilOpFace(kStencilFaceFront, kStencilKeep, kStencilDecr, kStencilKeep);
  device.setStencilOpFace(kStencilFaceBack, kStencilKeep, kStencilIncr, kStencilKeep);
  // Single faces go through glStencilOpSeparateATI, and both faces through plain glStencilOp.
  // Two-sided stencil is reported, wrap is not.
  device.setStencilOpFace(kStencilFaceBoth, kStencilZero, kStencilKeep, kStencilKeep);
  const std::vector<std::string> expected = {
      call("glStencilOpSeparateATI", GL_FRONT, GL_KEEP, GL_DECR, GL_KEEP),
      call("glStencilOpSeparateATI", GL_BACK, GL_KEEP, GL_INCR, GL_KEEP),
      call("glStencilOp", GL_ZERO, GL_KEEP, GL_KEEP),
  };
  EXPECT_EQ(fake.calls, expected);
  EXPECT_TRUE(device.hasStencilFeature(kStencilFeatureTwoSided));
  EXPECT_FALSE(device.hasStencilFeature(kStencilFeatureWrap));
}

TEST(DeviceFormat, InitFailsWithoutProgramExtensions) {
  FakeGL fake;
  // The fragment program extension is missing, so init fails and removes the context it made.
  fake.extensions = "GL_ARB_multitexture GL_ARB_vertex_program";
  RenderOpenGL device;
  EXPECT_FALSE(device.init(fakeWindow(), nullptr, 0));
  EXPECT_EQ(device.contextCount(), 0) << "a failed init undoes its contexts";
  EXPECT_STREQ(device.getVersionName(), "OpenGL20");
}

// Just enough of the common manager for the device's start-up: the window and the error box.
class WindowOnlyCommon : public NullCommon {
 public:
  // The constructor installs this object as the global common system, and the destructor removes
  // it, so it is only valid inside the test's scope.
  WindowOnlyCommon() { g_commonSystem = this; }
  ~WindowOnlyCommon() override { g_commonSystem = nullptr; }
  void errorBox(const char* text, const char* caption) override {
    // Error boxes are collected as "caption: text" rather than shown.
    boxes += std::string(caption) + ": " + text;
  }
  int assertBox(const char*, const char*) override { return -1; }
  void* windowHandle() override { return fakeWindow(); }
  std::string boxes;
};

TEST(DeviceManager, StartsThroughTheManagerFactory) {
  FakeGL fake;
  fake.extensions = kFakeExtensions;
  CaptureCmdSystem console;
  WindowOnlyCommon common;
  // The factory table entry for the render device creates it and sets g_renderInterface; destroy
  // releases both the device and its context.
  const ManagerFactory& factory = g_managerFactories[kManagerRenderDevice];
  ASSERT_NE(factory.create, nullptr);
  ASSERT_TRUE(factory.create());
  ASSERT_NE(g_renderInterface, nullptr);
  EXPECT_TRUE(g_renderInterface->isReady());
  EXPECT_NE(console.output.find("GLDriver = OpenGL20\n"), std::string::npos) << console.output;
  EXPECT_EQ(console.fatalCount, 0);
  factory.destroy();
  EXPECT_EQ(g_renderInterface, nullptr);
  EXPECT_EQ(fake.currentContext, nullptr) << "destroying the device releases its context";
}

TEST(DeviceManager, MissingProgramsAreFatalWithTheDriverText) {
  FakeGL fake;
  fake.extensions = "GL_ARB_multitexture";
  CaptureCmdSystem console;
  WindowOnlyCommon common;
  // With no program extensions, creation fails and raises one fatal error carrying the driver
  // name.
  EXPECT_FALSE(g_managerFactories[kManagerRenderDevice].create());
  EXPECT_EQ(g_renderInterface, nullptr);
  EXPECT_EQ(console.fatalCount, 1);
  EXPECT_EQ(console.output,
            "Failed to locate a hardware accelerated configuration\n of OpenGL 1.2.1 or better.\nDriver = "
            "OpenGL20");
}

// Errors are queued for popError, which returns them oldest first.
std::vector<GLenum> g_pendingErrors;
GLenum popError() {
  if (g_pendingErrors.empty()) {
    // An empty queue answers GL_NO_ERROR, which ends checkGLError's loop.
    return GL_NO_ERROR;
  }
  const GLenum error = g_pendingErrors.front();
  g_pendingErrors.erase(g_pendingErrors.begin());
  return error;
}

TEST(DeviceErrors, CheckGLErrorNamesEveryPendingError) {
  FakeGL fake;
  CaptureCmdSystem console;
  qgl::glGetError = popError;
  // Each queued error is printed by name. A code with no name gets "Unknown error".
  g_pendingErrors = {GL_OUT_OF_MEMORY, GL_INVALID_OPERATION, 0x1234};
  checkGLError("draw.cpp", 42);
  EXPECT_EQ(console.output,
            "\n*** OPENGL ERROR in \"draw.cpp\" at line 42 ***\n"
            "glGetError returned GL_OUT_OF_MEMORY.\n"
            "glGetError returned GL_INVALID_OPERATION.\n"
            "glGetError returned Unknown error.\n");
  // An invalid operation first is taken as expected: nothing is printed.
  console.output.clear();
  g_pendingErrors = {GL_INVALID_OPERATION};
  checkGLError("draw.cpp", 43);
  EXPECT_EQ(console.output, "");
}

TEST(DeviceErrors, ErrorCodeNames) {
  // Each code maps to its name. A code with no entry gets "ERRORCODE_UNKNOWN".
  EXPECT_STREQ(RenderInterface::errorCodeName(kRenderErrorNone), "ERRORCODE_NONE");
  EXPECT_STREQ(RenderInterface::errorCodeName(kRenderErrorInvalidCall), "ERRORCODE_INVALIDCALL");
  EXPECT_STREQ(RenderInterface::errorCodeName(kRenderErrorCount), "ERRORCODE_NUMERRORS");
  EXPECT_STREQ(RenderInterface::errorCodeName(6), "ERRORCODE_UNKNOWN");
}

}  // namespace
