// Walking and flying on the canvas: the session follows hub key "walk", takes the camera over
// while active and gives it back when the user leaves (Escape, the switch, or an orthographic
// projection). The canvas calls `tick` on every animation frame while `active` is true and keeps
// asking for frames while it returns true.

import { add, distance, length, normalize, scale, sub, type Vec3 } from '../math/vec3';
import type { Box3, ProjectionMode, SceneView, WorldRayCaster } from '../types';
import {
  bodyWorld,
  CollisionWorld,
  sceneSignature,
  type CollisionWorldOptions,
} from './collision_world';
import { flyBody, personBody, type Body } from './body';
import { FLY_HOLD_MS, freeFlightOffset, WalkController, type FreeFlight } from './controller';
import { effect, untracked } from '@preact/signals';
import { thirdPersonFigure, type Figure, type Point2 } from './figure';
import { anglesOf, directionOf, look, WalkInput } from './input';
import { BodyProbe, solidCaster } from './probe';
import {
  collides,
  hubWalkSink,
  passThroughTest,
  sanitizeWalkSettings,
  updateWalkSettings,
  WALK_AVAILABLE_TYPES_KEY,
  type WalkSettings,
  type WalkSettingsSink,
} from './settings';
import type { SpawnKind } from './spawn';
import { hubValue } from '../../platform/hub_keys';

/** What walking needs of the camera (the renderer's camera has all of it). */
export interface WalkCamera {
  getPosition(): Vec3;
  getTarget(): Vec3;
  getUp(): Vec3;
  getFOV(): number;
  getProjectionMode(): ProjectionMode;
  setPose(position: Vec3, target: Vec3, up?: Vec3): void;
  /** Vertical field of view in radians; without it the camera keeps its own. */
  setFOV?(radians: number): void;
}

export interface WalkDeps {
  camera: WalkCamera;
  /** The scene's world ray caster: hidden, isolated and cut-away elements are not met. */
  cast: WorldRayCaster;
  /** The IFC type of an element, for the pass-through list. */
  typeOf(expressId: number): string | undefined;
  /** False for an element the walker passes through because it is not shown (hidden, or outside
   * the isolation); absent: every element with geometry is solid. */
  solid?(expressId: number): boolean;
  sceneBounds(): Box3 | null;
  requestRender(): void;
  settings?: WalkSettingsSink;
  now?: () => number;
  /** Walking starts: the tools that take the canvas's clicks (measuring) go off. */
  onEnter?(): void;
  /** The scene's element ids: walking publishes their types for the pass-through chooser. */
  entityIds?(): Iterable<number>;
  /** Where those types go; hub key "walk.availableTypes" by default. */
  availableTypes?: WalkSettingsSink;
  /** The scene whose triangles the body collides with; without it, rings of rays stand in. */
  scene?: Pick<SceneView, 'pickGeometryRevision' | 'pickPieces' | 'meshCount'>;
  collision?: CollisionWorldOptions;
}

/** Frames between two looks at whether the scene changed under the walker. */
const SCENE_CHECK_FRAMES = 30;

const UP: Vec3 = [0, 1, 0];

export class WalkSession {
  private readonly input = new WalkInput();
  private readonly sink: WalkSettingsSink;
  private readonly now: () => number;
  private settings: WalkSettings;
  private controller: WalkController | null = null;
  private flight: FreeFlight = { velocity: [0, 0, 0] };
  private yaw = 0;
  private pitch = 0;
  private lookDistance = 1;
  private savedFov: number | null = null;
  private drag: { x: number; y: number } | null = null;
  private running = false;
  private lastSpawn: SpawnKind | null = null;
  private world: CollisionWorld | null = null;
  private worldSignature = '';
  private framesSinceCheck = 0;

  constructor(private readonly deps: WalkDeps) {
    this.sink = deps.settings ?? hubWalkSink();
    this.now = deps.now ?? (() => performance.now());
    this.settings = sanitizeWalkSettings(this.sink.value);
  }

