// The walk controller: a fixed-step loop over the character physics, independent of the frame
// rate, with the rendered position interpolated between the last two steps and the eye eased,
// so that stairs and crouching move the view smoothly. Flying with collision uses the same loop
// without gravity.

import { length, normalize, type Vec3 } from '../math/vec3';
import type { Box3 } from '../types';
import type { Body } from './body';
import { flyCollide, newCharacter, PHYSICS, stepCharacter, type CharacterState } from './character';
import type { FrameInput } from './input';
import { BodyProbe } from './probe';
import { findSpawn, type SpawnKind } from './spawn';

const MAX_STEPS = 12;
const SMOOTH_LIMIT = 0.45;
const SMOOTH_RATE = 16;
const EYE_RATE = 12;

export interface ControllerOptions {
  body: Body;
  stepHeight: number;
  /** Walking: gravity, stepping, jumping. Off: flying with collision. */
  physics: boolean;
}

export class WalkController {
  private c: CharacterState;
  private previousFeet: Vec3;
  private accumulator = 0;
  private jumpQueued = false;
  private shownY: number;
  private eyeHeight: number;
  private opts: ControllerOptions;

  constructor(
    private readonly probe: BodyProbe,
    options: ControllerOptions,
  ) {
    this.opts = options;
    this.c = newCharacter([0, 0, 0], options.body, options.stepHeight, -Infinity);
    this.previousFeet = this.c.feet;
    this.shownY = 0;
    this.eyeHeight = options.body.standEye;
  }

  /** New body or mode: the person stays where it is. */
  configure(options: ControllerOptions): void {
    this.opts = options;
    this.c = { ...this.c, stepHeight: options.stepHeight };
  }

  get state(): Readonly<CharacterState> {
    return this.c;
  }

  /** Places the person for walking from the camera at `from` looking along `direction`. */
  spawn(from: Vec3, direction: Vec3, bounds: Box3 | null): SpawnKind {
    const { body, stepHeight } = this.opts;
    const s = this.opts.physics
      ? findSpawn(this.probe, body, stepHeight, from, direction, bounds)
      : {
          feet: [from[0], from[1] - body.standEye, from[2]] as Vec3,
          kind: 'free' as const,
          groundPlane: bounds ? bounds.min.y : -Infinity,
        };
    this.place(s.feet, false, s.groundPlane);
    return s.kind;
  }

  /** Puts the person back where it was (a saved walk position). */
  resume(feet: Vec3, crouching: boolean, groundPlane = this.c.groundPlane): void {
    this.place(feet, crouching, groundPlane);
  }

  private place(feet: Vec3, crouching: boolean, groundPlane: number): void {
    const { body, stepHeight } = this.opts;
    this.c = { ...newCharacter(feet, body, stepHeight, groundPlane), crouching };
    this.previousFeet = feet;
    this.accumulator = 0;
    this.shownY = feet[1];
    this.eyeHeight = crouching ? body.crouchEye : body.standEye;
  }

  queueJump(): void {
    this.jumpQueued = true;
  }

  /** Leaving walk mode: no crouching, no queued jump. */
  clearCrouch(): void {
    this.c = { ...this.c, crouching: false };
    this.jumpQueued = false;
  }

  private eyeTarget(): number {
    return this.c.crouching ? this.opts.body.crouchEye : this.opts.body.standEye;
  }

  isSettled(): boolean {
    if (this.jumpQueued) return false;
    if (Math.abs(this.eyeHeight - this.eyeTarget()) > 1e-3) return false;
    if (!this.opts.physics) return true;
    return this.c.grounded && length(this.c.velocity) < 1e-3;
  }

