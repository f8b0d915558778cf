// The walking character's fixed step: crouching, acceleration toward the wished velocity,
// jumping, climbing walls, gravity, collisions with stepping onto risers, and staying on stairs
// and ramps going down. One call advances the body by one physics step of `dt` seconds.

import { length, type Vec3 } from '../math/vec3';
import type { Body } from './body';
import { BodyProbe } from './probe';

export const PHYSICS = {
  step: 1 / 120,
  gravity: 12,
  jumpSpeed: 4.6,
  climbSpeed: 1.6,
  fastestFall: 40,
  subStep: 0.08,
  passes: 4,
  wallProbe: 0.12,
  groundAccel: 14,
  airAccel: 2.5,
} as const;

export interface CharacterState {
  feet: Vec3;
  velocity: Vec3;
  grounded: boolean;
  crouching: boolean;
  climbing: boolean;
  /** The wall being climbed, as its horizontal normal toward the body. */
  climbWall: Vec3 | null;
  height: number;
  stepHeight: number;
  /** The feet never go below this height (the bottom of the scene bounds). */
  groundPlane: number;
}

export interface StepInput {
  /** Horizontal, in m/s. */
  wishVelocity: Vec3;
  jump: boolean;
  crouch: boolean;
  /** +1 climbs up (E), −1 down (Q), 0 none. */
  climb: number;
  /** Horizontal unit facing direction. */
  facing: Vec3;
  /** Any move, jump, crouch or tap input: lets go of a wall. */
  release: boolean;
}

export function newCharacter(
  feet: Vec3,
  body: Body,
  stepHeight: number,
  groundPlane: number,
): CharacterState {
  return {
    feet,
    velocity: [0, 0, 0],
    grounded: false,
    crouching: false,
    climbing: false,
    climbWall: null,
    height: body.standHeight,
    stepHeight,
    groundPlane,
  };
}

interface MoveResult {
  feet: Vec3;
  /** The last wall touched, if any. */
  wall: Vec3 | null;
}

/**
 * Moves the body horizontally by `delta` in sub-steps of at most 0.08 m, pushing it out of walls
 * after each sub-step. A sub-step that would put geometry inside the body above `from` (a slab
 * between two rings of rays) is taken back, and the move ends there.
 */
export function moveHorizontal(
  probe: BodyProbe,
  start: Vec3,
  delta: Vec3,
  height: number,
  radius: number,
  from = 0,
): MoveResult {
  const total = Math.hypot(delta[0], delta[2]);
  const steps = Math.max(1, Math.ceil(total / PHYSICS.subStep));
  let feet = start;
  let wall: Vec3 | null = null;
  for (let i = 0; i < steps; i++) {
    const before = feet;
    let p: Vec3 = [feet[0] + delta[0] / steps, feet[1], feet[2] + delta[2] / steps];
    for (let pass = 0; pass < PHYSICS.passes; pass++) {
      const contacts = probe.wallContacts(p, height, radius, from);
      if (contacts.length === 0) break;
      contacts.sort((a, b) => a.distance - b.distance);
      const at = p;
      for (const c of contacts) {
        // Each wall is measured again from where the earlier pushes of this pass left the body.
        const d = c.distance + (p[0] - at[0]) * c.normal[0] + (p[2] - at[2]) * c.normal[2];
        const depth = radius - d;
        if (depth <= 0) continue;
        p = [p[0] + c.normal[0] * depth, p[1], p[2] + c.normal[2] * depth];
        // Only a wall against the move stops it; one behind or beside only pushes.
        if (c.normal[0] * delta[0] + c.normal[2] * delta[2] < -1e-9) wall = c.normal;
      }
    }
    const lift = Math.max(from, 0.02);
    if (probe.ceilingAbove(p, radius * 0.9, lift, Math.max(0, height - lift - 0.02)) !== null) {
      feet = before;
      wall = wall ?? [0, 0, 0];
      break;
    }
    feet = p;
  }
  return { feet, wall };
}

function horizontalDistance(a: Vec3, b: Vec3): number {
  return Math.hypot(a[0] - b[0], a[2] - b[2]);
}

