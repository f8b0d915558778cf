// The third-person figure: a stick person drawn on the overlay at the walker's place when the
// camera follows from behind, sized from its projected height so it reads at any distance.

import { add, scale, type Vec3 } from '../math/vec3';

export type Point2 = readonly [number, number];

export interface Figure {
  feet: Point2;
  hip: Point2;
  shoulder: Point2;
  head: Point2;
  top: Point2;
  shoulders: [Point2, Point2];
  hands: [Point2, Point2];
  soles: [Point2, Point2];
  headRadius: number;
  shadow: { center: Point2; rx: number; ry: number };
  strokeWidth: number;
}

/**
 * The figure of a person standing at `feet` (height h, radius r), with `right` the horizontal
 * unit vector to the right of the view; null when any of its points cannot be projected.
 */
export function thirdPersonFigure(
  project: (p: Vec3) => Point2 | null,
  feet: Vec3,
  h: number,
  r: number,
  right: Vec3,
): Figure | null {
  const at = (height: number, side = 0): Vec3 => add(add(feet, [0, height, 0]), scale(right, side));
  const world = {
    feet: at(0),
    hip: at(0.46 * h),
    shoulder: at(0.78 * h),
    head: at(0.9 * h),
    top: at(h),
    shoulderL: at(0.76 * h, -0.65 * r),
    shoulderR: at(0.76 * h, 0.65 * r),
    handL: at(0.48 * h, -0.85 * r),
    handR: at(0.48 * h, 0.85 * r),
    soleL: at(0, -0.35 * r),
    soleR: at(0, 0.35 * r),
    edge: at(0, r),
  };
  const s: Record<string, Point2> = {};
  for (const [k, p] of Object.entries(world)) {
    const q = project(p);
    if (!q) return null;
    s[k] = q;
  }
  const px = (k: string) => s[k]!;
  const dist = (a: Point2, b: Point2) => Math.hypot(a[0] - b[0], a[1] - b[1]);
  const H = Math.max(24, dist(px('feet'), px('top')));
  const bodyRadius = Math.max(8, dist(px('feet'), px('edge')));
  return {
    feet: px('feet'),
    hip: px('hip'),
    shoulder: px('shoulder'),
    head: px('head'),
    top: px('top'),
    shoulders: [px('shoulderL'), px('shoulderR')],
    hands: [px('handL'), px('handR')],
    soles: [px('soleL'), px('soleR')],
    headRadius: Math.max(4, 0.085 * H),
    shadow: { center: px('feet'), rx: bodyRadius, ry: Math.max(3, 0.42 * bodyRadius) },
    strokeWidth: Math.min(8, Math.max(2.5, 0.045 * H)),
  };
}