  get active(): boolean {
    return this.running;
  }

  /** How the person was placed when walking last started. */
  get spawnKind(): SpawnKind | null {
    return this.lastSpawn;
  }

  /** The person's feet while walking or flying with collision. */
  get feet(): Vec3 | null {
    return this.controller?.feet() ?? null;
  }

  get crouching(): boolean {
    return this.controller?.state.crouching ?? false;
  }

  /** Follows a new value of hub key "walk". */
  sync(raw: unknown = this.sink.value): void {
    const next = sanitizeWalkSettings(raw);
    const before = this.settings;
    this.settings = next;
    if (next.active && !this.running) {
      if (this.deps.camera.getProjectionMode() === 'orthographic') {
        updateWalkSettings({ active: false }, this.sink);
        return;
      }
      this.enter();
      return;
    }
    if (!next.active && this.running) {
      this.leave();
      return;
    }
    if (!this.running) return;
    if (next.fovDeg !== before.fovDeg) this.deps.camera.setFOV?.((next.fovDeg * Math.PI) / 180);
    if (collides(next) !== collides(before) || next.mode !== before.mode) {
      this.rebuild(this.eye());
    } else if (
      next.personHeight !== before.personHeight ||
      next.capsuleWidth !== before.capsuleWidth ||
      next.flySize !== before.flySize ||
      next.stepHeight !== before.stepHeight ||
      next.passThroughTypes.join() !== before.passThroughTypes.join()
    ) {
      this.reconfigure();
    }
    this.deps.requestRender();
  }

  /** Follows the settings as `read` reports them (a signal read); returns the stop function. */
  follow(read: () => unknown): () => void {
    return effect(() => {
      const value = read();
      // Only the settings re-run this: what entering reads (the camera, other tools) does not.
      untracked(() => this.sync(value));
    });
  }

  /** The figure to draw in third-person view, or null. */
  figure(project: (p: Vec3) => Point2 | null): Figure | null {
    const c = this.controller;
    if (!this.running || !c || this.settings.mode !== 'walk' || this.settings.thirdPersonDist <= 0)
      return null;
    const body = this.body();
    const fwd = directionOf(this.yaw, 0);
    const height = c.state.crouching ? body.crouchHeight : body.standHeight;
    return thirdPersonFigure(project, c.feet(), height, body.radius, [-fwd[2], 0, fwd[0]]);
  }

  /** A projection change: walking needs the perspective one. */
  projectionChanged(mode: ProjectionMode): void {
    if (mode === 'orthographic' && this.running) this.exit();
  }

  /** Leaves walk mode through the shared setting, so every view learns of it. */
  exit(): void {
    updateWalkSettings({ active: false }, this.sink);
    if (this.running) this.leave();
  }

  private body(): Body {
    return this.settings.mode === 'walk' ? personBody(this.settings) : flyBody(this.settings);
  }

  private probe(): BodyProbe {
    const passes = passThroughTest(this.settings.passThroughTypes);
    const cast = solidCaster(this.deps.cast, this.deps.typeOf, passes);
    const solid = this.deps.solid?.bind(this.deps);
    const world = this.world ? bodyWorld(this.world, this.deps.typeOf, passes, solid) : undefined;
    return new BodyProbe(cast, world);
  }

  /** The collision world of the scene as it is now. */
  private buildWorld(): void {
    const scene = this.deps.scene;
    if (!scene) return;
    this.world = new CollisionWorld(scene.pickPieces(), this.deps.collision);
    this.worldSignature = sceneSignature(scene);
    this.framesSinceCheck = 0;
  }

  /** The collision world in use, for looking at it. */
  collisionWorld(): CollisionWorld | null {
    return this.world;
  }

  /** Rebuilds the world when the scene's geometry changed; true when it did. */
  private checkScene(): boolean {
    const scene = this.deps.scene;
    if (!scene || ++this.framesSinceCheck < SCENE_CHECK_FRAMES) return false;
    this.framesSinceCheck = 0;
    if (sceneSignature(scene) === this.worldSignature) return false;
    this.buildWorld();
    return true;
  }

