// Segment and swept-segment traces against one surface: the plane crossing codes, the convex
// clip, nearest hits across triangles, back-face culling, the caller's best fraction carried
// from surface to surface, random segments against a plain ray-triangle reference, the early out
// on the surface's bounds (grown by the radius) against where the swept sphere really reaches, and
// swept spheres past thin and sharp triangles against an exact distance reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "lib/interface/rendermodelsystem.h"
#include "lib/polygon.h"
#include "render/model/surfacetrace.h"

namespace {

// A surface built from plain arrays (the trace reads only bounds, vertices and indexes).
struct TestSurface {
  std::vector<DrawVertex> verts;
  std::vector<int> indexes;
  SurfaceGeometry geometry;

  void add(const Vec3& a, const Vec3& b, const Vec3& c) {
    for (const Vec3* p : {&a, &b, &c}) {
      DrawVertex v{};
      v.xyz[0] = p->x;
      v.xyz[1] = p->y;
      v.xyz[2] = p->z;
      indexes.push_back(static_cast<int>(verts.size()));
      verts.push_back(v);
    }
  }
  const SurfaceGeometry& finish() {
    geometry.verts = verts.data();
    geometry.numVerts = static_cast<int>(verts.size());
    geometry.indexes = indexes.data();
    geometry.numIndexes = static_cast<int>(indexes.size());
    geometry.bounds.clear();
    for (const DrawVertex& v : verts)
      geometry.bounds.addPoint(Vec3(v.xyz[0], v.xyz[1], v.xyz[2]));
    return geometry;
  }
};

// The unit square at height z, facing +z (two triangles, wound so their plane faces up).
void addFloor(TestSurface& s, float z) {
  s.add(Vec3(0, 0, z), Vec3(1, 0, z), Vec3(1, 1, z));
  s.add(Vec3(0, 0, z), Vec3(1, 1, z), Vec3(0, 1, z));
}

// Whichever way the polygon code winds its planes, the floor's plane must face +z for these
// tables; the test asserts it instead of assuming it.
Plane floorPlane(const SurfaceGeometry& g) {
  SurfaceTraceHit hit;
  float fraction = 1.0f;
  traceSurfaceTriangles(g, Vec3(0.25f, 0.5f, 1), Vec3(0.25f, 0.5f, -1), 0.0f, hit, fraction, false);
  return hit.plane;
}

TEST(PlaneSegmentFraction, CodesAndFractions) {
  const Plane up(Vec3(0, 0, 1), 0.0f);
  struct Case {
    Vec3 start, end;
    float epsilon;
    int code;
    float fraction;
  } cases[] = {
      {{0, 0, 1}, {0, 0, -1}, 0.0f, kCrossingEnters, 0.5f},
      {{0, 0, 1}, {0, 0, -1}, 0.5f, kCrossingEnters, 0.25f},
      {{0, 0, -1}, {0, 0, 1}, 0.0f, kCrossingBehind, 0.5f},
      {{0, 0, -1}, {0, 0, -3}, 0.0f, kCrossingBehind, -0.5f},  // behind and moving away
      {{0, 0, 0.1f}, {0, 0, -1}, 0.5f, kCrossingEnters, 0.0f},  // the bias would step back: clamped
      {{0, 0, 2}, {5, 0, 2}, 0.0f, kCrossingParallel, 1.0f},
  };
  for (const Case& c : cases) {
    Vec3 point;
    float f = -7.0f;
    EXPECT_EQ(planeSegmentFraction(up, c.start, c.end, point, &f, c.epsilon), c.code);
    EXPECT_NEAR(f, c.fraction, 1e-6f);
    if (c.code != kCrossingParallel)
      EXPECT_NEAR(up.distance(point), 0.0f, 1e-6f) << "the point is projected onto the plane";
    else
      EXPECT_EQ(point, c.end);
  }
}

TEST(ClipSegmentToPlanes, EntersTheNearestFaceOfABox) {
  Plane planes[6];
  Bounds(Vec3(-1, -1, -1), Vec3(1, 1, 1)).toPlanes(planes);
  SurfaceTraceHit hit;
  float fraction = 1.0f;
  ASSERT_TRUE(clipSegmentToPlanes(hit, planes, Vec3(-5, 0, 0), fraction, Vec3(5, 0, 0), 6));
  EXPECT_NEAR(fraction, 0.4f - 0.0001f, 1e-5f) << "the entry is biased back by the clip epsilon";
  EXPECT_NEAR(hit.plane.normal().x, -1.0f, 1e-6f);
  EXPECT_NEAR(hit.point.x, -1.0f - 0.001f, 1e-4f);

  float nearer = 0.2f;
  EXPECT_FALSE(clipSegmentToPlanes(hit, planes, Vec3(-5, 0, 0), nearer, Vec3(5, 0, 0), 6))
      << "a hit no nearer than the best so far is not taken";
  EXPECT_EQ(nearer, 0.2f);

  fraction = 1.0f;
  EXPECT_FALSE(clipSegmentToPlanes(hit, planes, Vec3(-5, 3, 0), fraction, Vec3(5, 3, 0), 6)) << "passes by";
  EXPECT_FALSE(clipSegmentToPlanes(hit, planes, Vec3(-5, 0, 0), fraction, Vec3(-3, 0, 0), 6)) << "stops short";

  fraction = 1.0f;
  ASSERT_TRUE(clipSegmentToPlanes(hit, planes, Vec3(0.5f, 0, 0), fraction, Vec3(5, 0, 0), 6));
  EXPECT_EQ(fraction, 0.0f) << "a start inside the volume hits at once";
  EXPECT_EQ(hit.point, Vec3(0.5f, 0, 0));
}

TEST(TraceSurfaceTriangles, NearestTriangleWinsAndTheCallersBestIsKept) {
  TestSurface s;
  addFloor(s, 0.0f);
  addFloor(s, 0.5f);
  const SurfaceGeometry& g = s.finish();
  ASSERT_GT(floorPlane(g).c, 0.99f) << "the fixture's triangles face +z";

  SurfaceTraceHit hit;
  float fraction = 1.0f;
  ASSERT_TRUE(traceSurfaceTriangles(g, Vec3(0.5f, 0.25f, 1), Vec3(0.5f, 0.25f, -1), 0.0f, hit, fraction, false));
  EXPECT_NEAR(fraction, 0.25f, 1e-6f) << "the upper floor is nearer";
  EXPECT_NEAR(hit.point.z, 0.5f, 1e-6f);
  EXPECT_EQ(hit.firstIndex, 6) << "first vertex index of the upper floor's first triangle";

  // Carried to a second surface that lies farther: nothing changes.
  TestSurface far;
  addFloor(far, -0.5f);
  SurfaceTraceHit kept = hit;
  EXPECT_FALSE(
      traceSurfaceTriangles(far.finish(), Vec3(0.5f, 0.25f, 1), Vec3(0.5f, 0.25f, -1), 0.0f, hit, fraction, false));
  EXPECT_NEAR(fraction, 0.25f, 1e-6f);
  EXPECT_EQ(hit.firstIndex, kept.firstIndex);
  EXPECT_EQ(hit.point, kept.point);

  // Misses: beside the surface, stopping short, parallel inside the plane.
  struct Miss {
    Vec3 start, end;
  } misses[] = {{{2, 2, 1}, {2, 2, -1}}, {{0.5f, 0.5f, 2}, {0.5f, 0.5f, 1}}, {{-1, 0.5f, 0}, {2, 0.5f, 0}}};
  for (const Miss& m : misses) {
    float f = 1.0f;
    EXPECT_FALSE(traceSurfaceTriangles(g, m.start, m.end, 0.0f, hit, f, false));
    EXPECT_EQ(f, 1.0f);
  }
}

TEST(TraceSurfaceTriangles, BackFacesAreSkippedWhenCulling) {
  TestSurface s;
  addFloor(s, 0.0f);
  const SurfaceGeometry& g = s.finish();
  for (float radius : {0.0f, 0.1f}) {
    SCOPED_TRACE(radius);
    SurfaceTraceHit hit;
    float fraction = 1.0f;
    EXPECT_FALSE(traceSurfaceTriangles(g, Vec3(0.5f, 0.5f, -1), Vec3(0.5f, 0.5f, 1), radius, hit, fraction, true));
    EXPECT_TRUE(traceSurfaceTriangles(g, Vec3(0.5f, 0.5f, -1), Vec3(0.5f, 0.5f, 1), radius, hit, fraction, false));
    EXPECT_LE(fraction, 0.5f) << "from below, the back side is hit at or before the plane";
    EXPECT_GT(fraction, 0.4f);
  }
}

TEST(TraceSurfaceTriangles, SweptSegmentsStopARadiusEarly) {
  TestSurface s;
  addFloor(s, 0.0f);
  const SurfaceGeometry& g = s.finish();

  SurfaceTraceHit hit;
  float fraction = 1.0f;
  ASSERT_TRUE(traceSurfaceTriangles(g, Vec3(0.5f, 0.5f, 1), Vec3(0.5f, 0.5f, -1), 0.25f, hit, fraction, false));
  EXPECT_NEAR(hit.point.z, 0.25f, 2e-3f) << "the sphere's centre stops a radius above the floor";

  // Beside the floor's edge by less than the radius: still a hit; by more: none.
  fraction = 1.0f;
  EXPECT_TRUE(traceSurfaceTriangles(g, Vec3(1.2f, 0.5f, 1), Vec3(1.2f, 0.5f, -1), 0.25f, hit, fraction, false));
  fraction = 1.0f;
  EXPECT_FALSE(traceSurfaceTriangles(g, Vec3(1.4f, 0.5f, 1), Vec3(1.4f, 0.5f, -1), 0.25f, hit, fraction, false));

  // A start already inside the grown triangle hits at once.
  fraction = 1.0f;
  ASSERT_TRUE(traceSurfaceTriangles(g, Vec3(0.5f, 0.5f, 0.1f), Vec3(0.5f, 0.5f, 1), 0.25f, hit, fraction, false));
  EXPECT_EQ(fraction, 0.0f);
  EXPECT_EQ(hit.point, Vec3(0.5f, 0.5f, 0.1f));
}

// Reference: the segment against each triangle with the plain ray-triangle test; slack widens
// (positive) or narrows (negative) every triangle by a barycentric margin.
bool referenceHit(const SurfaceGeometry& g, const Vec3& start, const Vec3& end, float slack, float& best) {
  best = 1.0f;
  const Vec3 dir = end - start;
  for (int i = 0; i + 2 < g.numIndexes; i += 3) {
    Vec3 p[3];
    for (int k = 0; k < 3; k++) {
      const float* xyz = g.verts[g.indexes[i + k]].xyz;
      p[k] = Vec3(xyz[0], xyz[1], xyz[2]);
    }
    const Vec3 e1 = p[1] - p[0], e2 = p[2] - p[0];
    const Vec3 h = dir.cross(e2);
    const float a = e1.dot(h);
    if (std::fabs(a) < 1e-9f)
      continue;
    const Vec3 s = start - p[0];
    const float u = s.dot(h) / a;
    const Vec3 q = s.cross(e1);
    const float v = dir.dot(q) / a;
    const float t = e2.dot(q) / a;
    if (u >= -slack && v >= -slack && u + v <= 1 + slack && t >= -slack && t <= 1 + slack)
      best = std::min(best, std::max(t, 0.0f));
  }
  return best < 1.0f;
}

TEST(TraceSurfaceTriangles, MatchesARayTriangleReferenceOnRandomSegments) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> coord(-4.0f, 4.0f);
  int hits = 0, misses = 0;
  for (int round = 0; round < 20; round++) {
    TestSurface s;
    for (int t = 0; t < 8; t++)
      s.add(Vec3(coord(rng), coord(rng), coord(rng)), Vec3(coord(rng), coord(rng), coord(rng)),
            Vec3(coord(rng), coord(rng), coord(rng)));
    const SurfaceGeometry& g = s.finish();
    for (int i = 0; i < 200; i++) {
      const Vec3 start(coord(rng) * 2, coord(rng) * 2, coord(rng) * 2);
      const Vec3 end(coord(rng) * 2, coord(rng) * 2, coord(rng) * 2);
      float narrow, wide;
      const bool narrowHit = referenceHit(g, start, end, -1e-3f, narrow);
      const bool wideHit = referenceHit(g, start, end, 1e-3f, wide);
      if (narrowHit != wideHit || std::fabs(narrow - wide) > 1e-3f)
        continue;  // grazes an edge or an end: either answer is right
      SurfaceTraceHit hit;
      float fraction = 1.0f;
      const bool got = traceSurfaceTriangles(g, start, end, 0.0f, hit, fraction, false);
      EXPECT_EQ(got, narrowHit) << "segment " << i << " of round " << round;
      if (got && narrowHit) {
        hits++;
        EXPECT_NEAR(fraction, narrow, 1e-4f);
      } else {
        misses++;
      }
    }
  }
  EXPECT_GT(hits, 100) << "the random cases must exercise hits";
  EXPECT_GT(misses, 100);
}

