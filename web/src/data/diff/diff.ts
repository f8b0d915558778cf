// The element diff of a base model against a revision: elements are paired by key (through the
// accepted aliases), each pair is compared by its data and geometry hashes within the scope, and
// the unpaired rest is searched for elements that were re-identified, redrawn, split or merged.

import type { Aabb } from './geometry_hash';
import type { Fingerprint } from './fingerprint';

export type DiffScope = 'both' | 'data' | 'geometry';
export type DiffState = 'added' | 'deleted' | 'modified' | 'unchanged';
export type ChangeKind = 'data' | 'geometry';

export interface DiffOptions {
  scope: DiffScope;
  /** IFC classes left out on both sides. */
  excludedTypes?: readonly string[];
  matchByContent?: boolean;
  detectSuccessors?: boolean;
  detectSplits?: boolean;
  /** Accepted matches: revision key → base key. */
  keyAliases?: ReadonlyMap<string, string>;
}

export interface DiffEntry {
  key: string;
  base?: Fingerprint;
  head?: Fingerprint;
  state: DiffState;
  changes: ChangeKind[];
}

export type ContentMatchKind = 'renamed' | 'moved' | 'reshaped' | 'respecified';

export interface ContentMatch {
  kind: ContentMatchKind;
  /** 1 for an exact content match, higher for looser ones. */
  tier: number;
  base: Fingerprint[];
  head: Fingerprint[];
  changedComponents: string[];
  /** Between the bounds' centres, in metres; 0 without bounds. */
  distance: number;
}

export interface Successor {
  confidence: 'high' | 'medium';
  base: Fingerprint;
  head: Fingerprint;
  /** Shared volume over the volume of both bounds together (0–1). */
  overlap: number;
  distance: number;
  agreeingComponents: string[];
  crossClass: boolean;
}

export type SplitConfidence = 'footprint' | 'position' | 'verified' | 'extent' | 'displaced';

export interface SplitMerge {
  kind: 'split' | 'merge';
  confidence: SplitConfidence;
  whole: Fingerprint;
  pieces: Fingerprint[];
  /** Bounds volume of the whole and of the pieces added up. */
  volumes: { whole: number; pieces: number };
  excludedPiece: Fingerprint | null;
  crossClass: boolean;
}

export interface DiffResult {
  scope: DiffScope;
  entries: DiffEntry[];
  counts: Record<DiffState, number>;
  contentMatches: ContentMatch[];
  successors: Successor[];
  splits: SplitMerge[];
  /** The scope takes geometry in, but a side has no geometry hashes. */
  lacksGeometry: boolean;
}

// ---------------------------------------------------------------------------------------------

// Elements between two pauses of a diff that yields to the page.
const STEP = 8192;

function* keyed(
  list: readonly Fingerprint[],
  excluded: ReadonlySet<string>,
  into: Map<string, Fingerprint>,
  alias?: (k: string) => string,
): Generator<void, void, void> {
  for (let i = 0; i < list.length; i++) {
    if (i > 0 && i % STEP === 0) yield;
    const fp = list[i]!;
    if (excluded.size > 0 && excluded.has(fp.ifcType.toUpperCase())) continue;
    let key = alias ? alias(fp.key) : fp.key;
    // A GlobalId a model repeats: later copies stay apart under their local id.
    if (into.has(key)) key = `${key}~${fp.ref.modelId}:${fp.ref.localId}`;
    into.set(key, fp);
  }
}

function compare(base: Fingerprint, head: Fingerprint, scope: DiffScope): ChangeKind[] {
  const out: ChangeKind[] = [];
  if (scope !== 'geometry' && base.dataHash !== head.dataHash) out.push('data');
  if (
    scope !== 'data' &&
    base.geometryHash !== undefined &&
    head.geometryHash !== undefined &&
    base.geometryHash !== head.geometryHash
  )
    out.push('geometry');
  return out;
}

/** Diffs the base's fingerprints against the revision's. */
export function diffFingerprints(
  base: readonly Fingerprint[],
  head: readonly Fingerprint[],
  options: DiffOptions,
): DiffResult {
  const steps = diffSteps(base, head, options);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** The same diff, giving the page its thread back between steps; stops when aborted. */
export async function diffFingerprintsAsync(
  base: readonly Fingerprint[],
  head: readonly Fingerprint[],
  options: DiffOptions,
  pause: () => Promise<void>,
  signal?: AbortSignal,
): Promise<DiffResult> {
  const steps = diffSteps(base, head, options);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await pause();
    if (signal?.aborted) throw new Error('Compare run aborted');
  }
}