/** Advances the character by one fixed step. */
export function stepCharacter(
  probe: BodyProbe,
  c: CharacterState,
  body: Body,
  input: StepInput,
  dt: number = PHYSICS.step,
): CharacterState {
  let { feet, grounded, crouching, climbing, climbWall } = c;
  let [vx, vy, vz] = c.velocity;
  const r = body.radius;

  // 1. Crouch at once; stand up only where the standing body fits.
  if (input.crouch) crouching = true;
  else if (crouching && probe.fits(feet, body.standHeight, r, c.stepHeight)) crouching = false;
  const height = crouching ? body.crouchHeight : body.standHeight;

  // 2. Horizontal velocity eases toward the wish, quickly on the ground, slowly in the air.
  const k = Math.min(1, (grounded ? PHYSICS.groundAccel : PHYSICS.airAccel) * dt);
  vx += (input.wishVelocity[0] - vx) * k;
  vz += (input.wishVelocity[2] - vz) * k;

  // 3. Jump.
  if (grounded && input.jump && !crouching) {
    vy = PHYSICS.jumpSpeed;
    grounded = false;
  }

  // 4. Climbing a wall in front, or gravity.
  const wallInFront = (): Vec3 | null => {
    const d = probe.wallAhead(feet, height * 0.5, input.facing, r + PHYSICS.wallProbe);
    return d === null ? null : input.facing;
  };
  if (!climbing && input.climb !== 0 && !input.release && wallInFront()) {
    climbing = true;
    climbWall = input.facing;
  } else if (climbing) {
    const gone = !wallInFront();
    if (gone || input.release || (grounded && input.climb <= 0)) {
      climbing = false;
      climbWall = null;
    }
  }
  if (climbing) {
    vx = 0;
    vz = 0;
    vy = input.climb * PHYSICS.climbSpeed;
  } else {
    vy = Math.max(-PHYSICS.fastestFall, vy - PHYSICS.gravity * dt);
  }

  // 5. Horizontal move, stepping onto what a wall turned out to be only a riser.
  const wish: Vec3 = [vx * dt, 0, vz * dt];
  const wishLength = Math.hypot(wish[0], wish[2]);
  let stepped = false;
  let moved = moveHorizontal(probe, feet, wish, height, r);
  if (
    grounded &&
    wishLength > 1e-9 &&
    (moved.wall !== null || horizontalDistance(moved.feet, feet) < 0.95 * wishLength)
  ) {
    const room = probe.ceilingAbove(feet, r, height - 0.02, c.stepHeight + 0.02);
    const lift = room === null ? c.stepHeight : Math.max(0, Math.min(c.stepHeight, room - 0.02));
    if (lift > 0) {
      const lifted: Vec3 = [feet[0], feet[1] + lift, feet[2]];
      // Stopped a radius away from the riser, the body steps on far enough for its footprint
      // (0.6 r) to stand on it, so the next tick does not step it off again.
      const nudge = 0.4 * r + 0.02;
      const onto: Vec3 =
        moved.wall && length(moved.wall) > 0
          ? [wish[0] - moved.wall[0] * nudge, 0, wish[2] - moved.wall[2] * nudge]
          : wish;
      const tried = moveHorizontal(probe, lifted, onto, height, r);
      if (horizontalDistance(tried.feet, feet) > horizontalDistance(moved.feet, feet) + 1e-6) {
        // The riser's top lies just beyond the wall that stopped the flat move.
        const beyond: Vec3[] = moved.wall
          ? [
              [
                tried.feet[0] - moved.wall[0] * (r + 0.02),
                tried.feet[1],
                tried.feet[2] - moved.wall[2] * (r + 0.02),
              ],
            ]
          : [];
        const ground = settle(probe, tried.feet, r, lift + 0.02, beyond);
        if (ground !== null && ground >= feet[1] - 1e-6) {
          moved = { feet: [tried.feet[0], ground, tried.feet[2]], wall: tried.wall };
          stepped = true;
        }
      }
    }
  }
  feet = moved.feet;
  if (moved.wall && length(moved.wall) > 0) {
    // Touching a wall removes the velocity into it.
    const into = vx * moved.wall[0] + vz * moved.wall[2];
    if (into < 0) {
      vx -= moved.wall[0] * into;
      vz -= moved.wall[2] * into;
    }
  }

  // 6. Vertical move: landing sets grounded, a ceiling stops a rise.
  const dy = vy * dt;
  if (dy > 0) {
    const room = probe.ceilingAbove(feet, r, height - 0.02, dy + 0.02);
    if (room !== null) {
      feet = [feet[0], feet[1] + Math.max(0, room - 0.02), feet[2]];
      vy = 0;
    } else {
      feet = [feet[0], feet[1] + dy, feet[2]];
    }
    grounded = false;
  } else {
    // Ground up to a step above the feet counts, so a ramp walked up lifts the body.
    const ground = probe.groundBelow(feet, r, c.stepHeight, -dy + 1e-3);
    if (ground !== null && ground >= feet[1] + dy - 1e-9 && !climbing) {
      feet = [feet[0], ground, feet[2]];
      grounded = true;
      vy = 0;
    } else if (ground !== null && climbing && ground >= feet[1] + dy) {
      feet = [feet[0], ground, feet[2]];
      grounded = true;
    } else {
      feet = [feet[0], feet[1] + dy, feet[2]];
      grounded = false;
    }
  }

  // 7. Stay on stairs and ramps going down.
  if ((stepped || c.grounded) && vy <= 0 && !grounded && !climbing) {
    const ground = probe.groundBelow(feet, r, 0.02, c.stepHeight + 0.02);
    if (ground !== null) {
      feet = [feet[0], ground, feet[2]];
      grounded = true;
      vy = 0;
    }
  }

  // 8. Never below the ground plane.
  if (feet[1] <= c.groundPlane) {
    feet = [feet[0], c.groundPlane, feet[2]];
    if (vy <= 0) {
      grounded = true;
      vy = 0;
    }
  }

  return {
    ...c,
    feet,
    velocity: [vx, vy, vz],
    grounded,
    crouching,
    climbing,
    climbWall,
    height,
  };
}

