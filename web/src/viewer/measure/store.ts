// The page's measurement store: the measurement in progress, the finished items and their label
// offsets, with an undo list of snapshots that also reports each change to the shared annotation
// history. Views read `state`, a signal replaced on every change.
//
// A measurement goes with its scene: each finished item remembers the elements (global ids) its
// picks came from, so a model that leaves takes the measurements made on it along, while a new
// scene clears them all. Adding a model or drawing the geometry again keeps them.

import { signal } from '@preact/signals';
import type { DimBox } from './geometry';
import { facesParallel } from './geometry';
import { annotationHistory, SnapshotHistory, type AnnotationHistory } from './history';
import type { Vec3 } from '../math/vec3';

export const MEASURE_TYPES = [
  'distance',
  'xyz',
  'angle',
  'plane',
  'bolt',
  'face',
  'axis',
  'project',
  'radius',
  'angle2',
] as const;
export type MeasureType = (typeof MEASURE_TYPES)[number];

/** Types that finish by themselves after this many points. */
const AUTO_FINISH: Partial<Record<MeasureType, number>> = { xyz: 2, angle: 3, radius: 3 };

export interface Chain {
  pts: Vec3[];
  type: MeasureType;
  normal?: Vec3;
  axisLine?: [Vec3, Vec3];
  lines?: [[Vec3, Vec3], [Vec3, Vec3]];
}

export interface Face {
  corners: Vec3[];
  normal: Vec3;
}

export interface BoltPlane {
  point: Vec3;
  normal: Vec3;
  entity: number | null;
}

export interface BoltPattern {
  centers: Vec3[];
  plane: BoltPlane;
}

export interface LabelOffset {
  dx: number;
  dy: number;
}

export interface MeasureState {
  active: boolean;
  type: MeasureType;
  points: Vec3[];
  preview: Vec3 | null;
  firstNormal: Vec3 | null;
  firstLine: [Vec3, Vec3] | null;
  chains: Chain[];
  faces: Face[];
  boltIds: number[];
  boltPlane: BoltPlane | null;
  bolts: BoltPattern[];
  dimBoxes: DimBox[];
  labelOffsets: Record<string, LabelOffset>;
  selecting: boolean;
  selectedOwner: string | null;
  canUndo: boolean;
  canRedo: boolean;
}

interface Snapshot {
  chains: Chain[];
  faces: Face[];
  bolts: BoltPattern[];
  dimBoxes: DimBox[];
  labelOffsets: Record<string, LabelOffset>;
}

/** What a saved view keeps of the measurements. */
export interface SavedMeasurements {
  chains: Chain[];
  faces: Face[];
  bolts: BoltPattern[];
}

function initialState(): MeasureState {
  return {
    active: false,
    type: 'distance',
    points: [],
    preview: null,
    firstNormal: null,
    firstLine: null,
    chains: [],
    faces: [],
    boltIds: [],
    boltPlane: null,
    bolts: [],
    dimBoxes: [],
    labelOffsets: {},
    selecting: false,
    selectedOwner: null,
    canUndo: false,
    canRedo: false,
  };
}

/** Owner id prefixes: chains, faces, bolt patterns, boxes. */
const OWNER_LISTS = { c: 'chains', f: 'faces', b: 'bolts', x: 'dimBoxes' } as const;

/** A finished item of the store. */
type Item = Chain | Face | BoltPattern | DimBox;

export class MeasureStore {
  readonly state = signal<MeasureState>(initialState());
  private readonly undoList = new SnapshotHistory<Snapshot>();
  /** The elements each finished item's picks came from; items are never changed in place. */
  private readonly picks = new WeakMap<Item, readonly number[]>();
  /** The elements of the measurement in progress (its points, first face or edge, bolt plane). */
  private pending: number[] = [];

  constructor(private readonly history: AnnotationHistory = annotationHistory) {
    history.register('measure', { undo: () => this.undo(), redo: () => this.redo() });
  }

  private get s(): MeasureState {
    return this.state.value;
  }

  private set(patch: Partial<MeasureState>): void {
    this.state.value = {
      ...this.s,
      ...patch,
      canUndo: this.undoList.canUndo,
      canRedo: this.undoList.canRedo,
    };
  }