function* diffSteps(
  base: readonly Fingerprint[],
  head: readonly Fingerprint[],
  options: DiffOptions,
): Generator<void, DiffResult, void> {
  const scope = options.scope;
  const excluded = new Set((options.excludedTypes ?? []).map((t) => t.toUpperCase()));
  const aliases = options.keyAliases;
  const baseMap = new Map<string, Fingerprint>();
  const headMap = new Map<string, Fingerprint>();
  yield* keyed(base, excluded, baseMap);
  yield;
  yield* keyed(head, excluded, headMap, aliases ? (k) => aliases.get(k) ?? k : undefined);
  yield;
  const entries: DiffEntry[] = [];
  const counts: Record<DiffState, number> = { added: 0, deleted: 0, modified: 0, unchanged: 0 };
  const deleted: Fingerprint[] = [];
  const added: Fingerprint[] = [];
  let n = 0;
  for (const [key, b] of baseMap) {
    if (++n % STEP === 0) yield;
    const h = headMap.get(key);
    if (!h) {
      entries.push({ key, base: b, state: 'deleted', changes: [] });
      deleted.push(b);
      continue;
    }
    const changes = compare(b, h, scope);
    entries.push({
      key,
      base: b,
      head: h,
      state: changes.length ? 'modified' : 'unchanged',
      changes,
    });
  }
  for (const [key, h] of headMap) {
    if (++n % STEP === 0) yield;
    if (baseMap.has(key)) continue;
    entries.push({ key, head: h, state: 'added', changes: [] });
    added.push(h);
  }
  for (const e of entries) counts[e.state] += 1;
  yield;

  const hashes = (list: Iterable<Fingerprint>) => {
    for (const fp of list) if (fp.geometryHash !== undefined) return true;
    return false;
  };
  const lacksGeometry =
    scope !== 'data' && (!hashes(baseMap.values()) || !hashes(headMap.values()));

  const taken = new Set<Fingerprint>();
  const contentMatches =
    options.matchByContent === false ? [] : matchContent(deleted, added, taken);
  // Splits before successors: half of a split wall overlaps its whole enough to pass for one.
  const splits = options.detectSplits === false ? [] : findSplits(deleted, added, taken);
  const successors =
    options.detectSuccessors === false ? [] : findSuccessors(deleted, added, taken);
  return { scope, entries, counts, contentMatches, successors, splits, lacksGeometry };
}

// ---------------------------------------------------------------------------------------------
// Bounds arithmetic

const EPS = 1e-3;

function volume(b: Aabb): number {
  let v = 1;
  for (let i = 0; i < 3; i++) v *= Math.max(b.max[i]! - b.min[i]!, EPS);
  return v;
}

function intersection(a: Aabb, b: Aabb): number {
  let v = 1;
  for (let i = 0; i < 3; i++) {
    const lo = Math.max(a.min[i]!, b.min[i]!);
    const hi = Math.min(a.max[i]!, b.max[i]!);
    if (hi < lo - EPS) return 0;
    v *= Math.max(hi - lo, EPS);
  }
  return v;
}

function centreDistance(a?: Aabb, b?: Aabb): number {
  if (!a || !b) return 0;
  let s = 0;
  for (let i = 0; i < 3; i++) {
    const d = (a.min[i]! + a.max[i]!) / 2 - (b.min[i]! + b.max[i]!) / 2;
    s += d * d;
  }
  return Math.sqrt(s);
}

function sameSize(a?: Aabb, b?: Aabb): boolean {
  if (!a || !b) return false;
  for (let i = 0; i < 3; i++) {
    const da = a.max[i]! - a.min[i]!;
    const db = b.max[i]! - b.min[i]!;
    if (Math.abs(da - db) > EPS) return false;
  }
  return true;
}

function contains(outer: Aabb, inner: Aabb, tolerance: number): boolean {
  for (let i = 0; i < 3; i++) {
    if (inner.min[i]! < outer.min[i]! - tolerance || inner.max[i]! > outer.max[i]! + tolerance)
      return false;
  }
  return true;
}

function overlapRatio(a: Aabb, b: Aabb): number {
  const shared = intersection(a, b);
  return shared / (volume(a) + volume(b) - shared);
}

// ---------------------------------------------------------------------------------------------
// Suggestions over the unpaired elements

function groupBy(list: readonly Fingerprint[], key: (fp: Fingerprint) => string | null) {
  const map = new Map<string, Fingerprint[]>();
  for (const fp of list) {
    const k = key(fp);
    if (k === null) continue;
    const group = map.get(k);
    if (group) group.push(fp);
    else map.set(k, [fp]);
  }
  return map;
}