// Closest point to p on the triangle (a, b, c).
Vec3 closestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = b - a, ac = c - a, ap = p - a;
  const float d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0)
    return a;
  const Vec3 bp = p - b;
  const float d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3)
    return b;
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0)
    return a + ab * (d1 / (d1 - d3));
  const Vec3 cp = p - c;
  const float d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6)
    return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0)
    return a + ac * (d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  const float denom = 1.0f / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

// How near the segment comes to the surface's triangles (sampled finely along the segment).
float nearestApproach(const SurfaceGeometry& g, const Vec3& start, const Vec3& end) {
  float best = 1e30f;
  for (int i = 0; i <= 20000; i++) {
    const Vec3 p = start + (end - start) * (float(i) / 20000.0f);
    for (int t = 0; t + 2 < g.numIndexes; t += 3) {
      Vec3 corner[3];
      for (int k = 0; k < 3; k++) {
        const float* xyz = g.verts[g.indexes[t + k]].xyz;
        corner[k] = Vec3(xyz[0], xyz[1], xyz[2]);
      }
      best = std::min(best, (closestOnTriangle(p, corner[0], corner[1], corner[2]) - p).length());
    }
  }
  return best;
}

// The other early out a trace could take: the ray's entry point into the bounds
// (Bounds::rayIntersection) and that point's distance from them (Bounds::distanceFromPoint), the
// trace ending when the negated distance, or the distance itself, is above the radius.
bool rayPointEndsTrace(const SurfaceGeometry& g, const Vec3& start, const Vec3& end, float radius,
                       bool negated) {
  float scale = 0.0f;
  if (g.bounds.rayIntersection(start, end - start, scale))
    return false;
  const float distance = g.bounds.distanceFromPoint(start + (end - start) * scale);
  return (negated ? -distance : distance) > radius;
}

// A swept trace may end early only when the segment stays farther than the radius from the
// surface's bounds: the bounds grown by the radius are tested against the whole segment. The ray's
// entry point into the bounds cannot decide it: a point beside a long surface lies "inside" it by
// its projected radius (the negated distance ends a trace that passes just over the strip), and
// the entry point kept may lie far back along the ray (the distance ends a trace that passes just
// over a square).
TEST(TraceSurfaceTriangles, TheEarlyOutFollowsWhereTheSweptSphereReaches) {
  TestSurface strip;  // 200 long, 0.2 wide, at z = 0
  strip.add(Vec3(-100, -0.1f, 0), Vec3(100, -0.1f, 0), Vec3(100, 0.1f, 0));
  strip.add(Vec3(-100, -0.1f, 0), Vec3(100, 0.1f, 0), Vec3(-100, 0.1f, 0));
  TestSurface square;
  addFloor(square, 0.0f);
  TestSurface sliver;  // its corner at the origin is about half a degree wide
  sliver.add(Vec3(0, 0, 0), Vec3(10, 0, 0), Vec3(10, 0.1f, 0));
  struct Case {
    const char* what;
    TestSurface* surface;
    Vec3 start, end;
    bool negatedEnds, distanceEnds;  // what the ray's entry point would decide
  };
  Case cases[] = {
      {"across the long strip, 0.5 above it", &strip, Vec3(50, 5, 0.5f), Vec3(50, -5, 0.5f), true, false},
      {"along the square, 0.5 above it, rising", &square, Vec3(-10, 0.5f, 0.5f), Vec3(10, 0.5f, 0.52f), false,
       true},
      {"down past the sliver's sharp corner, 50 away", &sliver, Vec3(-50, 0.02f, 5), Vec3(-50, 0.02f, -5),
       false, true},
  };
  constexpr float kRadius = 1.0f;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SurfaceGeometry& g = c.surface->finish();
    const bool reaches = nearestApproach(g, c.start, c.end) < kRadius;
    SurfaceTraceHit hit;
    float fraction = 1.0f;
    EXPECT_EQ(traceSurfaceTriangles(g, c.start, c.end, kRadius, hit, fraction, false), reaches);
    EXPECT_EQ(fraction < 1.0f, reaches);
    EXPECT_EQ(rayPointEndsTrace(g, c.start, c.end, kRadius, true), c.negatedEnds);
    EXPECT_EQ(rayPointEndsTrace(g, c.start, c.end, kRadius, false), c.distanceEnds);
  }
  // The first two reach their surfaces, and either reading of the entry point ends one of them.
  EXPECT_LT(nearestApproach(strip.finish(), cases[0].start, cases[0].end), 0.6f);
  EXPECT_LT(nearestApproach(square.finish(), cases[1].start, cases[1].end), 0.6f);
}