  private enter(): void {
    const cam = this.deps.camera;
    const position = cam.getPosition();
    const target = cam.getTarget();
    const dir = normalize(sub(target, position));
    const a = anglesOf(length(dir) > 0 ? dir : [0, 0, -1]);
    this.yaw = a.yaw;
    this.pitch = Math.max(-1.45, Math.min(1.45, a.pitch));
    this.lookDistance = Math.max(1, distance(position, target));
    this.savedFov = cam.getFOV();
    cam.setFOV?.((this.settings.fovDeg * Math.PI) / 180);
    this.running = true;
    this.input.reset();
    this.deps.onEnter?.();
    if (this.deps.entityIds) {
      const sink = this.deps.availableTypes ?? hubValue<unknown>(WALK_AVAILABLE_TYPES_KEY);
      sink.value = availableTypes(this.deps.entityIds(), this.deps.typeOf);
    }
    this.buildWorld();
    this.rebuild(position);
    this.deps.requestRender();
  }

  private leave(): void {
    this.running = false;
    this.input.reset();
    this.controller?.clearCrouch();
    this.controller = null;
    this.world = null;
    this.drag = null;
    this.flight = { velocity: [0, 0, 0] };
    if (this.savedFov !== null) this.deps.camera.setFOV?.(this.savedFov);
    this.savedFov = null;
    this.deps.requestRender();
  }

  /** A new controller for the current mode, placed from the eye at `from`. */
  private rebuild(from: Vec3): void {
    if (!collides(this.settings)) {
      this.controller = null;
      this.flight = { velocity: [0, 0, 0] };
      return;
    }
    const physics = this.settings.mode === 'walk';
    this.controller = new WalkController(this.probe(), {
      body: this.body(),
      stepHeight: this.settings.stepHeight,
      physics,
    });
    this.lastSpawn = this.controller.spawn(
      from,
      directionOf(this.yaw, this.pitch),
      this.deps.sceneBounds(),
    );
    this.applyPose(this.eyeOf(this.controller));
  }

  private reconfigure(): void {
    const c = this.controller;
    if (!c) return;
    const feet = c.feet();
    const crouching = c.state.crouching;
    const ground = c.state.groundPlane;
    this.controller = new WalkController(this.probe(), {
      body: this.body(),
      stepHeight: this.settings.stepHeight,
      physics: this.settings.mode === 'walk',
    });
    this.controller.resume(feet, crouching, ground);
  }

  private eyeOf(c: WalkController): Vec3 {
    const body = this.body();
    const f = c.feet();
    return [f[0], f[1] + (c.state.crouching ? body.crouchEye : body.standEye), f[2]];
  }

  /** The walker's eye: the person's while one stands, else the camera's (flying). */
  private eye(): Vec3 {
    return this.controller ? this.eyeOf(this.controller) : this.deps.camera.getPosition();
  }

  private applyPose(eye: Vec3): void {
    const dir = directionOf(this.yaw, this.pitch);
    let position = eye;
    const behind = this.settings.mode === 'walk' ? this.settings.thirdPersonDist : 0;
    if (behind > 0) {
      // The camera stays on this side of a wall behind the person.
      const back = scale(dir, -1);
      const hit = this.deps.cast({ origin: eye, direction: back }, behind);
      const d = hit ? Math.max(0, hit.distance - 0.1) : behind;
      position = add(eye, scale(back, d));
    }
    this.deps.camera.setPose(position, add(eye, scale(dir, this.lookDistance)), UP);
  }