  private snapshot(): Snapshot {
    const { chains, faces, bolts, dimBoxes, labelOffsets } = this.s;
    return { chains, faces, bolts, dimBoxes, labelOffsets };
  }

  /** `item`, remembered as resting on the elements `from` (ids of no element are left out). */
  private made<T extends Item>(item: T, from: readonly (number | null | undefined)[]): T {
    const ids = [...new Set(from.filter((id): id is number => typeof id === 'number'))];
    if (ids.length > 0) this.picks.set(item, ids);
    return item;
  }

  /** The picks of the measurement in progress, taken for a finished item. */
  private takePending(): number[] {
    const ids = this.pending;
    this.pending = [];
    return ids;
  }

  /** Applies a change of finished items: snapshot first, then report it to the shared history. */
  private change(patch: Partial<MeasureState>): void {
    this.undoList.push(this.snapshot());
    this.set(patch);
    this.history.record('measure');
  }

  setType(type: MeasureType): void {
    this.pending = [];
    this.set({
      type,
      points: [],
      preview: null,
      firstNormal: null,
      firstLine: null,
      boltIds: [],
      boltPlane: null,
    });
  }

  toggle(): void {
    if (this.s.active) {
      this.finishChain();
      this.set({ active: false, preview: null });
    } else {
      this.set({ active: true });
    }
  }

  /** Turns the tool on with a type (a tool-bar button). */
  start(type: MeasureType): void {
    if (type !== this.s.type) this.setType(type);
    this.set({ active: true });
  }

  /** Turns the tool off, finishing the measurement in progress (Escape, walking, precise off). */
  stop(): void {
    if (this.s.active) this.toggle();
  }

  setPreview(point: Vec3 | null): void {
    this.set({ preview: point });
  }

  /** A point of the measurement in progress; `from` is the element it was picked on. */
  addPoint(point: Vec3, from: number | null = null): void {
    if (from !== null) this.pending.push(from);
    const points = [...this.s.points, point];
    this.set({ points });
    const finishAt = AUTO_FINISH[this.s.type];
    if (finishAt !== undefined && points.length >= finishAt) this.finishChain();
  }

  /**
   * A face click of a "plane" measurement. The second face must be parallel to the first;
   * another face is refused (false) and leaves the store as it was.
   */
  addPlane(point: Vec3, normal: Vec3, from: number | null = null): boolean {
    const first = this.s.firstNormal;
    if (!first) {
      this.pending = from !== null ? [from] : [];
      this.set({ firstNormal: normal, points: [point] });
      return true;
    }
    if (!facesParallel(first, normal)) return false;
    if (from !== null) this.pending.push(from);
    this.set({ points: [...this.s.points, point] });
    this.finishChain();
    return true;
  }

  /** A finished "axis" or "project" chain; `picks` adds the elements of its second click. */
  addLineMeasure(
    type: 'axis' | 'project',
    from: Vec3,
    foot: Vec3,
    guide: [Vec3, Vec3],
    picks: readonly number[] = [],
  ): void {
    const chain = this.made({ pts: [from, foot], type, axisLine: guide }, [
      ...this.takePending(),
      ...picks,
    ]);
    this.change({
      chains: [...this.s.chains, chain],
      points: [],
      preview: null,
    });
  }

  /** An edge click of "angle2": the first is stored, the second adds the chain. */
  addAngleLines(line: [Vec3, Vec3], from: number | null = null): void {
    const first = this.s.firstLine;
    if (!first) {
      this.pending = from !== null ? [from] : [];
      this.set({ firstLine: line });
      return;
    }
    const chain = this.made({ pts: [], type: 'angle2', lines: [first, line] }, [
      ...this.takePending(),
      from,
    ]);
    this.change({
      chains: [...this.s.chains, chain],
      firstLine: null,
      preview: null,
    });
  }

  setBolts(ids: number[]): void {
    this.set({ boltIds: ids });
  }

  setBoltPlane(plane: BoltPlane | null): void {
    this.set({ boltPlane: plane });
  }

  /** A bolt pattern rests on its fasteners or openings and on the plane's element. */
  commitBolts(centers: Vec3[], plane: BoltPlane): void {
    const pattern = this.made({ centers, plane }, [...this.s.boltIds, plane.entity]);
    this.change({ bolts: [...this.s.bolts, pattern], boltPlane: null });
  }

