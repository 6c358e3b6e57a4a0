// Surface traces per second against one surface of 2,048 triangles (a bumpy 32 x 32 grid of
// quads): plain segments and segments swept with a radius, half of them coming down onto the
// surface, half passing over it near its bumps. Interleave repetitions
// (--benchmark_repetitions=N --benchmark_enable_random_interleaving=true) and compare medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/interface/rendermodelsystem.h"
#include "render/model/surfacetrace.h"

namespace {

// The grid is 32 x 32 quads of 8 units, two triangles each, so 2,048 triangles over 33 x 33 =
// 1,089 vertices.
constexpr int kGrid = 32;
constexpr float kCell = 8.0f;
constexpr int kTraces = 128;

// Heights stay within -6 to 6; at x = 0 the sine is 0, so that whole edge lies at height 0.
float height(int x, int y) {
  return 6.0f * std::sin(float(x) * 0.4f) * std::cos(float(y) * 0.3f);
}

struct Fixture {
  Fixture() {
    for (int y = 0; y <= kGrid; y++)
      for (int x = 0; x <= kGrid; x++) {
        DrawVertex v{};
        v.xyz[0] = float(x) * kCell;
        v.xyz[1] = float(y) * kCell;
        v.xyz[2] = height(x, y);
        verts.push_back(v);
      }
    for (int y = 0; y < kGrid; y++)
      for (int x = 0; x < kGrid; x++) {
        // a is the quad's corner, b the next vertex along x, c the one a row up (one row holds
        // kGrid + 1 vertices), d its neighbour; at x = y = 0 that gives 0, 1, 33, 34, split into
        // triangles (a, b, d) and (a, d, c).
        const int a = y * (kGrid + 1) + x, b = a + 1, c = a + kGrid + 1, d = c + 1;
        for (int i : {a, b, d, a, d, c})
          indexes.push_back(i);
      }
    geometry.verts = verts.data();
    geometry.numVerts = int(verts.size());
    geometry.indexes = indexes.data();
    geometry.numIndexes = int(indexes.size());
    geometry.bounds.clear();
    for (const DrawVertex& v : verts)
      geometry.bounds.addPoint(Vec3(v.xyz[0], v.xyz[1], v.xyz[2]));
    // A fixed seed gives the same 128 segments on every run, so the runs can be compared.
    std::mt19937 rng(76);
    std::uniform_real_distribution<float> across(0.0f, kGrid * kCell);
    for (int i = 0; i < kTraces; i++) {
      const Vec3 from(across(rng), across(rng), 20.0f);
      // Even segments fall from height 20 to -20 through the surface; odd ones stay at height 8,
      // above any bump, so only a radius can reach the surface.
      if (i % 2 == 0)
        segments.push_back({from, Vec3(from.x + 10.0f, from.y - 5.0f, -20.0f)});
      else
        segments.push_back({Vec3(from.x, from.y, 8.0f), Vec3(across(rng), across(rng), 8.0f)});
    }
  }
  std::vector<DrawVertex> verts;
  std::vector<int> indexes;
  SurfaceGeometry geometry;
  struct Segment {
    Vec3 start, end;
  };
  std::vector<Segment> segments;
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_TraceSurface(benchmark::State& state) {
  const Fixture& f = fixture();
  const float radius = float(state.range(0));
  int hits = 0;
  for (auto _ : state) {
    for (const Fixture::Segment& s : f.segments) {
      SurfaceTraceHit hit;
      float fraction = 1.0f;
      hits += traceSurfaceTriangles(f.geometry, s.start, s.end, radius, hit, fraction, false);
      benchmark::DoNotOptimize(fraction);
    }
  }
  state.SetItemsProcessed(state.iterations() * kTraces);
  // Hits per iteration, out of the kTraces segments in one pass.
  state.counters["hits"] = double(hits) / double(state.iterations());
}

}  // namespace

// Arg 0 runs plain segments; Arg 4 sweeps each one with a radius of 4.
BENCHMARK(BM_TraceSurface)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);
