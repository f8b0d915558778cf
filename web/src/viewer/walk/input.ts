// The walker's input: keys held, the look drag and the touch joystick, turned once per frame into
// the movement the controller needs. Keys are read by their physical position (event.code), so
// W A S D sit in the same place on every keyboard layout.

export type WalkKey =
  'forward' | 'back' | 'left' | 'right' | 'jump' | 'crouch' | 'down' | 'up' | 'run' | 'slow';

const KEY_CODES: Readonly<Record<string, WalkKey>> = {
  KeyW: 'forward',
  ArrowUp: 'forward',
  KeyS: 'back',
  ArrowDown: 'back',
  KeyA: 'left',
  ArrowLeft: 'left',
  KeyD: 'right',
  ArrowRight: 'right',
  Space: 'jump',
  KeyZ: 'crouch',
  KeyQ: 'down',
  KeyE: 'up',
  ShiftLeft: 'run',
  ShiftRight: 'run',
  AltLeft: 'slow',
  AltRight: 'slow',
};

const MOVEMENT: ReadonlySet<WalkKey> = new Set(['forward', 'back', 'left', 'right']);

/** Radius of the touch joystick's knob travel in CSS pixels. */
export const JOYSTICK_RADIUS_PX = 46;
/** Radians of turn per pixel of look drag. */
export const LOOK_RADIANS_PER_PX = 0.0025;
export const PITCH_LIMIT = 1.45;

export function walkKeyOf(code: string): WalkKey | null {
  return KEY_CODES[code] ?? null;
}

/** The joystick's axes from the knob's offset: −1..1 each, the offset held inside the radius. */
export function joystickAxes(dx: number, dy: number): { x: number; y: number } {
  const d = Math.hypot(dx, dy);
  const s = d > JOYSTICK_RADIUS_PX ? JOYSTICK_RADIUS_PX / d : 1;
  return { x: (dx * s) / JOYSTICK_RADIUS_PX, y: (-dy * s) / JOYSTICK_RADIUS_PX };
}

export interface FrameInput {
  forward: number;
  right: number;
  /** Walk speed / 0.3, halved with Alt. */
  speedFactor: number;
  run: boolean;
  slow: boolean;
  jump: boolean;
  crouch: boolean;
  up: boolean;
  down: boolean;
  /** A movement key went down since the last frame. */
  tap: boolean;
}

const clamp1 = (v: number) => Math.max(-1, Math.min(1, v));

export class WalkInput {
  private held = new Set<WalkKey>();
  private tapped = false;
  private joystick = { x: 0, y: 0 };
  private touchJump = false;
  private touchCrouch = false;
  /** Milliseconds of the last key change: flying keeps moving shortly after. */
  lastKeyMs = -Infinity;

  /** A key went down; true when walking uses it. */
  keyDown(code: string, nowMs = 0): boolean {
    const k = walkKeyOf(code);
    if (!k) return false;
    if (MOVEMENT.has(k) && !this.held.has(k)) this.tapped = true;
    this.held.add(k);
    this.lastKeyMs = nowMs;
    return true;
  }

  keyUp(code: string, nowMs = 0): boolean {
    const k = walkKeyOf(code);
    if (!k) return false;
    this.held.delete(k);
    this.lastKeyMs = nowMs;
    return true;
  }

  setJoystick(dx: number, dy: number): void {
    this.joystick = joystickAxes(dx, dy);
  }

  releaseJoystick(): void {
    this.joystick = { x: 0, y: 0 };
  }

  setTouchJump(on: boolean): void {
    this.touchJump = on;
  }

  toggleTouchCrouch(): boolean {
    this.touchCrouch = !this.touchCrouch;
    return this.touchCrouch;
  }

  /** Anything held. */
  get anyHeld(): boolean {
    return this.held.size > 0 || this.joystick.x !== 0 || this.joystick.y !== 0;
  }

  /** Everything let go (leaving walk mode, the window losing focus). */
  reset(): void {
    this.held.clear();
    this.tapped = false;
    this.joystick = { x: 0, y: 0 };
    this.touchJump = false;
    this.touchCrouch = false;
  }

  /** This frame's input; the tap flag is consumed. */
  frame(walkSpeed: number): FrameInput {
    const h = (k: WalkKey) => (this.held.has(k) ? 1 : 0);
    const slow = this.held.has('slow');
    const tap = this.tapped;
    this.tapped = false;
    return {
      forward: clamp1(h('forward') - h('back') + this.joystick.y),
      right: clamp1(h('right') - h('left') + this.joystick.x),
      speedFactor: (walkSpeed / 0.3) * (slow ? 0.5 : 1),
      run: this.held.has('run'),
      slow,
      jump: this.held.has('jump') || this.touchJump,
      crouch: this.held.has('crouch') || this.touchCrouch,
      up: this.held.has('up'),
      down: this.held.has('down'),
      tap,
    };
  }
}

/** Yaw and pitch of a look direction (Y up). */
export function anglesOf(dir: readonly [number, number, number]): { yaw: number; pitch: number } {
  const h = Math.hypot(dir[0], dir[2]);
  return { yaw: Math.atan2(dir[0], -dir[2]), pitch: Math.atan2(dir[1], h) };
}

/** The unit look direction of yaw and pitch; yaw 0 looks along −Z. */
export function directionOf(yaw: number, pitch: number): [number, number, number] {
  const c = Math.cos(pitch);
  return [Math.sin(yaw) * c, Math.sin(pitch), -Math.cos(yaw) * c];
}

/** Yaw and pitch after a drag of (dx, dy) pixels; the pitch stays within ±1.45 rad. */
export function look(
  yaw: number,
  pitch: number,
  dx: number,
  dy: number,
): { yaw: number; pitch: number } {
  if (!Number.isFinite(dx) || !Number.isFinite(dy)) return { yaw, pitch };
  const p = pitch - dy * LOOK_RADIANS_PER_PX;
  return {
    yaw: yaw + dx * LOOK_RADIANS_PER_PX,
    pitch: Math.max(-PITCH_LIMIT, Math.min(PITCH_LIMIT, p)),
  };
}