  addFace(face: Face, from: number | null = null): void {
    this.change({ faces: [...this.s.faces, this.made(face, [from])] });
  }

  /** A dimension box rests on the elements it encloses. */
  addDimBox(box: DimBox, from: readonly number[] = []): void {
    this.change({ dimBoxes: [...this.s.dimBoxes, this.made(box, from)] });
  }

  clearDimBoxes(): void {
    if (this.s.dimBoxes.length > 0) this.change({ dimBoxes: [] });
  }

  setLabelOffset(id: string, dx: number, dy: number): void {
    this.change({ labelOffsets: { ...this.s.labelOffsets, [id]: { dx, dy } } });
  }

  resetLabel(id: string): void {
    if (!(id in this.s.labelOffsets)) return;
    const labelOffsets = { ...this.s.labelOffsets };
    delete labelOffsets[id];
    this.change({ labelOffsets });
  }

  finishChain(): void {
    const { points, type, firstNormal } = this.s;
    const picks = this.takePending();
    if (points.length >= 2) {
      const chain: Chain = { pts: points, type };
      if (type === 'plane' && firstNormal) chain.normal = firstNormal;
      this.change({ chains: [...this.s.chains, this.made(chain, picks)] });
    }
    this.set({ points: [], preview: null, firstNormal: null });
  }

  /** Escape inside the tool: drops the measurement in progress, else everything. */
  cancelOrClear(): void {
    const { points, firstLine, firstNormal, boltPlane } = this.s;
    if (points.length > 0 || firstLine || firstNormal || boltPlane) {
      this.pending = [];
      this.set({ points: [], preview: null, firstNormal: null, firstLine: null, boltPlane: null });
    } else {
      this.clearAll();
    }
  }

  clearAll(): void {
    const s = this.s;
    const hadItems =
      s.chains.length + s.faces.length + s.bolts.length + s.dimBoxes.length > 0 ||
      Object.keys(s.labelOffsets).length > 0;
    // Everything but the tool's mode, its selecting switch and the undo flags starts afresh.
    const {
      active: _a,
      type: _t,
      selecting: _s,
      canUndo: _u,
      canRedo: _r,
      ...cleared
    } = initialState();
    this.pending = [];
    if (hadItems) this.change(cleared);
    else this.set(cleared);
  }

  /**
   * The scene was replaced (another model or setup opened in its place): every measurement,
   * the one in progress and their undo steps go, since none of them points at anything shown.
   * The tool keeps its mode.
   */
  sceneReplaced(): void {
    this.pending = [];
    this.undoList.clear();
    this.history.forget('measure');
    const { active, type, selecting } = this.s;
    this.set({ ...initialState(), active, type, selecting });
  }

  /**
   * Elements left the scene (`gone` tells which, by global id): the items whose picks came from
   * them are dropped, from the undo steps too, so that no undo brings one back; the measurement
   * in progress starts over when it rests on one. Not an undoable change itself.
   */
  forgetPicks(gone: (id: number) => boolean): boolean {
    const restsOnGone = (item: Item) => (this.picks.get(item) ?? []).some(gone);
    const s = this.s;
    const now = this.snapshot();
    const kept = withoutItems(now, restsOnGone);
    const inProgress = this.pending.some(gone);
    const boltIds = s.boltIds.filter((id) => !gone(id));
    const planeGone = s.boltPlane?.entity != null && gone(s.boltPlane.entity);
    if (kept === now && !inProgress && !planeGone && boltIds.length === s.boltIds.length)
      return false;
    this.undoList.rewrite((snapshot) => withoutItems(snapshot, restsOnGone));
    if (inProgress) this.pending = [];
    this.set({
      ...kept,
      ...(inProgress ? { points: [], preview: null, firstNormal: null, firstLine: null } : {}),
      boltIds,
      boltPlane: planeGone ? null : s.boltPlane,
      selectedOwner: kept === now ? s.selectedOwner : null,
    });
    return true;
  }

  setSelecting(on: boolean): void {
    this.set({ selecting: on, selectedOwner: on ? this.s.selectedOwner : null });
  }

  selectOwner(owner: string | null): void {
    this.set({ selectedOwner: owner });
  }

