// The section caps between frames: a frame asks for the caps of its plane; a changed plane or
// scene drops the caps at once and builds new ones in slices of a few milliseconds, the first in
// the frame that asked and the rest when the page is idle, so a large model stays interactive
// while its caps are cut. Caps are built for every mesh; hiding, isolation and the selection only
// change which ranges the frame draws.

import type { MeshPiece, SceneView } from '../types';
import type { HalfSpace } from '../raycast/clip';
import { capWeld, packCaps, pieceCap, type CapGeometry, type PieceCap } from './section_caps';

/** Runs `work` later, off the frame; returns a cancel. */
export type CapScheduler = (work: () => void) => () => void;

/** What the caps are cut from. */
export type CapSource = Pick<SceneView, 'pickGeometryRevision' | 'pickPieces' | 'bounds'>;

/** How long one slice of cap building may take. */
export const CAP_SLICE_MS = 6;

/** When the page is idle, else on the next turn of the event loop. */
export const idleScheduler: CapScheduler = (work) => {
  const g = globalThis as {
    requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number;
    cancelIdleCallback?: (id: number) => void;
  };
  if (g.requestIdleCallback && g.cancelIdleCallback) {
    const cancel = g.cancelIdleCallback;
    const id = g.requestIdleCallback(work, { timeout: 100 });
    return () => cancel(id);
  }
  const id = setTimeout(work, 0);
  return () => clearTimeout(id);
};

interface Job {
  key: string;
  pieces: readonly MeshPiece[];
  plane: HalfSpace;
  weld: number;
  next: number;
  caps: PieceCap[];
  cancel: (() => void) | null;
}

export interface CapLayerOptions {
  schedule?: CapScheduler;
  sliceMs?: number;
  now?: () => number;
}

export class SectionCapLayer {
  private key = '';
  private ready: CapGeometry | null = null;
  private job: Job | null = null;
  private readonly schedule: CapScheduler;
  private readonly sliceMs: number;
  private readonly now: () => number;
  /** Counts finished builds (each new set of caps). */
  generation = 0;

  /** `onReady` is told when caps built off the frame are there to draw. */
  constructor(
    private readonly onReady: () => void,
    options: CapLayerOptions = {},
  ) {
    this.schedule = options.schedule ?? idleScheduler;
    this.sliceMs = options.sliceMs ?? CAP_SLICE_MS;
    this.now = options.now ?? (() => performance.now());
  }

  /** The caps of `plane` (kept where n·p ≤ limit) over the source's meshes, or null while none
   * are built (or none are wanted: a null plane). */
  update(source: CapSource, plane: HalfSpace | null): CapGeometry | null {
    const key = plane
      ? `${source.pickGeometryRevision}|${plane.n[0]},${plane.n[1]},${plane.n[2]},${plane.limit}`
      : '';
    if (key === this.key) return this.ready;
    this.stop();
    this.key = key;
    this.ready = null;
    if (!plane) return null;
    const b = source.bounds();
    const diagonal = b
      ? Math.hypot(b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z)
      : Number.NaN;
    this.job = {
      key,
      pieces: source.pickPieces(),
      plane,
      weld: capWeld(diagonal),
      next: 0,
      caps: [],
      cancel: null,
    };
    this.slice(false);
    return this.ready;
  }

  /** Whether caps are being built. */
  get pending(): boolean {
    return this.job !== null;
  }

  dispose(): void {
    this.stop();
    this.key = '';
    this.ready = null;
  }

  private stop(): void {
    this.job?.cancel?.();
    this.job = null;
  }

  private slice(later: boolean): void {
    const job = this.job;
    if (!job) return;
    job.cancel = null;
    const end = this.now() + this.sliceMs;
    const { pieces, plane, weld, caps } = job;
    while (job.next < pieces.length) {
      const cap = pieceCap(pieces[job.next++]!, plane, weld);
      if (cap) caps.push(cap);
      if (this.now() >= end) break;
    }
    if (job.next < pieces.length) {
      job.cancel = this.schedule(() => {
        if (this.job === job) this.slice(true);
      });
      return;
    }
    this.job = null;
    this.ready = packCaps(caps);
    this.generation++;
    if (later) this.onReady();
  }
}
