// Collisions of a body against the scene, answered by the scene's world ray caster: the caster
// already leaves out what is hidden, not isolated or cut away by a section, and places every
// model, so walking collides with exactly what the user sees. Elements of pass-through types
// (doors, spaces, openings...) are looked through: a ray that meets one goes on behind it.
//
// The body is an upright cylinder of radius r from the feet to the top. Walls are found by rings
// of horizontal rays from the body's axis at several heights; floors and ceilings by vertical
// rays from the axis and four points around it. A surface whose normal has an upward (or
// downward) component above 0.7 is a floor (or ceiling), anything steeper is a wall.

import { add, dot, scale, type Vec3 } from '../math/vec3';
import type { RayHit, WorldRayCaster } from '../types';

export const FLOOR_NORMAL_Y = 0.7;

/** Casts a world ray and skips what the body passes through. */
export type SolidCaster = (origin: Vec3, direction: Vec3, maxDistance: number) => RayHit | null;

const PASS_EPSILON = 1e-4;
const MAX_PASSES = 16;

export function solidCaster(
  cast: WorldRayCaster,
  typeOf: (expressId: number) => string | undefined,
  passesThrough: (ifcType: string | undefined) => boolean,
): SolidCaster {
  return (origin, direction, maxDistance) => {
    let from = origin;
    let travelled = 0;
    for (let i = 0; i < MAX_PASSES; i++) {
      const left = maxDistance - travelled;
      if (left <= 0) return null;
      const hit = cast({ origin: from, direction }, left);
      if (!hit) return null;
      if (!passesThrough(typeOf(hit.expressId))) {
        return travelled === 0 ? hit : { ...hit, distance: hit.distance + travelled };
      }
      const skip = hit.distance + PASS_EPSILON;
      travelled += skip;
      from = add(from, scale(direction, skip));
    }
    return null;
  };
}

export interface WallContact {
  /** Horizontal unit normal of the wall, pointing toward the body. */
  normal: Vec3;
  /** Horizontal distance from the body's axis to the wall plane. */
  distance: number;
}

const RING_DIRECTIONS = 8;
const RING: Vec3[] = Array.from({ length: RING_DIRECTIONS }, (_, i) => {
  const a = (i / RING_DIRECTIONS) * 2 * Math.PI;
  return [Math.cos(a), 0, Math.sin(a)] as Vec3;
});
/** A ring ray reaches the radius over the widest angle between two ring directions. */
const RING_REACH = 1 / Math.cos(Math.PI / RING_DIRECTIONS);
/** Wall rays start this far above the feet: a riser up to the step height is stepped onto. */
export const LOWEST_PROBE = 0.01;
const LEVEL_SPACING = 0.3;
const TOP_MARGIN = 0.03;

/** Heights above the feet of the wall rings of a body `height` tall. */
export function probeLevels(height: number): number[] {
  const top = Math.max(LOWEST_PROBE, height - TOP_MARGIN);
  const n = Math.max(1, Math.ceil((top - LOWEST_PROBE) / LEVEL_SPACING));
  return Array.from({ length: n + 1 }, (_, i) => LOWEST_PROBE + ((top - LOWEST_PROBE) * i) / n);
}

/** The model's triangles as the body meets them (see collision_world.ts). */
export interface BodyWorld {
  /** Short casts of the body itself: floors, ceilings, the wall ahead. */
  cast: SolidCaster;
  /** Walls within `radius` of the axis through `feet`, between `lo` and `hi` over the feet. */
  walls(feet: Vec3, lo: number, hi: number, radius: number): WallContact[];
}

export class BodyProbe {
  private readonly bodyCast: SolidCaster;

  /**
   * `cast` answers what is a ray by nature (spawning's casts); with a `world`, the body's own
   * contacts come from the model's triangles, without one from rings of rays.
   */
  constructor(
    private readonly cast: SolidCaster,
    private readonly world?: BodyWorld,
  ) {
    this.bodyCast = world?.cast ?? cast;
  }