// --- swept spheres against thin and sharp triangles ---

void triangleCorners(const SurfaceGeometry& g, int triangle, Vec3 corner[3]) {
  for (int k = 0; k < 3; k++) {
    const float* xyz = g.verts[g.indexes[triangle * 3 + k]].xyz;
    corner[k] = Vec3(xyz[0], xyz[1], xyz[2]);
  }
}

// The point of one triangle of the surface nearest to p.
Vec3 nearestOnTriangle(const SurfaceGeometry& g, int triangle, const Vec3& p) {
  Vec3 corner[3];
  triangleCorners(g, triangle, corner);
  return closestOnTriangle(p, corner[0], corner[1], corner[2]);
}

float distanceToTriangle(const SurfaceGeometry& g, int triangle, const Vec3& p) {
  return (nearestOnTriangle(g, triangle, p) - p).length();
}

// Exact reference of one swept sphere against the surface: how near the segment comes to any
// triangle, and the fraction at which it first comes within the radius (1 when it never does).
// The distance from a triangle along a segment is convex, so a golden-section search finds its
// least value and a bisection before it finds where it first drops to the radius.
struct SweepReference {
  float nearest = 1e30f;
  float contact = 1.0f;
};
SweepReference sweepReference(const SurfaceGeometry& g, const Vec3& start, const Vec3& end, float radius) {
  SweepReference ref;
  const Vec3 dir = end - start;
  for (int t = 0; t < g.numIndexes / 3; t++) {
    auto distance = [&](float f) { return distanceToTriangle(g, t, start + dir * f); };
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; i++) {
      const float m1 = lo + (hi - lo) * 0.381966f, m2 = hi - (hi - lo) * 0.381966f;
      if (distance(m1) < distance(m2))
        hi = m2;
      else
        lo = m1;
    }
    float least = 0.5f * (lo + hi);
    for (float f : {0.0f, 1.0f})  // the search may stop just short of a least value at an end
      if (distance(f) < distance(least))
        least = f;
    ref.nearest = std::min(ref.nearest, distance(least));
    if (distance(least) > radius)
      continue;
    float before = 0.0f, after = least;
    if (distance(0.0f) <= radius)
      after = 0.0f;
    for (int i = 0; i < 32 && after > 0.0f; i++) {
      const float mid = 0.5f * (before + after);
      (distance(mid) > radius ? before : after) = mid;
    }
    ref.contact = std::min(ref.contact, after);
  }
  return ref;
}

