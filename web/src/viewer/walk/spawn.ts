// Where the person stands when walking starts at the camera: on the floor below when the camera
// is inside the building, else on a floor near what the camera looks at, preferring a spot
// enclosed on all sides (inside the building rather than on its roof or outside it), and the
// ground plane when nothing is found.

import { add, normalize, scale, type Vec3 } from '../math/vec3';
import type { Box3 } from '../types';
import type { Body } from './body';
import { BodyProbe, FLOOR_NORMAL_Y } from './probe';

export type SpawnKind = 'free' | 'floor-below' | 'view-target' | 'ground-plane';

export interface Spawn {
  feet: Vec3;
  kind: SpawnKind;
  /** The feet never go below it: the bottom of the scene bounds, or where the person stood. */
  groundPlane: number;
}

const FLOOR_CASTS = 8;
const INTERIOR_FLOOR_TRIES = 64;
const LINE_SAMPLES = 48;
const GRID = 16;
const ENCLOSURE_REACH = 60;
const FIT_RINGS = [0.35, 0.7, 1.2];

const tuple = (p: { x: number; y: number; z: number }): Vec3 => [p.x, p.y, p.z];

/** The floors straight below `from`, top first, skipping surfaces that are no floor. */
function floorsBelow(probe: BodyProbe, from: Vec3, reach: number, limit: number): Vec3[] {
  const floors: Vec3[] = [];
  let origin = from;
  let left = reach;
  for (let i = 0; i < limit && left > 0; i++) {
    const hit = probe.ray(origin, [0, -1, 0], left);
    if (!hit) break;
    if (Math.abs(hit.normal[1]) > FLOOR_NORMAL_Y) floors.push(hit.point);
    const skip = hit.distance + 1e-3;
    origin = [origin[0], origin[1] - skip, origin[2]];
    left -= skip;
  }
  return floors;
}

/** A floor with a standing height of free space above it. */
function isInterior(probe: BodyProbe, floor: Vec3, body: Body): boolean {
  return probe.ray(add(floor, [0, 0.01, 0]), [0, 1, 0], body.standHeight) === null;
}

/** Rays 1 m above the floor meet something within 60 m in all four horizontal directions. */
function isEnclosed(probe: BodyProbe, floor: Vec3): boolean {
  const at = add(floor, [0, 1, 0]);
  const dirs: Vec3[] = [
    [1, 0, 0],
    [-1, 0, 0],
    [0, 0, 1],
    [0, 0, -1],
  ];
  return dirs.every((d) => probe.ray(at, d, ENCLOSURE_REACH) !== null);
}

/** The standing body at `floor`, moved to a nearby spot when it overlaps something there. */
function fit(probe: BodyProbe, floor: Vec3, body: Body, stepHeight: number): Vec3 | null {
  const r = body.radius;
  if (probe.fits(floor, body.standHeight, r, stepHeight)) return floor;
  for (const ring of FIT_RINGS) {
    for (let i = 0; i < 8; i++) {
      const a = (i / 8) * 2 * Math.PI;
      const p: Vec3 = [floor[0] + Math.cos(a) * ring, floor[1], floor[2] + Math.sin(a) * ring];
      const g = probe.groundBelow(p, r * 0.5, stepHeight, stepHeight);
      if (g === null || Math.abs(g - floor[1]) > stepHeight) continue;
      const feet: Vec3 = [p[0], g, p[2]];
      if (probe.fits(feet, body.standHeight, r, stepHeight)) return feet;
    }
  }
  return null;
}

function inside(p: Vec3, b: Box3, above: number): boolean {
  return (
    p[0] >= b.min.x &&
    p[0] <= b.max.x &&
    p[2] >= b.min.z &&
    p[2] <= b.max.z &&
    p[1] >= b.min.y &&
    p[1] <= b.max.y + above
  );
}

