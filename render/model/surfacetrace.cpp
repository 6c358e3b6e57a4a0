// Segment and swept-segment traces against the triangles of one surface.
#include "render/model/surfacetrace.h"

#include <algorithm>
#include <cmath>

#include "lib/interface/rendermodelsystem.h"
#include "lib/polygon.h"

namespace {

constexpr float kClipEpsilon = 0.001f;
// The slab and three edge planes of a grown triangle, with room to spare.
constexpr int kMaxGrownPlanes = 8;

Vec3 vertexPosition(const SurfaceGeometry& geometry, int index) {
  const float* xyz = geometry.verts[index].xyz;
  return Vec3(xyz[0], xyz[1], xyz[2]);
}

// The nearer t >= 0 at which |m + v t| comes down to reach, for an m that starts beyond it; false
// when v does not close in or passes wide.
bool firstReach(const Vec3& m, const Vec3& v, float reach, float& t) {
  const float b = m.dot(v);
  const float c = m.dot(m) - reach * reach;
  if (!(b < 0.0f) || !(c > 0.0f))
    return false;
  const float disc = b * b - v.dot(v) * c;
  if (disc < 0.0f)
    return false;
  t = c / (std::sqrt(disc) - b);  // the nearer root, without the cancellation of (-b - sqrt) / a
  return true;
}

// The plane touching the triangle grown by radius where the sphere meets it from outward (a unit
// vector from the triangle's nearest point towards the sphere's centre).
Plane touchingPlane(const Vec3& nearest, const Vec3& outward, float radius) {
  return Plane(outward, outward.dot(nearest) + radius);
}

// Where a sphere of radius moving from start by dir first meets the triangle, before limit. The
// grown triangle is the triangle's slab capped by a cylinder on every edge and a ball on every
// corner; contact is taken kClipEpsilon early, as the plane clip takes it, so a face contact
// keeps the clip's fraction and its slab plane (slab[0] in front, slab[1] behind). A start within
// the radius meets it at once; one within the epsilon skin only when closing in.
bool sweptSphereContact(const ConvexPolygon& triangle, const Plane& plane, const Plane* slab,
                        const Vec3& start, const Vec3& dir, float radius, float limit, float& fraction,
                        Plane& contact) {
  const float reach = radius + kClipEpsilon;
  const Vec3 n = plane.normal();
  const float ds = plane.distance(start);

  Vec3 nearest = plane.projectPoint(start);
  const bool overFace = triangle.pointInside(n, nearest, 0.0f);
  if (!overFace) {
    float nearestSqr = 1e30f;
    for (int i = 0; i < 3; i++) {
      Vec3 q;
      closestPointOnSegment(triangle[i], triangle[(i + 1) % 3], start, q);
      if ((start - q).lengthSqr() < nearestSqr) {
        nearestSqr = (start - q).lengthSqr();
        nearest = q;
      }
    }
  }
  const Vec3 away = start - nearest;
  const float d0 = away.length();
  if (d0 <= reach) {
    if (d0 > radius && !(away.dot(dir) < 0.0f))
      return false;  // grazing the skin and not closing in: the distance only grows
    if (overFace || !(d0 > 0.0f)) {
      // The slab plane on the start's side; for a start on the triangle, the one facing the motion.
      const bool front = d0 > 0.0f ? ds > 0.0f : n.dot(dir) < 0.0f;
      contact = front ? slab[0] : slab[1];
    } else {
      contact = touchingPlane(nearest, away * (1.0f / d0), radius);
    }
    fraction = 0.0f;
    return true;
  }

  float best = limit;
  bool found = false;
  // The face: the slab plane on the start's side, where the centre above it lies over the face.
  const float side = ds > 0.0f ? 1.0f : -1.0f;
  const float closing = -side * n.dot(dir);
  if (side * ds > reach && closing > 0.0f) {
    const float t = (side * ds - reach) / closing;
    if (t < best && triangle.pointInside(n, start + dir * t, 0.0f)) {
      best = t;
      contact = side > 0.0f ? slab[0] : slab[1];
      found = true;
    }
  }
  // The edges' cylinders, where the centre lies beside the edge rather than past an end.
  for (int i = 0; i < 3; i++) {
    const Vec3& a = triangle[i];
    const Vec3 e = triangle[(i + 1) % 3] - a;
    const float ee = e.dot(e);
    if (!(ee > 0.0f))
      continue;
    const Vec3 m = start - a;
    float t;
    if (!firstReach(m - e * (m.dot(e) / ee), dir - e * (dir.dot(e) / ee), reach, t) || !(t < best))
      continue;
    const Vec3 centre = start + dir * t;
    const float along = (centre - a).dot(e) / ee;
    if (along < 0.0f || along > 1.0f)
      continue;
    const Vec3 q = a + e * along;
    Vec3 outward = centre - q;
    outward.normalize();
    best = t;
    contact = touchingPlane(q, outward, radius);
    found = true;
  }
  // The corners' balls.
  for (int i = 0; i < 3; i++) {
    float t;
    if (!firstReach(start - triangle[i], dir, reach, t) || !(t < best))
      continue;
    Vec3 outward = start + dir * t - triangle[i];
    outward.normalize();
    best = t;
    contact = touchingPlane(triangle[i], outward, radius);
    found = true;
  }
  if (found)
    fraction = best;
  return found;
}

}  // namespace