// Whether the planes of one triangle's slab grown by the radius (all a trace had before it took
// the rounded edges and corners) take the segment for a hit.
bool slabPlanesHit(const SurfaceGeometry& g, int triangle, const Vec3& start, const Vec3& end, float radius) {
  Vec3 corner[3];
  triangleCorners(g, triangle, corner);
  ConvexPolygon polygon;
  for (const Vec3& p : corner)
    polygon.addPoint(p);
  Plane planes[8];
  const int count = polygon.toSlabPlanes(planes, 8, radius * 2.0f, radius);
  SurfaceTraceHit hit;
  float fraction = 1.0f;
  return clipSegmentToPlanes(hit, planes, start, fraction, end, count);
}

struct SharpShape {
  const char* name;
  Vec3 a, b, c;
};
const SharpShape kSharpShapes[] = {
    {"sliver, its corner at the origin half a degree wide", {0, 0, 0}, {10, 0, 0}, {10, 0.1f, 0}},
    {"tilted needle", {0, 0, 0}, {6, 3, 2}, {6.02f, 2.97f, 2.05f}},
    {"flat strip, two sharp ends", {0, 0, 0}, {20, 0, 0}, {10, 0.3f, 0}},
    {"right triangle, two 45-degree corners", {0, 0, 0}, {4, 0, 0}, {0, 4, 0}},
};

