// The measuring tool's ties to the rest of the page: precise mode switching it off, clearing it
// together with the markup, saved views moved to the current frame, and the warm-up of the ray
// caster's caches so that the first measuring click does not wait for them.

import { effect, untracked } from '@preact/signals';
import { add, type Vec3 } from '../math/vec3';
import type { AnnotationHistory } from './history';
import type { MeasureStore, SavedMeasurements } from './store';

/** Precise mode going off ends a measurement in progress along with it. */
export function followPrecise(store: MeasureStore, precise: () => boolean): () => void {
  return effect(() => {
    const on = precise();
    untracked(() => {
      if (!on && store.state.value.active) store.stop();
    });
  });
}

/** "Clear measurements and markup": both emptied as one undoable change. */
export function clearMeasurementsAndMarkup(
  store: MeasureStore,
  history: AnnotationHistory,
  clearMarkup: () => void,
): void {
  history.batch(() => {
    store.clearAll();
    clearMarkup();
  });
}

/** A saved view's measurements moved by `delta` (saved frame offset − current frame offset). */
export function shiftSaved(saved: SavedMeasurements, delta: Vec3): SavedMeasurements {
  if (delta[0] === 0 && delta[1] === 0 && delta[2] === 0) return saved;
  const p = (v: Vec3): Vec3 => add(v, delta);
  const line = (l: [Vec3, Vec3]): [Vec3, Vec3] => [p(l[0]), p(l[1])];
  return {
    chains: saved.chains.map((c) => ({
      ...c,
      pts: c.pts.map(p),
      ...(c.axisLine ? { axisLine: line(c.axisLine) } : {}),
      ...(c.lines
        ? { lines: [line(c.lines[0]), line(c.lines[1])] as [[Vec3, Vec3], [Vec3, Vec3]] }
        : {}),
    })),
    faces: saved.faces.map((f) => ({ ...f, corners: f.corners.map(p) })),
    bolts: saved.bolts.map((b) => ({
      centers: b.centers.map(p),
      plane: { ...b.plane, point: p(b.plane.point) },
    })),
  };
}

export const BIG_SCENE_TRIANGLES = 5_000_000;
export const SLOW_CAST_MS = 200;
const YIELD_EVERY_MS = 8;
const PAINT_MS = 50;
export const SETTLE_MS = 400;

export interface WarmUpDeps {
  triangleCount(): number;
  entityIds(): Iterable<number>;
  /** Computing an entity's bounds fills the caster's caches for it. */
  entityBounds(id: number): unknown;
  /** A ray through the canvas centre. */
  castCentre(): void;
  /** False once the renderer was replaced or the scene changed: the warm-up gives up. */
  isCurrent(): boolean;
  showStage?(text: string, percent: number): void;
  hideStage?(): void;
  stageText(): string;
  now(): number;
  sleep(ms: number): Promise<void>;
}

export type WarmUpResult = { ok: true; slow: boolean } | { ok: false };

/**
 * Warms the ray caster. The precise-mode switch always shows the loader stage (after letting
 * the page paint); the quiet-time warm-up only for scenes above five million triangles.
 */
export async function warmUpRaycast(
  deps: WarmUpDeps,
  reason: 'precise' | 'idle',
): Promise<WarmUpResult> {
  const show = reason === 'precise' || deps.triangleCount() > BIG_SCENE_TRIANGLES;
  try {
    if (show) {
      deps.showStage?.(deps.stageText(), 99);
      if (reason === 'precise') await deps.sleep(PAINT_MS);
    }
    let slice = deps.now();
    for (const id of deps.entityIds()) {
      if (!deps.isCurrent()) return { ok: false };
      deps.entityBounds(id);
      if (deps.now() - slice >= YIELD_EVERY_MS) {
        await deps.sleep(0);
        slice = deps.now();
      }
    }
    if (!deps.isCurrent()) return { ok: false };
    deps.castCentre();
    const start = deps.now();
    deps.castCentre();
    return { ok: true, slow: deps.now() - start > SLOW_CAST_MS };
  } finally {
    if (show) deps.hideStage?.();
  }
}

export interface IdleWarmUpDeps extends WarmUpDeps {
  /** A batch loading, the loader shown, or walking: the warm-up waits. */
  busy(): boolean;
  setTimer(run: () => void, ms: number): () => void;
  /** The scene was measured slow: the orbit pivot skips its ray cast on pointer-down. */
  onResult(result: WarmUpResult): void;
}

/** Runs the quiet-time warm-up 400 ms after the scene settles, waiting while the page is busy. */
export class IdleWarmUp {
  private cancel: (() => void) | null = null;
  private running = false;

  constructor(private readonly deps: IdleWarmUpDeps) {}

  /** The scene settled (a model finished loading or changed). */
  sceneSettled(): void {
    this.cancel?.();
    this.cancel = this.deps.setTimer(() => this.attempt(), SETTLE_MS);
  }

  private attempt(): void {
    this.cancel = null;
    if (this.running) return;
    if (this.deps.busy()) {
      this.sceneSettled();
      return;
    }
    this.running = true;
    const done = (r: WarmUpResult) => {
      this.running = false;
      this.deps.onResult(r);
    };
    warmUpRaycast(this.deps, 'idle').then(done, (err: unknown) => {
      console.warn('[measure] ray-cast warm-up failed', err);
      done({ ok: false });
    });
  }

  dispose(): void {
    this.cancel?.();
    this.cancel = null;
  }
}