int planeSegmentFraction(const Plane& plane, const Vec3& start, const Vec3& end, Vec3& point,
                         float* fraction, float epsilon) {
  const float ds = plane.distance(start);
  const float de = plane.distance(end);
  if (ds == de) {
    point = end;
    if (fraction)
      *fraction = 1.0f;
    return kCrossingParallel;
  }
  float f;
  int code;
  if (de < ds) {
    f = (ds - epsilon) / (ds - de);
    code = ds < 0.0f ? kCrossingBehind : kCrossingEnters;
    if (f < 0.0f && ds >= 0.0f)
      f = 0.0f;
  } else {
    f = (ds + epsilon) / (ds - de);
    code = kCrossingBehind;
  }
  point = plane.projectPoint(start * (1.0f - f) + end * f);
  if (fraction)
    *fraction = f;
  return code;
}

bool clipSegmentToPlanes(SurfaceTraceHit& hit, const Plane* planes, const Vec3& start, float& fraction,
                         const Vec3& end, int count) {
  if (count > 0) {
    float enter = -1.0f;
    float leave = 1.0f;
    bool startOutside = false;
    const Plane* hitPlane = &planes[0];
    for (int i = 0; i < count; i++) {
      const float ds = planes[i].distance(start);
      const float de = planes[i].distance(end);
      if (ds > 0.0f) {
        if (de >= kClipEpsilon || ds <= de)
          return false;
        startOutside = true;
      }
      if (ds <= 0.0f && de <= 0.0f)
        continue;
      if (ds > de) {
        const float f = std::max((ds - kClipEpsilon) / (ds - de), 0.0f);
        if (f > enter) {
          enter = f;
          hitPlane = &planes[i];
        }
      } else {
        const float f = std::min((ds + kClipEpsilon) / (ds - de), 1.0f);
        leave = std::min(leave, f);
      }
    }
    if (startOutside) {
      if (!(enter < leave && enter > -1.0f && enter < fraction))
        return false;
      fraction = std::max(enter, 0.0f);
      hit.plane = *hitPlane;
      hit.point = start + (end - start) * fraction;
      return true;
    }
    hit.plane = *hitPlane;
  } else {
    hit.plane = Plane();
  }
  fraction = 0.0f;
  hit.point = start;
  return true;
}

bool traceSurfaceTriangles(const SurfaceGeometry& geometry, const Vec3& start, const Vec3& end, float radius,
                           SurfaceTraceHit& hit, float& fraction, bool cullBackFaces) {
  if (!geometry.verts || !geometry.indexes)
    return false;
  // A segment that stays clear of the bounds grown by the radius meets no triangle. The whole
  // segment is tested: one point of the ray (where it enters the bounds' slabs) and its distance
  // from the bounds cannot tell whether the swept sphere passes within the radius elsewhere.
  const float grow = radius > 0.0f ? radius : 0.0f;
  if (!geometry.bounds.expanded(grow + kClipEpsilon).lineSegmentTest(start, end))
    return false;

  // Worked on locally: the caller's best hit survives a surface that offers nothing nearer.
  SurfaceTraceHit local;
  float best = 1.0f;
  const int numTris = geometry.numIndexes / 3;
  ConvexPolygon triangle;
  for (int t = 0; t < numTris; t++) {
    const int* tri = geometry.indexes + t * 3;
    bool valid = true;
    for (int k = 0; k < 3; k++)
      valid = valid && tri[k] >= 0 && tri[k] < geometry.numVerts;
    if (!valid)
      continue;
    triangle.clear();
    for (int k = 0; k < 3; k++)
      triangle.addPoint(vertexPosition(geometry, tri[k]));
    Plane plane;
    triangle.computePlane(plane);
    if (plane.normal().lengthSqr() == 0.0f)
      continue;  // a degenerate triangle has no side to hit

    if (radius > 0.0f) {
      Plane planes[kMaxGrownPlanes];
      const int count = triangle.toSlabPlanes(planes, kMaxGrownPlanes, radius * 2.0f, radius);
      if (cullBackFaces && !(planes[0].distance(start) > 0.0f))
        continue;
      // The slab's planes hold the grown triangle but stand out beyond its rounded edges and
      // corners, at a sharp corner by about radius / sin(angle / 2): missing them, or meeting
      // them no nearer than the best, rules the triangle out; meeting them leaves the sphere's
      // own first contact to decide.
      SurfaceTraceHit slabHit;
      float slabFraction = best;
      if (!clipSegmentToPlanes(slabHit, planes, start, slabFraction, end, count))
        continue;
      float f;
      Plane contact;
      if (sweptSphereContact(triangle, plane, planes, start, end - start, radius, best, f, contact)) {
        best = f;
        local.plane = contact;
        local.point = start + (end - start) * f;
        local.firstIndex = tri[0];
      }
    } else {
      if (cullBackFaces && !(plane.distance(start) > 0.0f))
        continue;
      Vec3 point;
      float f = 1.0f;
      planeSegmentFraction(plane, start, end, point, &f, 0.0f);
      if (f >= 0.0f && f <= best && triangle.pointInside(plane, point, kClipEpsilon)) {
        best = f;
        local.point = point;
        local.plane = plane;
        local.firstIndex = tri[0];
      }
    }
  }
  if (!(best < 1.0f) || !(best < fraction))
    return false;
  fraction = best;
  hit = local;
  return true;
}