  /** One animation frame; true while the view still moves. */
  tick(dtMs: number): boolean {
    if (!this.running) return false;
    const dt = Math.min(Math.max(0, Number.isFinite(dtMs) ? dtMs : 0), 1000) / 1000;
    const frame = this.input.frame(this.settings.speed);
    const dir = directionOf(this.yaw, this.pitch);
    if (this.checkScene()) this.reconfigure();
    this.world?.tick();
    if (this.controller) {
      const eye = this.controller.frame(dt, frame, dir, UP);
      this.applyPose(eye);
      this.deps.requestRender();
      return !this.controller.isSettled() || this.input.anyHeld;
    }
    const cam = this.deps.camera;
    const position = cam.getPosition();
    const offset = freeFlightOffset(
      this.flight,
      frame,
      dir,
      this.lookDistance,
      this.settings.speed,
    );
    const eye = add(position, offset);
    this.deps.camera.setPose(eye, add(eye, scale(dir, this.lookDistance)), UP);
    this.deps.requestRender();
    const sinceKey = this.now() - this.input.lastKeyMs;
    return this.input.anyHeld || sinceKey <= FLY_HOLD_MS || length(this.flight.velocity) > 1e-4;
  }

  /** True once a capture may be taken: nothing queued, the eye at rest. */
  isSettled(): boolean {
    if (!this.running) return true;
    if (this.controller) return this.controller.isSettled();
    return !this.input.anyHeld && length(this.flight.velocity) <= 1e-4;
  }

  /** A key pressed on the canvas; true when walking used it. */
  keyDown(e: { code: string; repeat?: boolean }): boolean {
    if (!this.running) return false;
    if (e.code === 'Escape') {
      this.exit();
      return true;
    }
    if (e.code === 'KeyF' && !e.repeat) {
      updateWalkSettings({ mode: this.settings.mode === 'walk' ? 'fly' : 'walk' }, this.sink);
      this.sync();
      return true;
    }
    if (e.code === 'KeyG' && !e.repeat) {
      if (this.settings.mode === 'fly') {
        updateWalkSettings({ collision: !this.settings.collision }, this.sink);
        this.sync();
      }
      return true;
    }
    if (e.code === 'Space' && !e.repeat) this.controller?.queueJump();
    return this.input.keyDown(e.code, this.now());
  }

  keyUp(e: { code: string }): boolean {
    if (!this.running) return false;
    return this.input.keyUp(e.code, this.now());
  }

  /** The page lost the keyboard: nothing stays held. */
  blur(): void {
    this.input.reset();
    this.drag = null;
  }

  pointerDown(x: number, y: number): void {
    if (this.running) this.drag = { x, y };
  }

  pointerMove(x: number, y: number): boolean {
    if (!this.running || !this.drag) return false;
    const l = look(this.yaw, this.pitch, x - this.drag.x, y - this.drag.y);
    this.drag = { x, y };
    this.yaw = l.yaw;
    this.pitch = l.pitch;
    if (this.controller) this.applyPose(this.eyeOf(this.controller));
    else {
      const eye = this.deps.camera.getPosition();
      this.deps.camera.setPose(
        eye,
        add(eye, scale(directionOf(l.yaw, l.pitch), this.lookDistance)),
        UP,
      );
    }
    this.deps.requestRender();
    return true;
  }

  pointerUp(): void {
    this.drag = null;
  }

  /** Touch controls: the joystick knob's offset, jump and the crouch toggle. */
  joystick(dx: number, dy: number): void {
    this.input.setJoystick(dx, dy);
  }

  releaseJoystick(): void {
    this.input.releaseJoystick();
  }

  touchJump(): void {
    this.controller?.queueJump();
  }

  toggleCrouch(): boolean {
    return this.input.toggleTouchCrouch();
  }
}

/** The IFC types present among the scene's elements, for hub key "walk.availableTypes". */
export function availableTypes(
  ids: Iterable<number>,
  typeOf: (expressId: number) => string | undefined,
): string[] {
  const seen = new Map<string, string>();
  for (const id of ids) {
    const t = typeOf(id);
    if (t && !seen.has(t.toUpperCase())) seen.set(t.toUpperCase(), t);
  }
  return [...seen.values()].sort((a, b) => a.localeCompare(b));
}