// The shape alone, or with a far triangle that only widens the surface's bounds.
void buildSharpSurface(TestSurface& s, const SharpShape& shape, bool widened) {
  s.add(shape.a, shape.b, shape.c);
  if (widened)
    s.add(Vec3(-200, -200, -100), Vec3(200, -200, -100), Vec3(0, 200, -100));
}

// What a swept hit must be: no farther than the radius (and the contact skin) from the
// triangles, not later than the sphere's first contact, and, when it does not start touching,
// on a plane that touches the hit triangle grown by the radius, facing the sphere.
void expectSoundHit(const SurfaceGeometry& g, const Vec3& start, const Vec3& end, float radius,
                    const SurfaceTraceHit& hit, float fraction, const SweepReference& ref) {
  const Vec3 centre = start + (end - start) * fraction;
  float nearest = 1e30f;
  for (int t = 0; t < g.numIndexes / 3; t++)
    nearest = std::min(nearest, distanceToTriangle(g, t, centre));
  EXPECT_LE(nearest, radius + 2e-3f) << "a hit where the sphere touches nothing";
  EXPECT_LE(fraction, ref.contact + 1e-4f) << "the hit comes after the sphere first touches";
  EXPECT_LT((hit.point - centre).length(), 1e-3f);
  EXPECT_NEAR(hit.plane.normal().length(), 1.0f, 1e-4f);
  if (fraction > 0.0f) {
    const int hitTriangle = hit.firstIndex / 3;  // every triangle has its own three vertices
    EXPECT_NEAR(distanceToTriangle(g, hitTriangle, centre), radius + 1e-3f, 2e-3f);
    EXPECT_NEAR(hit.plane.distance(centre), 1e-3f, 1e-3f) << "the plane touches the grown triangle";
    const Vec3 outward = (centre - nearestOnTriangle(g, hitTriangle, centre)).normalized();
    EXPECT_GT(hit.plane.normal().dot(outward), 0.999f) << "the plane faces the sphere";
  }
}