function matchContent(
  deleted: readonly Fingerprint[],
  added: readonly Fingerprint[],
  taken: Set<Fingerprint>,
): ContentMatch[] {
  const out: ContentMatch[] = [];
  const free = (list: readonly Fingerprint[]) => list.filter((fp) => !taken.has(fp));
  const pass = (
    kind: ContentMatchKind,
    tier: number,
    key: (fp: Fingerprint) => string | null,
    changed: string[],
    accept: (b: Fingerprint, h: Fingerprint) => boolean = () => true,
  ) => {
    const heads = groupBy(free(added), key);
    for (const [k, bases] of groupBy(free(deleted), key)) {
      const hs = heads.get(k)?.filter((h) => !taken.has(h));
      if (!hs?.length) continue;
      const bs = bases.filter((b) => !taken.has(b));
      if (!bs.length || !accept(bs[0]!, hs[0]!)) continue;
      for (const fp of [...bs, ...hs]) taken.add(fp);
      out.push({
        kind,
        tier,
        base: bs,
        head: hs,
        changedComponents: changed,
        distance: centreDistance(bs[0]!.aabb, hs[0]!.aabb),
      });
    }
  };
  const withGeometry = (fp: Fingerprint) => (fp.geometryHash === undefined ? null : fp);
  // Same data and the same geometry under another key.
  pass(
    'renamed',
    1,
    (fp) => withGeometry(fp) && `${fp.ifcType}|${fp.dataHash}|${fp.geometryHash}`,
    ['key'],
  );
  // Same data, other geometry: the same shape elsewhere, or a reshaped element in its place.
  pass(
    'moved',
    2,
    (fp) => withGeometry(fp) && `${fp.ifcType}|${fp.dataHash}`,
    ['key', 'position'],
    (b, h) => sameSize(b.aabb, h.aabb),
  );
  pass(
    'reshaped',
    3,
    (fp) => withGeometry(fp) && `${fp.ifcType}|${fp.dataHash}`,
    ['key', 'geometry'],
    (b, h) => !!b.aabb && !!h.aabb && intersection(b.aabb, h.aabb) > 0,
  );
  // Same geometry, other data.
  pass('respecified', 2, (fp) => withGeometry(fp) && `${fp.ifcType}|${fp.geometryHash}`, [
    'key',
    'data',
  ]);
  return out;
}

function findSuccessors(
  deleted: readonly Fingerprint[],
  added: readonly Fingerprint[],
  taken: Set<Fingerprint>,
): Successor[] {
  const out: Successor[] = [];
  for (const b of deleted) {
    if (taken.has(b) || !b.aabb) continue;
    let best: { h: Fingerprint; overlap: number } | null = null;
    for (const h of added) {
      if (taken.has(h) || !h.aabb) continue;
      const overlap = overlapRatio(b.aabb, h.aabb);
      if (overlap < 0.5) continue;
      // Elements of the same class first, then the larger overlap.
      const better =
        !best ||
        (h.ifcType === b.ifcType && best.h.ifcType !== b.ifcType) ||
        ((h.ifcType === b.ifcType) === (best.h.ifcType === b.ifcType) && overlap > best.overlap);
      if (better) best = { h, overlap };
    }
    if (!best) continue;
    const h = best.h;
    taken.add(b);
    taken.add(h);
    const agreeing = ['position'];
    if (h.ifcType === b.ifcType) agreeing.push('class');
    if (h.name === b.name) agreeing.push('name');
    if (h.dataHash === b.dataHash) agreeing.push('data');
    out.push({
      confidence: best.overlap >= 0.8 ? 'high' : 'medium',
      base: b,
      head: h,
      overlap: best.overlap,
      distance: centreDistance(b.aabb, h.aabb),
      agreeingComponents: agreeing,
      crossClass: h.ifcType !== b.ifcType,
    });
  }
  return out;
}

// Split and merge tolerances: a box face may miss by a centimetre, volumes by a percent.
const FACE_TOLERANCE = 0.01;
const VOLUME_TOLERANCE = 0.01;
// The scene is Y-up: a plan footprint spans X and Z.
const UP = 1;

function sameFaces(a: Aabb, b: Aabb, axes: readonly number[]): boolean {
  return axes.every(
    (i) =>
      Math.abs(a.min[i]! - b.min[i]!) <= FACE_TOLERANCE &&
      Math.abs(a.max[i]! - b.max[i]!) <= FACE_TOLERANCE,
  );
}

function unionOf(boxes: readonly Aabb[]): Aabb {
  const min: [number, number, number] = [Infinity, Infinity, Infinity];
  const max: [number, number, number] = [-Infinity, -Infinity, -Infinity];
  for (const b of boxes)
    for (let i = 0; i < 3; i++) {
      min[i] = Math.min(min[i]!, b.min[i]!);
      max[i] = Math.max(max[i]!, b.max[i]!);
    }
  return { min, max };
}