  /** Walls closer to the axis than the radius, of a body standing at `feet`. */
  wallContacts(feet: Vec3, height: number, radius: number, from = 0): WallContact[] {
    if (this.world) {
      const top = Math.max(LOWEST_PROBE, height - TOP_MARGIN);
      return this.world.walls(feet, Math.max(from, LOWEST_PROBE), top, radius);
    }
    const contacts: WallContact[] = [];
    const reach = radius * RING_REACH + 1e-3;
    for (const level of probeLevels(height)) {
      if (level < from) continue;
      const axis: Vec3 = [feet[0], feet[1] + level, feet[2]];
      for (const dir of RING) {
        const hit = this.bodyCast(axis, dir, reach);
        if (!hit || Math.abs(hit.normal[1]) > FLOOR_NORMAL_Y) continue;
        const h = Math.hypot(hit.normal[0], hit.normal[2]);
        if (h < 1e-9) continue;
        let n: Vec3 = [hit.normal[0] / h, 0, hit.normal[2] / h];
        if (dot(n, dir) > 0) n = scale(n, -1);
        const distance = dot([axis[0] - hit.point[0], 0, axis[2] - hit.point[2]], n);
        if (distance < radius) contacts.push({ normal: n, distance: Math.max(0, distance) });
      }
    }
    return contacts;
  }

  /** The points whose vertical rays stand for the body's footprint. */
  private footprint(feet: Vec3, radius: number): Vec3[] {
    const o = radius * 0.6;
    return [
      feet,
      [feet[0] + o, feet[1], feet[2]],
      [feet[0] - o, feet[1], feet[2]],
      [feet[0], feet[1], feet[2] + o],
      [feet[0], feet[1], feet[2] - o],
    ];
  }

  /**
   * The highest floor under the footprint between `above` over the feet and `below` under them,
   * or null. Only floor-like surfaces count.
   */
  groundBelow(
    feet: Vec3,
    radius: number,
    above: number,
    below: number,
    extra: readonly Vec3[] = [],
  ): number | null {
    let best: number | null = null;
    for (const p of [...this.footprint(feet, radius), ...extra]) {
      const hit = this.bodyCast([p[0], p[1] + above, p[2]], [0, -1, 0], above + below);
      if (!hit || Math.abs(hit.normal[1]) <= FLOOR_NORMAL_Y) continue;
      const y = hit.point[1];
      if (best === null || y > best) best = y;
    }
    return best;
  }

  /** Distance from `from` over the feet up to the lowest thing above, within `reach`, or null. */
  ceilingAbove(feet: Vec3, radius: number, from: number, reach: number): number | null {
    let best: number | null = null;
    for (const p of this.footprint(feet, radius)) {
      const hit = this.bodyCast([p[0], p[1] + from, p[2]], [0, 1, 0], reach);
      if (hit && (best === null || hit.distance < best)) best = hit.distance;
    }
    return best;
  }

  /** True when a body of `height` at `feet` overlaps nothing (risers below `from` allowed). */
  fits(feet: Vec3, height: number, radius: number, from = LOWEST_PROBE): boolean {
    const lift = Math.max(from, LOWEST_PROBE);
    if (this.ceilingAbove(feet, radius, lift, height - lift) !== null) return false;
    return this.wallContacts(feet, height, radius, from).every((c) => c.distance > radius - 0.02);
  }

  /** A horizontal ray at `level` over the feet: the distance to a wall, or null. */
  wallAhead(feet: Vec3, level: number, direction: Vec3, reach: number): number | null {
    const hit = this.bodyCast([feet[0], feet[1] + level, feet[2]], direction, reach);
    if (!hit || Math.abs(hit.normal[1]) > FLOOR_NORMAL_Y) return null;
    return hit.distance;
  }

  ray(origin: Vec3, direction: Vec3, reach: number): RayHit | null {
    return this.cast(origin, direction, reach);
  }
}