// Segments that pass a sharp corner within the slab planes' reach but beyond the radius, and
// segments that do touch it, with and without a far triangle widening the bounds.
TEST(TraceSurfaceTriangles, SweptSpheresPastSharpCornersHitOnlyWhatTheyTouch) {
  struct Case {
    const char* what;
    int shape;
    Vec3 start, end;
    float radius;
    bool touches;
  } cases[] = {
      {"down past the sliver's corner, 50 away", 0, {-50, 0.02f, 5}, {-50, 0.02f, -5}, 1.0f, false},
      {"down past the sliver's corner, 1.5 away", 0, {-1.5f, 0.02f, 5}, {-1.5f, 0.02f, -5}, 1.0f, false},
      {"down past the sliver's corner, 0.9 away", 0, {-0.9f, 0.02f, 5}, {-0.9f, 0.02f, -5}, 1.0f, true},
      {"along the sliver towards its corner", 0, {-30, 0.05f, 0}, {0, 0.05f, 0}, 1.0f, true},
      {"across the needle's tip, 0.4 beyond", 1, {-0.3f, 0.2f, 3}, {-0.3f, 0.2f, -3}, 0.25f, false},
      {"past the strip's far end, 3 away", 2, {23, 0.1f, 4}, {23, 0.1f, -4}, 2.0f, false},
      {"past the strip's far end, 1.9 away", 2, {21.9f, 0.1f, 4}, {21.9f, 0.1f, -4}, 2.0f, true},
      {"past the right triangle's corner, 1.5 out", 3, {5.39f, -0.57f, 3}, {5.39f, -0.57f, -3}, 1.0f, false},
      {"past the right triangle's corner, 0.8 out", 3, {4.74f, -0.31f, 3}, {4.74f, -0.31f, -3}, 1.0f, true},
  };
  int overreach = 0;
  for (const Case& c : cases) {
    for (bool widened : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (widened ? ", bounds widened" : ""));
      TestSurface s;
      buildSharpSurface(s, kSharpShapes[c.shape], widened);
      const SurfaceGeometry& g = s.finish();
      const SweepReference ref = sweepReference(g, c.start, c.end, c.radius);
      ASSERT_EQ(ref.nearest < c.radius, c.touches)
          << "the case is what it says (nearest " << ref.nearest << ")";
      if (!c.touches)
        overreach += slabPlanesHit(g, 0, c.start, c.end, c.radius);
      SurfaceTraceHit hit;
      float fraction = 1.0f;
      EXPECT_EQ(traceSurfaceTriangles(g, c.start, c.end, c.radius, hit, fraction, false), c.touches);
      if (c.touches)
        expectSoundHit(g, c.start, c.end, c.radius, hit, fraction, ref);
      else
        EXPECT_EQ(fraction, 1.0f);
    }
  }
  EXPECT_EQ(overreach, 10) << "the slab planes alone take every passing case for a hit";
}