const span = (b: Aabb, i: number) => b.max[i]! - b.min[i]!;

/**
 * How sure a split (or merge) is, strongest first: the meshes' volumes add up ("verified"); the
 * pieces are stacked, each on the whole's plan footprint, their heights adding up ("footprint");
 * the pieces' bounds fill the whole's exactly ("extent"); else they only sit inside it
 * ("position").
 */
export function splitConfidence(
  whole: Fingerprint,
  pieces: readonly Fingerprint[],
  boxRatio: number,
): SplitConfidence {
  const measured = [whole, ...pieces].every((fp) => fp.volume !== undefined);
  if (measured) {
    const sum = pieces.reduce((s, p) => s + p.volume!, 0);
    if (Math.abs(sum - whole.volume!) <= VOLUME_TOLERANCE * whole.volume!) return 'verified';
  }
  const box = whole.aabb!;
  const boxes = pieces.map((p) => p.aabb!);
  const plan = [0, 1, 2].filter((i) => i !== UP);
  const heights = boxes.reduce((s, b) => s + span(b, UP), 0);
  if (
    boxes.every((b) => sameFaces(b, box, plan)) &&
    Math.abs(heights - span(box, UP)) <= FACE_TOLERANCE
  )
    return 'footprint';
  if (sameFaces(unionOf(boxes), box, [0, 1, 2]) && Math.abs(boxRatio - 1) < 0.05) return 'extent';
  return 'position';
}

/**
 * Pieces that moved together after a split: free parts near the whole (centre within the
 * whole's diagonal), nearest first, taken while their bounds together still fit the whole's
 * size; they count when those bounds have the whole's size, somewhere else.
 */
function displacedPieces(
  box: Aabb,
  parts: readonly Fingerprint[],
  free: (fp: Fingerprint) => boolean,
): Fingerprint[] {
  const reach = Math.hypot(span(box, 0), span(box, 1), span(box, 2));
  const near = parts
    .filter((p) => free(p) && p.aabb && !contains(box, p.aabb, FACE_TOLERANCE))
    .map((p) => ({ p, d: centreDistance(box, p.aabb) }))
    .filter((x) => x.d <= reach)
    .sort((a, b) => a.d - b.d);
  const taken: Fingerprint[] = [];
  for (const { p } of near) {
    const union = unionOf([...taken.map((t) => t.aabb!), p.aabb!]);
    if ([0, 1, 2].every((i) => span(union, i) <= span(box, i) + FACE_TOLERANCE)) taken.push(p);
  }
  if (taken.length < 2) return [];
  const union = unionOf(taken.map((t) => t.aabb!));
  const sized = [0, 1, 2].every((i) => Math.abs(span(union, i) - span(box, i)) <= FACE_TOLERANCE);
  return sized ? taken : [];
}

function findSplits(
  deleted: readonly Fingerprint[],
  added: readonly Fingerprint[],
  taken: Set<Fingerprint>,
): SplitMerge[] {
  const out: SplitMerge[] = [];
  const free = (fp: Fingerprint) => !taken.has(fp);
  const search = (
    kind: 'split' | 'merge',
    wholes: readonly Fingerprint[],
    parts: readonly Fingerprint[],
  ) => {
    for (const whole of wholes) {
      if (taken.has(whole) || !whole.aabb) continue;
      const box = whole.aabb;
      let pieces = parts.filter((p) => free(p) && p.aabb && contains(box, p.aabb, FACE_TOLERANCE));
      let displaced = false;
      if (pieces.length < 2) {
        pieces = displacedPieces(box, parts, free);
        displaced = true;
      }
      if (pieces.length < 2) continue;
      const pieceVolume = pieces.reduce((s, p) => s + volume(p.aabb!), 0);
      const wholeVolume = volume(box);
      // The pieces together should span about what the whole did.
      const ratio = pieceVolume / wholeVolume;
      if (ratio < 0.5 || ratio > 1.5) continue;
      const crossClass = pieces.some((p) => p.ifcType !== whole.ifcType);
      for (const p of pieces) taken.add(p);
      taken.add(whole);
      out.push({
        kind,
        confidence: displaced ? 'displaced' : splitConfidence(whole, pieces, ratio),
        whole,
        pieces,
        volumes: { whole: wholeVolume, pieces: pieceVolume },
        excludedPiece: null,
        crossClass,
      });
    }
  };
  search('split', deleted, added);
  search('merge', added, deleted);
  return out;
}