/** Where the horizontal view line enters and leaves the bounds' footprint, as ray parameters. */
function footprintSpan(from: Vec3, dir: Vec3, b: Box3): [number, number] | null {
  let t0 = 0;
  let t1 = Infinity;
  const axes: [number, number, number][] = [
    [0, b.min.x, b.max.x],
    [2, b.min.z, b.max.z],
  ];
  for (const [k, lo, hi] of axes) {
    const o = from[k]!;
    const d = dir[k]!;
    if (Math.abs(d) < 1e-12) {
      if (o < lo || o > hi) return null;
      continue;
    }
    let a = (lo - o) / d;
    let c = (hi - o) / d;
    if (a > c) [a, c] = [c, a];
    t0 = Math.max(t0, a);
    t1 = Math.min(t1, c);
  }
  return t1 >= t0 ? [t0, t1] : null;
}

export function findSpawn(
  probe: BodyProbe,
  body: Body,
  stepHeight: number,
  from: Vec3,
  direction: Vec3,
  bounds: Box3 | null,
): Spawn {
  if (!bounds) {
    const feet: Vec3 = [from[0], from[1] - body.standEye, from[2]];
    return { feet, kind: 'free', groundPlane: feet[1] };
  }
  const groundPlane = bounds.min.y;
  const lo = tuple(bounds.min);
  const hi = tuple(bounds.max);
  const diagonal = Math.hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  const top = hi[1] + body.standHeight + 1;

  if (inside(from, bounds, body.standHeight)) {
    for (const floor of floorsBelow(probe, from, from[1] - lo[1] + 1, FLOOR_CASTS)) {
      const feet = fit(probe, floor, body, stepHeight);
      if (feet) return { feet, kind: 'floor-below', groundPlane };
    }
  }

  const dir = normalize(direction);
  const hit = probe.ray(from, dir, 2 * diagonal + 100);
  let viewTarget: Vec3 | null = null;
  if (hit) {
    viewTarget = hit.point;
    const back = add(hit.point, scale(dir, -Math.min(hit.distance, 0.6)));
    const start = add(back, [0, 0.5, 0]);
    for (const floor of floorsBelow(probe, start, start[1] - lo[1] + 1, INTERIOR_FLOOR_TRIES)) {
      if (!isInterior(probe, floor, body)) continue;
      const feet = fit(probe, floor, body, stepHeight);
      if (feet) return { feet, kind: 'view-target', groundPlane };
    }
  }

  // The footprint: first along the view line, then a grid nearest the view target first.
  const flat = normalize([dir[0], 0, dir[2]]);
  const samples: Vec3[] = [];
  const span = flat[0] !== 0 || flat[2] !== 0 ? footprintSpan(from, flat, bounds) : null;
  if (span) {
    for (let i = 0; i < LINE_SAMPLES; i++) {
      const t = span[0] + ((span[1] - span[0]) * (i + 0.5)) / LINE_SAMPLES;
      samples.push([from[0] + flat[0] * t, top, from[2] + flat[2] * t]);
    }
  }
  const centre: Vec3 = [(lo[0] + hi[0]) / 2, top, (lo[2] + hi[2]) / 2];
  const aim = viewTarget ?? centre;
  const grid: Vec3[] = [];
  for (let i = 0; i < GRID; i++) {
    for (let j = 0; j < GRID; j++) {
      grid.push([
        lo[0] + ((hi[0] - lo[0]) * (i + 0.5)) / GRID,
        top,
        lo[2] + ((hi[2] - lo[2]) * (j + 0.5)) / GRID,
      ]);
    }
  }
  const d2 = (p: Vec3) => (p[0] - aim[0]) ** 2 + (p[2] - aim[2]) ** 2;
  grid.sort((a, b) => d2(a) - d2(b));
  samples.push(...grid);

  let anyFloor: Vec3 | null = null;
  for (const s of samples) {
    for (const floor of floorsBelow(probe, s, top - lo[1] + 1, INTERIOR_FLOOR_TRIES)) {
      if (!isInterior(probe, floor, body)) continue;
      const feet = fit(probe, floor, body, stepHeight);
      if (!feet) continue;
      if (isEnclosed(probe, feet)) return { feet, kind: 'view-target', groundPlane };
      anyFloor ??= feet;
    }
  }
  if (anyFloor) return { feet: anyFloor, kind: 'view-target', groundPlane };
  return { feet: [from[0], groundPlane, from[2]], kind: 'ground-plane', groundPlane };
}