  /** Removes the selected item; later items of its kind keep their label offsets. */
  deleteSelected(): void {
    const owner = this.s.selectedOwner;
    const m = owner ? /^([cfbx])(\d+)$/.exec(owner) : null;
    if (!m) return;
    const prefix = m[1] as keyof typeof OWNER_LISTS;
    const index = Number(m[2]);
    const listName = OWNER_LISTS[prefix];
    const list = this.s[listName] as unknown[];
    if (index >= list.length) {
      this.set({ selectedOwner: null });
      return;
    }
    this.change({
      [listName]: list.filter((_, i) => i !== index),
      labelOffsets: renumberOffsets(this.s.labelOffsets, prefix, index),
      selectedOwner: null,
    });
  }

  undo(): boolean {
    const previous = this.undoList.undo(this.snapshot());
    if (!previous) return false;
    this.set({ ...previous, selectedOwner: null });
    return true;
  }

  redo(): boolean {
    const next = this.undoList.redo(this.snapshot());
    if (!next) return false;
    this.set({ ...next, selectedOwner: null });
    return true;
  }

  /** Restores a saved view's measurements; both histories start over. */
  restoreState(saved: SavedMeasurements): void {
    this.pending = [];
    this.undoList.clear();
    this.history.clear();
    this.set({
      ...initialState(),
      active: this.s.active,
      type: this.s.type,
      chains: saved.chains,
      faces: saved.faces,
      bolts: saved.bolts,
    });
  }

  /** What a saved view captures (boxes and label offsets are not kept). */
  saved(): SavedMeasurements {
    const { chains, faces, bolts } = this.s;
    return { chains, faces, bolts };
  }
}

/**
 * The snapshot without the items `drop` picks; their label offsets go, the later ones move down.
 * The same snapshot when nothing is dropped.
 */
function withoutItems(snapshot: Snapshot, drop: (item: Item) => boolean): Snapshot {
  let labelOffsets = snapshot.labelOffsets;
  let changed = false;
  const keep = <T extends Item>(list: T[], prefix: string): T[] => {
    if (!list.some(drop)) return list;
    changed = true;
    // From the last to the first, so each renumbering sees the indices still in place.
    for (let i = list.length - 1; i >= 0; i--)
      if (drop(list[i]!)) labelOffsets = renumberOffsets(labelOffsets, prefix, i);
    return list.filter((item) => !drop(item));
  };
  const chains = keep(snapshot.chains, 'c');
  const faces = keep(snapshot.faces, 'f');
  const bolts = keep(snapshot.bolts, 'b');
  const dimBoxes = keep(snapshot.dimBoxes, 'x');
  return changed ? { chains, faces, bolts, dimBoxes, labelOffsets } : snapshot;
}

/** Label offsets after item `index` of kind `prefix` is removed: later items move down by one. */
export function renumberOffsets(
  offsets: Record<string, LabelOffset>,
  prefix: string,
  index: number,
): Record<string, LabelOffset> {
  const out: Record<string, LabelOffset> = {};
  for (const [id, offset] of Object.entries(offsets)) {
    const m = /^([a-z])(\d+):(\d+)$/.exec(id);
    if (!m || m[1] !== prefix) {
      out[id] = offset;
      continue;
    }
    const i = Number(m[2]);
    if (i === index) continue;
    out[i > index ? `${prefix}${i - 1}:${m[3]}` : id] = offset;
  }
  return out;
}

/** Entities a bolt measurement accepts: fasteners and openings, by their type name. */
export function boltEntities(selection: readonly { id: number; typeName: string }[]): number[] {
  return selection
    .filter((e) => {
      const type = e.typeName.toUpperCase();
      return type.includes('FASTENER') || type.includes('OPENING');
    })
    .map((e) => e.id);
}

/** What a face click does in bolt mode: select as usual, store the plane, or commit at once. */
export function boltFaceClick(
  store: MeasureStore,
  plane: BoltPlane,
  centers: Vec3[],
): 'select' | 'plane' | 'committed' {
  if (store.state.value.boltIds.length === 0) return 'select';
  if (centers.length > 0) {
    store.commitBolts(centers, plane);
    return 'committed';
  }
  store.setBoltPlane(plane);
  return 'plane';
}