// Random sweeps aimed near the corners and faces of the sharp shapes (seeded): every sweep that
// comes within the radius hits, at its first contact, and none that stays clear does.
TEST(TraceSurfaceTriangles, RandomSweptSpheresMatchAnExactReference) {
  std::mt19937 rng(7607);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  auto direction = [&] {
    Vec3 d;
    do
      d = Vec3(unit(rng) * 2 - 1, unit(rng) * 2 - 1, unit(rng) * 2 - 1);
    while (d.lengthSqr() > 1.0f || d.lengthSqr() < 1e-4f);
    return d.normalized();
  };
  const float radii[] = {0.25f, 1.0f, 3.0f};
  int touching = 0, clear = 0, overreach = 0;
  for (const SharpShape& shape : kSharpShapes) {
    for (bool widened : {false, true}) {
      SCOPED_TRACE(testing::Message() << shape.name << (widened ? ", bounds widened" : ""));
      TestSurface s;
      buildSharpSurface(s, shape, widened);
      const SurfaceGeometry& g = s.finish();
      const Vec3 corners[3] = {shape.a, shape.b, shape.c};
      for (int i = 0; i < 400; i++) {
        const float radius = radii[i % 3];
        // Aimed at a corner (two in three) or a point of the face, missed by up to 2.5 radii.
        Vec3 target;
        if (i % 3 != 2) {
          target = corners[static_cast<int>(unit(rng) * 2.999f)];
        } else {
          float u = unit(rng), v = unit(rng);
          if (u + v > 1.0f) {
            u = 1.0f - u;
            v = 1.0f - v;
          }
          target = shape.a + (shape.b - shape.a) * u + (shape.c - shape.a) * v;
        }
        target += direction() * (unit(rng) * 2.5f * radius);
        const Vec3 dir = direction();
        const Vec3 start = target - dir * (unit(rng) * 20.0f);
        const Vec3 end = target + dir * (unit(rng) * 20.0f);
        const SweepReference ref = sweepReference(g, start, end, radius);
        if (std::fabs(ref.nearest - radius) < 2e-3f)
          continue;  // grazes: either answer is right
        SCOPED_TRACE(testing::Message()
                     << "sweep " << i << " radius " << radius << " nearest " << ref.nearest);
        SurfaceTraceHit hit;
        float fraction = 1.0f;
        const bool got = traceSurfaceTriangles(g, start, end, radius, hit, fraction, false);
        if (ref.nearest < radius) {
          touching++;
          EXPECT_TRUE(got) << "a touching sweep missed";
          if (got)
            expectSoundHit(g, start, end, radius, hit, fraction, ref);
        } else {
          clear++;
          overreach += slabPlanesHit(g, 0, start, end, radius);
          EXPECT_FALSE(got) << "a hit at fraction " << fraction << ", " << ref.nearest
                            << " from the triangles";
        }
      }
    }
  }
  // The sweeps must exercise both answers and the corners where the slab planes overreach.
  EXPECT_GT(touching, 800);
  EXPECT_GT(clear, 800);
  EXPECT_GT(overreach, 100);
}

}  // namespace
