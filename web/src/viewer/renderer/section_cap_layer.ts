// The section caps between frames: a frame asks for the caps of its plane; the caps are built in
// slices of a few milliseconds, the first in the frame that asked and the rest when the page is
// idle, so a large model stays interactive while its caps are cut. A changed plane drops the caps
// at once. A changed scene keeps each mesh's cap already cut (the scene hands an unchanged mesh out
// as the same piece), so a model streaming in adds the caps of its new meshes instead of starting
// over every frame; while they are cut, the caps shown stay up when every capped mesh is still
// there, and go at once when one left or moved. Caps are built for every mesh that gets one,
// shown or not; hiding, isolation and the selection only change which ranges the frame draws.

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

/** One plane and weld, and the cap (or none) cut for each piece under them. */
interface Cut {
  key: string;
  plane: HalfSpace;
  weld: number;
  caps: WeakMap<MeshPiece, PieceCap | null>;
}

/** A build over one list of the scene's pieces. */
interface Job {
  pieces: readonly MeshPiece[];
  next: number;
  caps: PieceCap[];
  capped: MeshPiece[];
  cancel: (() => void) | null;
}

export interface CapLayerOptions {
  schedule?: CapScheduler;
  sliceMs?: number;
  now?: () => number;
}

export class SectionCapLayer {
  private cut: Cut | null = null;
  /** The scene revision the running or last build is over. */
  private revision: number | null = null;
  private ready: CapGeometry | null = null;
  /** The pieces whose caps `ready` holds. */
  private readyPieces = new Set<MeshPiece>();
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
    if (!plane) {
      this.dispose();
      return null;
    }
    const b = source.bounds();
    const diagonal = b
      ? Math.hypot(b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z)
      : Number.NaN;
    const weld = capWeld(diagonal);
    const key = `${plane.n[0]},${plane.n[1]},${plane.n[2]},${plane.limit}|${weld}`;
    const revision = source.pickGeometryRevision;
    if (this.cut?.key !== key) {
      this.dispose();
      this.cut = { key, plane, weld, caps: new WeakMap() };
    } else if (this.revision === revision) {
      return this.ready;
    }
    this.stop();
    this.revision = revision;
    const pieces = source.pickPieces();
    if (this.ready && !keepsAll(pieces, this.readyPieces)) this.drop();
    this.job = { pieces, next: 0, caps: [], capped: [], cancel: null };
    this.slice(false);
    return this.ready;
  }

  /** Whether caps are being built. */
  get pending(): boolean {
    return this.job !== null;
  }

  dispose(): void {
    this.stop();
    this.cut = null;
    this.revision = null;
    this.drop();
  }

  private drop(): void {
    this.ready = null;
    this.readyPieces = new Set();
  }

  private stop(): void {
    this.job?.cancel?.();
    this.job = null;
  }

  private slice(later: boolean): void {
    const job = this.job;
    const cut = this.cut;
    if (!job || !cut) return;
    job.cancel = null;
    const end = this.now() + this.sliceMs;
    const { pieces, caps, capped } = job;
    while (job.next < pieces.length) {
      const piece = pieces[job.next++]!;
      let cap = cut.caps.get(piece);
      // Looking up a cap already cut costs next to nothing: only cutting counts against the slice.
      const fresh = cap === undefined;
      if (cap === undefined) {
        cap = pieceCap(piece, cut.plane, cut.weld);
        cut.caps.set(piece, cap);
      }
      if (cap) {
        caps.push(cap);
        capped.push(piece);
      }
      if (fresh && this.now() >= end) break;
    }
    if (job.next < pieces.length) {
      job.cancel = this.schedule(() => {
        if (this.job === job) this.slice(true);
      });
      return;
    }
    this.job = null;
    this.ready = packCaps(caps);
    this.readyPieces = new Set(capped);
    this.generation++;
    if (later) this.onReady();
  }
}

/** Whether every one of `wanted` is among `pieces`. */
function keepsAll(pieces: readonly MeshPiece[], wanted: ReadonlySet<MeshPiece>): boolean {
  if (wanted.size === 0) return true;
  let found = 0;
  for (const p of pieces) if (wanted.has(p) && ++found === wanted.size) return true;
  return false;
}