/** Settles a lifted body down in steps of at most 0.08 m until it stands on ground. */
function settle(
  probe: BodyProbe,
  feet: Vec3,
  radius: number,
  depth: number,
  extra: readonly Vec3[],
): number | null {
  let y = feet[1];
  let left = depth;
  while (left > 0) {
    const step = Math.min(PHYSICS.subStep, left);
    const at: Vec3 = [feet[0], y, feet[2]];
    const lowered = extra.map((p): Vec3 => [p[0], y, p[2]]);
    const ground = probe.groundBelow(at, radius, 0.005, step, lowered);
    if (ground !== null) return ground;
    y -= step;
    left -= step;
  }
  return null;
}

/**
 * Flying with collision: the move of one step, horizontal and vertical, through the collision
 * resolution without gravity.
 */
export function flyCollide(
  probe: BodyProbe,
  c: CharacterState,
  body: Body,
  velocity: Vec3,
  dt: number = PHYSICS.step,
): CharacterState {
  const r = body.radius;
  const h = body.standHeight;
  const moved = moveHorizontal(probe, c.feet, [velocity[0] * dt, 0, velocity[2] * dt], h, r);
  let feet = moved.feet;
  const dy = velocity[1] * dt;
  if (dy > 0) {
    const room = probe.ceilingAbove(feet, r, h - 0.02, dy + 0.02);
    feet = [feet[0], feet[1] + (room === null ? dy : Math.max(0, room - 0.02)), feet[2]];
  } else if (dy < 0) {
    const ground = probe.groundBelow(feet, r, 0.02, -dy + 0.02);
    feet = [feet[0], ground === null ? feet[1] + dy : Math.max(ground, feet[1] + dy), feet[2]];
  }
  if (feet[1] < c.groundPlane) feet = [feet[0], c.groundPlane, feet[2]];
  const vel: Vec3 = dt > 0 ? [(feet[0] - c.feet[0]) / dt, 0, (feet[2] - c.feet[2]) / dt] : velocity;
  return { ...c, feet, velocity: vel, grounded: false, climbing: false, height: h };
}
