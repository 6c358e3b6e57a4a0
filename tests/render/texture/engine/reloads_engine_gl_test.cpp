// The engine with the staged sample content, headless and in process: map loads with
// "reloadDecls", "reloadSounds", "reloadImages" and "reloadModels" between them free what they
// replace. The framebuffers and depth buffers the driver holds are counted where the render code
// makes and deletes them (the device's GL entry points): a framebuffer forgotten rather than deleted
// also keeps its textures' storage alive, a megabyte a cycle at this window size. After
// "reloadImages" the render targets draw into the textures their images hold now.
#include <gtest/gtest.h>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/rendersystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/texmanager.h"
#include "render/backend/framebufferopengl.h"
#include "render/device/glextensions.h"
#include "render/scene/rendermanager.h"
#include "tests/support/engineinprocess.h"

namespace {

// Names made minus names deleted since the counter was installed.
int s_framebuffers = 0;
int s_renderbuffers = 0;
PFNGLGENFRAMEBUFFERSEXTPROC s_genFramebuffers = nullptr;
PFNGLDELETEFRAMEBUFFERSEXTPROC s_deleteFramebuffers = nullptr;
PFNGLGENRENDERBUFFERSEXTPROC s_genRenderbuffers = nullptr;
PFNGLDELETERENDERBUFFERSEXTPROC s_deleteRenderbuffers = nullptr;

int madeNames(GLsizei n, const GLuint* names) {
  int made = 0;
  for (GLsizei i = 0; i < n; i++)
    made += names[i] != 0;
  return made;
}
void APIENTRY genFramebuffers(GLsizei n, GLuint* names) {
  s_genFramebuffers(n, names);
  s_framebuffers += madeNames(n, names);
}
void APIENTRY deleteFramebuffers(GLsizei n, const GLuint* names) {
  s_framebuffers -= madeNames(n, names);
  s_deleteFramebuffers(n, names);
}
void APIENTRY genRenderbuffers(GLsizei n, GLuint* names) {
  s_genRenderbuffers(n, names);
  s_renderbuffers += madeNames(n, names);
}
void APIENTRY deleteRenderbuffers(GLsizei n, const GLuint* names) {
  s_renderbuffers -= madeNames(n, names);
  s_deleteRenderbuffers(n, names);
}

// The texture bound to a target's first colour attachment.
GLint attachedTexture(const FrameBufferOpenGL* target) {
  GLint name = 0;
  qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, target->framebuffer());
  qgl::glGetFramebufferAttachmentParameterivEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                                                GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT, &name);
  qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return name;
}

class ReloadsEngineTest : public enginetest::InProcessEngineTest {
 protected:
  void SetUp() override {
    startEngine("");
    if (IsSkipped() || HasFatalFailure())
      return;
    s_genFramebuffers = qgl::glGenFramebuffersEXT;
    s_deleteFramebuffers = qgl::glDeleteFramebuffersEXT;
    s_genRenderbuffers = qgl::glGenRenderbuffersEXT;
    s_deleteRenderbuffers = qgl::glDeleteRenderbuffersEXT;
    ASSERT_TRUE(s_genFramebuffers && s_deleteFramebuffers && s_genRenderbuffers && s_deleteRenderbuffers);
    qgl::glGenFramebuffersEXT = genFramebuffers;
    qgl::glDeleteFramebuffersEXT = deleteFramebuffers;
    qgl::glGenRenderbuffersEXT = genRenderbuffers;
    qgl::glDeleteRenderbuffersEXT = deleteRenderbuffers;
    s_framebuffers = 0;
    s_renderbuffers = 0;
  }
  void TearDown() override {
    if (s_genFramebuffers) {
      qgl::glGenFramebuffersEXT = s_genFramebuffers;
      qgl::glDeleteFramebuffersEXT = s_deleteFramebuffers;
      qgl::glGenRenderbuffersEXT = s_genRenderbuffers;
      qgl::glDeleteRenderbuffersEXT = s_deleteRenderbuffers;
    }
    InProcessEngineTest::TearDown();
  }
  void run(const char* text) {
    g_cmdSystem->executeText(text);
    frames(2);
  }
};

TEST_F(ReloadsEngineTest, MapLoadsAndReloadsKeepTheDriversObjectsFlatAndTheTargetsCurrent) {
  struct Counts {
    int framebuffers, renderbuffers;
  };
  Counts after[3] = {};
  for (Counts& counts : after) {
    run("map demo");
    ASSERT_NE(g_spatialSystem, nullptr) << "the sample map loaded";
    for (const char* reload : {"reloadDecls", "reloadSounds", "reloadImages", "reloadModels"})
      run(reload);
    counts = {s_framebuffers, s_renderbuffers};
  }
  // The first cycle may make what stays (the views' pool of targets); later ones add nothing.
  EXPECT_EQ(after[2].framebuffers, after[1].framebuffers) << "framebuffers left behind each cycle";
  EXPECT_EQ(after[2].renderbuffers, after[1].renderbuffers) << "depth buffers left behind each cycle";

  // "reloadImages" gave the targets' images new textures: the targets draw into those.
  const RenderManager* renderer = static_cast<RenderManager*>(g_renderSystem);
  for (FrameBufferOpenGL* target :
       {renderer->shadowMaskTarget(), renderer->bloomTarget(0), renderer->bloomTarget(1)}) {
    ASSERT_NE(target, nullptr);
    SCOPED_TRACE(target->getColorTargetName(0));
    ASSERT_NE(target->getColorTarget(0), nullptr);
    EXPECT_EQ(attachedTexture(target), target->getColorTarget(0)->textureId);
    EXPECT_EQ(target->checkStatus(false), GL_FRAMEBUFFER_COMPLETE_EXT);
  }
}

}  // namespace