  /** Advances by `dt` seconds of frame time and returns the eye position. */
  frame(dt: number, input: FrameInput, lookDir: Vec3, up: Vec3): Vec3 {
    const frameDt = Number.isFinite(dt) && dt > 0 ? dt : 0;
    this.accumulator = Math.min(this.accumulator + frameDt, MAX_STEPS * PHYSICS.step);
    let flat: Vec3 = [lookDir[0], 0, lookDir[2]];
    if (length(flat) < 1e-6) {
      const u: Vec3 = [-up[0], 0, -up[2]];
      flat = length(u) > 1e-6 ? u : [0, 0, -1];
    }
    const fwd = normalize(flat);
    const right: Vec3 = [-fwd[2], 0, fwd[0]];
    let move: Vec3 = [
      fwd[0] * input.forward + right[0] * input.right,
      0,
      fwd[2] * input.forward + right[2] * input.right,
    ];
    if (length(move) > 1) move = normalize(move);
    const { body } = this.opts;

    while (this.accumulator >= PHYSICS.step) {
      this.accumulator -= PHYSICS.step;
      this.previousFeet = this.c.feet;
      if (this.opts.physics) {
        const speed = (this.c.crouching ? 1.2 : input.run ? 6 : 2.5) * input.speedFactor;
        const jump = input.jump || this.jumpQueued;
        this.jumpQueued = false;
        const climb = (input.up ? 1 : 0) - (input.down ? 1 : 0);
        const moving = input.forward !== 0 || input.right !== 0;
        this.c = stepCharacter(this.probe, this.c, body, {
          wishVelocity: [move[0] * speed, 0, move[2] * speed],
          jump,
          crouch: input.crouch,
          climb,
          facing: fwd,
          release: moving || jump || input.crouch || input.tap,
        });
      } else {
        const speed = (input.run ? 7.5 : 3) * input.speedFactor;
        const vertical =
          ((input.jump || input.up ? 1 : 0) - (input.crouch || input.down ? 1 : 0)) * speed;
        this.c = flyCollide(this.probe, this.c, body, [move[0] * speed, vertical, move[2] * speed]);
      }
    }

    const a = this.accumulator / PHYSICS.step;
    const p = this.previousFeet;
    const f = this.c.feet;
    const feet: Vec3 = [
      p[0] + (f[0] - p[0]) * a,
      p[1] + (f[1] - p[1]) * a,
      p[2] + (f[2] - p[2]) * a,
    ];
    if (this.c.grounded && Math.abs(feet[1] - this.shownY) < SMOOTH_LIMIT) {
      this.shownY += (feet[1] - this.shownY) * Math.min(1, SMOOTH_RATE * frameDt);
    } else {
      this.shownY = feet[1];
    }
    const target = this.eyeTarget();
    this.eyeHeight += (target - this.eyeHeight) * Math.min(1, EYE_RATE * frameDt);
    if (Math.abs(target - this.eyeHeight) < 5e-4) this.eyeHeight = target;
    return [feet[0], this.shownY + this.eyeHeight, feet[2]];
  }

  /** The person's feet as last stepped. */
  feet(): Vec3 {
    return this.c.feet;
  }
}

export interface FreeFlight {
  velocity: Vec3;
}

const FLY_EASE = 0.2;
export const FLY_HOLD_MS = 400;

/**
 * Flying without collision, per frame: the camera and its target move together by the eased
 * velocity times a step that grows with the camera's distance to its target, so flying through
 * a large site is as quick as through a room. Returns the offset to add to both. The motion
 * goes on (easing out) for 400 ms after the last key.
 */
export function freeFlightOffset(
  flight: FreeFlight,
  input: FrameInput,
  viewDir: Vec3,
  cameraDistance: number,
  speed: number,
): Vec3 {
  const view = normalize(viewDir);
  const right = normalize([-view[2], 0, view[0]]);
  const vertical = (input.up ? 1 : 0) - (input.down ? 1 : 0);
  const wish: Vec3 = [
    view[0] * input.forward + right[0] * input.right,
    view[1] * input.forward + vertical,
    view[2] * input.forward + right[2] * input.right,
  ];
  const v = flight.velocity;
  flight.velocity = [
    v[0] + (wish[0] - v[0]) * FLY_EASE,
    v[1] + (wish[1] - v[1]) * FLY_EASE,
    v[2] + (wish[2] - v[2]) * FLY_EASE,
  ];
  const step =
    Math.max(0.02, cameraDistance * 0.004) * speed * (input.run ? 2 : 1) * (input.slow ? 0.5 : 1);
  return [flight.velocity[0] * step, flight.velocity[1] * step, flight.velocity[2] * step];
}
