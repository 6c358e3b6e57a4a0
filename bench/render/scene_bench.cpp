// Scene frame time on llvmpipe (SDL's offscreen driver): 200, 800 or 3,200 model entities (the
// 12-triangle default box, one colour stage each) and 0, 8 or 16 lights (each with a light material
// of its own, as a map's lights have) drawn by RenderManager::renderScene (its clear, the depth fill,
// the surfaces' stages, each light's pass over the surfaces it reaches) plus endFrame, against the
// same two passes over the same vertex buffers issued as raw GL. Both finish the GPU work in each
// iteration. Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and
// compare medians of each pair with the same arguments; BM_SceneFramePaired times both frames in
// each iteration and reports their ratio. BM_StaticBatchFrame draws the same boxes merged into the
// static batch (one surface, its vertices placed and sent to the device every view).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/support/glbench.h"
#include "platform/clock.h"
#include "platform/gl.h"
#include "render/backend/renderbackend.h"
#include "render/device/glextensions.h"
#include "render/device/renderopengl.h"
#include "render/material/material.h"
#include "render/model/basemodel.h"
#include "render/scene/rendermanager.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 192;
constexpr int kEntities = 200;  // at 1x; the benchmarks take 1, 4 and 16 times as many

struct Context {
  RenderOpenGL* device = nullptr;
  RenderManager* manager = nullptr;
  Material* material = nullptr;
  Material* lightMaterial = nullptr;
  BaseModel* box = nullptr;
  RenderView view;
  GLuint programId = 0;
  std::vector<int> entities;
  std::vector<int> lights;
};

// Rows of 20 boxes going away from the camera; lights along the first rows.
void configure(Context* c, int entities, int lights) {
  if (int(c->entities.size()) == entities && int(c->lights.size()) == lights)
    return;
  for (int index : c->entities)
    c->manager->freeEntityDef(index);
  for (int index : c->lights)
    c->manager->freeLightDef(index);
  c->entities.clear();
  c->lights.clear();
  for (int i = 0; i < entities; ++i) {
    RenderEntity e;
    e.model = c->box;
    e.customMaterial = c->material;
    e.origin = Vec3(200.0f + float(i / 20) * 20.0f, float(i % 20) * 20.0f - 190.0f, 0.0f);
    for (float& p : e.shaderParms)
      p = 1.0f;
    c->entities.push_back(c->manager->addEntityDef(&e));
  }
  for (int i = 0; i < lights; ++i) {
    RenderLight l;
    l.shape = 1;
    l.origin = Vec3(250.0f, float(i % 8) * 40.0f - 160.0f, i < 8 ? 64.0f : -64.0f);
    l.radius = Vec3(200, 200, 200);
    l.material = c->lightMaterial;
    c->lights.push_back(c->manager->addLightDef(&l));
  }
  // One frame builds the instances and their buffers before anything is timed.
  c->manager->renderScene(&c->view, 0x1b);
  for (int index : c->lights) {
    const Material* m = c->manager->lightRecord(index)->lightMaterial;
    if (m == nullptr || m->falloffImage == nullptr)
      benchgl::fail("scene_bench", "a light has no light material");
  }
}

Context* context() {
  static Context* shared = [] {
    Context* c = new Context();
    benchgl::openGameTree("scene_bench");
    c->device = benchgl::openDevice("scene_bench", kWidth, kHeight).device;
    c->manager = benchgl::openRenderManager(kWidth, kHeight);
    const int program = g_renderBackEnd.unlitProgram();
    if (program < 0)
      benchgl::fail("scene_bench", "unlit.vp did not load");
    GLint id = 0;
    c->device->shader().bind(program);
    qgl::glGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &id);
    c->programId = static_cast<GLuint>(id);
    c->device->shader().unbindAll();

    const char* body = "{\n{\nred 1\ngreen 0.5\nblue 0\n}\n}\n";
    c->material = new Material();
    c->material->parse(body, static_cast<int>(std::strlen(body)));
    // Without a material a light finds no default one in this tree (and says so every frame).
    const char* light = "lightFalloffImage _white\n{\nmap _white\ncolored\n}\n";
    c->lightMaterial = new Material();
    c->lightMaterial->parse(light, static_cast<int>(std::strlen(light)));
    c->box = new BaseModel();
    c->box->init("box");
    c->box->makeDefault();
    c->view.width = 640;
    c->view.height = 480;
    c->view.fovX = 90.0f;
    c->view.fovY = 73.74f;
    c->view.axis = Mat3(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1));
    return c;
  }();
  return shared;
}

void BM_RenderManagerFrame(benchmark::State& state) {
  Context* c = context();
  configure(c, kEntities * int(state.range(0)), int(state.range(1)));
  // The view clears colour and depth itself (0x1b: lit, ambient, depth pass, clear colour).
  for (auto _ : state) {
    c->manager->renderScene(&c->view, 0x1b);
    c->manager->endFrame();
    qgl::glFinish();
  }
}
BENCHMARK(BM_RenderManagerFrame)
    ->ArgNames({"entities", "lights"})
    ->ArgsProduct({{1, 4, 16}, {0, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same frame as raw GL: clear, the view's matrices, a depth pass and a colour pass over each
// entity's instance buffer, swap.
struct RawFrame {
  std::vector<std::pair<GLuint, const SurfaceGeometry*>> surfaces;
  Mat4 projection;
  Mat4 modelView;

  explicit RawFrame(Context* c) {
    for (int index : c->entities) {
      BaseModel* instance = c->manager->entityRecord(index)->instanceModel;
      for (int s = 0; s < instance->numSurfaces(); ++s) {
        const SurfaceGeometry* g = instance->getSurface(s)->geometry;
        surfaces.push_back({g->vertexBuffer->bufferId, g});
      }
    }
    g_renderBackEnd.setView(&c->view);
    g_renderBackEnd.applyViewMatrices();
    projection = g_renderBackEnd.viewState().projection;
    modelView = g_renderBackEnd.viewState().modelView;
  }

  void draw(Context* c) const {
    const float zero[4] = {0, 0, 0, 0};
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    qgl::glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    qgl::glDepthMask(GL_TRUE);
    qgl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    qgl::glViewport(0, 0, kWidth, kHeight);
    qgl::glMatrixMode(GL_PROJECTION);
    qgl::glLoadMatrixf(projection.m);
    qgl::glMatrixMode(GL_MODELVIEW);
    qgl::glLoadMatrixf(modelView.m);
    qgl::glEnable(GL_DEPTH_TEST);
    qgl::glEnable(GL_VERTEX_PROGRAM_ARB);
    qgl::glBindProgramARB(GL_VERTEX_PROGRAM_ARB, c->programId);
    for (int pass = 0; pass < 2; ++pass) {
      qgl::glColorMask(pass, pass, pass, pass);
      qgl::glDepthFunc(GL_LEQUAL);
      qgl::glProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 16, zero);
      qgl::glProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 17, colour);
      for (const auto& [buffer, g] : surfaces) {
        qgl::glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
        qgl::glEnableClientState(GL_VERTEX_ARRAY);
        qgl::glVertexPointer(3, GL_FLOAT, 68, reinterpret_cast<void*>(0));
        qgl::glEnableClientState(GL_COLOR_ARRAY);
        qgl::glColorPointer(4, GL_UNSIGNED_BYTE, 68, reinterpret_cast<void*>(64));
        qgl::glDrawElements(GL_TRIANGLES, g->numIndexes, GL_UNSIGNED_INT, g->indexes);
        qgl::glDisableClientState(GL_VERTEX_ARRAY);
        qgl::glDisableClientState(GL_COLOR_ARRAY);
      }
    }
    qgl::glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    qgl::glDisable(GL_VERTEX_PROGRAM_ARB);
    c->device->swapBuffers();
    qgl::glFinish();
  }
};

void BM_RawGLFrame(benchmark::State& state) {
  Context* c = context();
  configure(c, kEntities * int(state.range(0)), int(state.range(1)));
  const RawFrame raw(c);
  for (auto _ : state) {
    raw.draw(c);
  }
  // GL was set behind the device's back: its state cache starts over.
  c->device->invalidateStateCache();
}
// The lights add nothing to the raw frame: they light no surface (the boxes' material has no
// interaction stages, and the lights cast no shadows), so what they cost the render manager is its
// own walk over the lights and the surfaces each reaches.
BENCHMARK(BM_RawGLFrame)
    ->ArgNames({"entities", "lights"})
    ->ArgsProduct({{1, 4, 16}, {0, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Both frames in one iteration, one after the other, each timed on its own: a machine whose load
// drifts between repetitions slows both alike, so the ratio of the two sums holds still where the
// pair of benchmarks above scatters. The counters give each frame's mean and their ratio (engine
// over raw GL); the raw frame makes the device's state cache start over before each engine frame.
void BM_SceneFramePaired(benchmark::State& state) {
  Context* c = context();
  configure(c, kEntities * int(state.range(0)), int(state.range(1)));
  const RawFrame raw(c);
  uint64_t engineNs = 0;
  uint64_t rawNs = 0;
  for (auto _ : state) {
    const uint64_t t0 = platformNanoseconds();
    c->manager->renderScene(&c->view, 0x1b);
    c->manager->endFrame();
    qgl::glFinish();
    const uint64_t t1 = platformNanoseconds();
    raw.draw(c);
    const uint64_t t2 = platformNanoseconds();
    c->device->invalidateStateCache();
    engineNs += t1 - t0;
    rawNs += t2 - t1;
  }
  const double n = double(state.iterations());
  state.counters["engine_ms"] = double(engineNs) / n * 1e-6;
  state.counters["raw_ms"] = double(rawNs) / n * 1e-6;
  state.counters["ratio"] = rawNs > 0 ? double(engineNs) / double(rawNs) : 0.0;
}
BENCHMARK(BM_SceneFramePaired)
    ->ArgNames({"entities", "lights"})
    ->ArgsProduct({{1, 4, 16}, {0, 8, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The boxes merged into the static batch: one surface whose vertices are placed in the world and
// sent to the device every view.
void BM_StaticBatchFrame(benchmark::State& state) {
  Context* c = context();
  configure(c, kEntities * int(state.range(0)), 0);
  // The default box stands in for a missing model and is never merged: the same box as a model
  // of its own.
  static BaseModel* box = [c] {
    const SurfaceGeometry* from = c->box->getSurface(0)->geometry;
    BaseModel* copy = new BaseModel();
    copy->init("batchbox");
    SurfaceGeometry* g = copy->allocGeometry(from->numVerts, from->numIndexes);
    std::memcpy(g->verts, from->verts, sizeof(DrawVertex) * size_t(from->numVerts));
    std::memcpy(g->indexes, from->indexes, sizeof(int) * size_t(from->numIndexes));
    g->bounds = from->bounds;
    copy->addSurface({c->box->getSurface(0)->material, g, -1});
    return copy;
  }();
  // Batched entities cast no shadows and keep the batch's shader parameters (1 1 1 1, then 0).
  auto batchable = [c](bool batch) {
    for (int index : c->entities) {
      RenderEntity parms = *c->manager->getRenderEntity(index);
      parms.model = batch ? box : c->box;
      parms.noShadows = batch ? 1 : 0;
      for (int i = 4; i < 12; ++i)
        parms.shaderParms[i] = batch ? 0.0f : 1.0f;
      c->manager->updateEntityDef(index, &parms);
    }
  };
  batchable(true);
  c->manager->batchStaticEntities();
  if (c->manager->batchedEntities().num() != int(c->entities.size()))
    benchgl::fail("scene_bench", "the boxes were not batched");
  c->manager->renderScene(&c->view, 0x1b);
  for (auto _ : state) {
    c->manager->renderScene(&c->view, 0x1b);
    c->manager->endFrame();
    qgl::glFinish();
  }
  // The other benchmarks draw the boxes on their own.
  c->manager->setBatchedEntities(nullptr, 0);
  batchable(false);
  c->manager->renderScene(&c->view, 0x1b);
}
BENCHMARK(BM_StaticBatchFrame)
    ->ArgNames({"entities"})
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
