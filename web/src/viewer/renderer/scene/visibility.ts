// What each batch draws this frame: the whole batch, one or more partial batches (index subsets
// of its entity ranges), or nothing. Entities of a batch that look alike (same alpha, ghosting and
// colour override) share one draw; a batch whose entities all look alike and are all visible is
// drawn whole.

import type { Rgba } from '../../types';
import type {
  Batch,
  BatchDraw,
  InstanceDraw,
  InstancedDrawable,
  PartialBatch,
} from '../scene_contract';

/** X-ray alpha when the frame does not give one: faint enough to read the selection through,
 * strong enough to keep the context. */
export const DEFAULT_GHOST_ALPHA = 0.12;
/** Below this alpha a draw goes to the transparent list. */
export const OPAQUE_ALPHA = 0.99;
/** Partial batches kept per batch for recent visible-id sets. */
export const PARTIALS_PER_BATCH = 4;

export interface LookContext {
  hidden: ReadonlySet<number> | null;
  isolated: ReadonlySet<number> | null;
  overrides: ReadonlyMap<number, number> | null;
  /** Ids drawn normally while ghosting; ghosting is on when `ghosting` is set. */
  ghostExcept: ReadonlySet<number> | null;
  ghosting: boolean;
  ghostAlpha: number;
  selected: ReadonlySet<number> | null;
  colors: ReadonlyMap<number, Rgba>;
  /** Entities with a colour override stand out: the others are ghosted. */
  emphasize: boolean;
  /** Only hidden and isolated ids apply: every drawn entity keeps its batch's look. */
  visibilityOnly: boolean;
  /** Nothing above applies: every batch is drawn whole. */
  plain: boolean;
}

interface Look {
  alpha: number;
  ghost: boolean;
  color: Rgba | null;
  key: string;
}

/** How entity `id` of a batch coloured `base` looks, or null when it is not drawn. A ghosted
 * entity takes the X-ray alpha even over a transparency override (X-ray is the context around
 * what is looked at); the selected and the excepted keep their own alpha, override included. */
export function entityLook(id: number, base: Rgba, ctx: LookContext): Look | null {
  if (ctx.hidden?.has(id)) return null;
  if (ctx.isolated && !ctx.isolated.has(id)) return null;
  const color = ctx.colors.get(id) ?? null;
  const selected = ctx.selected?.has(id) ?? false;
  const ghost =
    !selected &&
    ((ctx.ghosting && !ctx.ghostExcept?.has(id)) ||
      (ctx.emphasize && ctx.colors.size > 0 && !color));
  let alpha: number;
  if (ghost) alpha = ctx.ghostAlpha;
  else alpha = ctx.overrides?.get(id) ?? (color ? color[3] : base[3]);
  alpha = Math.min(1, Math.max(0, Number.isFinite(alpha) ? alpha : 1));
  // A fully transparent entity costs a draw and shows nothing.
  if (alpha <= 0) return null;
  return { alpha, ghost, color, key: lookKey(ghost, alpha, color) };
}

// The group keys of looks, kept per colour object (the scene shares one array among equal
// colours): a frame over a coloured comparison asks for one for every drawn entity, and
// building each string anew was most of its garbage.
const colouredKeys = new WeakMap<Rgba, Map<number, string>>();
const plainKeys = new Map<number, string>();

function lookKey(ghost: boolean, alpha: number, color: Rgba | null): string {
  let keys = color ? colouredKeys.get(color) : plainKeys;
  if (!keys) colouredKeys.set(color!, (keys = new Map()));
  // Alpha lies in (0, 1]: a ghosted look's slot sits above every plain one.
  const slot = ghost ? alpha + 2 : alpha;
  let key = keys.get(slot);
  if (key === undefined) {
    if (keys.size > 256) keys.clear();
    key = `${ghost ? 1 : 0}|${alpha}|${color ? color.join(',') : ''}`;
    keys.set(slot, key);
  }
  return key;
}

/** The cached partial batches of one batch, most recent last. */
export type PartialCache = Map<string, PartialBatch>;

function partialKey(slots: readonly number[]): string {
  let h1 = 0x811c9dc5;
  let h2 = 0x27d4eb2f;
  for (const s of slots) {
    h1 = Math.imul(h1 ^ s, 16777619);
    h2 = Math.imul(h2 + s + 0x9e3779b9, 0x85ebca6b) ^ (h2 >>> 13);
  }
  return `${slots.length}:${(h1 >>> 0).toString(36)}:${(h2 >>> 0).toString(36)}`;
}

function partialOf(batch: Batch, slots: readonly number[], cache: PartialCache): PartialBatch {
  const key = partialKey(slots);
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  let count = 0;
  for (const s of slots) count += batch.ranges[s]!.indexCount;
  const indices = new Uint32Array(count);
  let at = 0;
  for (const s of slots) {
    const r = batch.ranges[s]!;
    indices.set(batch.indices.subarray(r.firstIndex, r.firstIndex + r.indexCount), at);
    at += r.indexCount;
  }
  const partial: PartialBatch = { batch, visibilityKey: key, indices, triangleCount: count / 3 };
  cache.set(key, partial);
  while (cache.size > PARTIALS_PER_BATCH) cache.delete(cache.keys().next().value!);
  return partial;
}

function draw(batch: Batch, partial: PartialBatch | null, look: Look): BatchDraw {
  const d: BatchDraw = {
    batch,
    partial,
    alpha: look.alpha,
    transparent: look.alpha < OPAQUE_ALPHA,
    ghost: look.ghost,
  };
  if (look.color) d.color = [look.color[0], look.color[1], look.color[2], look.alpha];
  return d;
}

/** The draws of one batch. `cache` holds its partial batches across frames. */
export function batchDraws(batch: Batch, ctx: LookContext, cache: () => PartialCache): BatchDraw[] {
  const base = batch.color;
  if (ctx.plain) {
    const alpha = base[3];
    return [{ batch, partial: null, alpha, transparent: alpha < OPAQUE_ALPHA, ghost: false }];
  }
  const ranges = batch.ranges;
  if (ctx.visibilityOnly) {
    const slots: number[] = [];
    for (let s = 0; s < ranges.length; s++) {
      const id = ranges[s]!.id;
      if (!ctx.hidden?.has(id) && (!ctx.isolated || ctx.isolated.has(id))) slots.push(s);
    }
    if (slots.length === 0 || !(base[3] > 0)) return [];
    const alpha = Math.min(1, base[3]);
    const partial = slots.length === ranges.length ? null : partialOf(batch, slots, cache());
    return [{ batch, partial, alpha, transparent: alpha < OPAQUE_ALPHA, ghost: false }];
  }
  const groups = new Map<string, { look: Look; slots: number[] }>();
  for (let s = 0; s < ranges.length; s++) {
    const look = entityLook(ranges[s]!.id, base, ctx);
    if (!look) continue;
    const g = groups.get(look.key);
    if (g) g.slots.push(s);
    else groups.set(look.key, { look, slots: [s] });
  }
  const out: BatchDraw[] = [];
  for (const { look, slots } of groups.values()) {
    out.push(
      draw(batch, slots.length === ranges.length ? null : partialOf(batch, slots, cache()), look),
    );
  }
  return out;
}

/** The draws of one instanced drawable: its occurrences grouped by look. Each occurrence's own
 * colour gives its alpha. */
export function instanceDraws(d: InstancedDrawable, ctx: LookContext): InstanceDraw[] {
  const groups = new Map<string, { look: Look; occurrences: number[] }>();
  d.instances.forEach((r, i) => {
    const look = entityLook(r.entityId, r.color, ctx);
    if (!look) return;
    const g = groups.get(look.key);
    if (g) g.occurrences.push(i);
    else groups.set(look.key, { look, occurrences: [i] });
  });
  const out: InstanceDraw[] = [];
  for (const { look, occurrences } of groups.values()) {
    const draw: InstanceDraw = {
      drawable: d,
      occurrences: Uint32Array.from(occurrences),
      whole: occurrences.length === d.instances.length,
      alpha: look.alpha,
      transparent: look.alpha < OPAQUE_ALPHA,
      ghost: look.ghost,
    };
    if (look.color) draw.color = [look.color[0], look.color[1], look.color[2], look.alpha];
    out.push(draw);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Fingerprints of the frame's sets, so a set changed in place is noticed without the caller
// counting versions. Order does not matter; the size guards the sums.

const mix = (x: number): number => {
  let h = Math.imul(x ^ (x >>> 16), 0x45d9f3b);
  h = Math.imul(h ^ (h >>> 16), 0x45d9f3b);
  return (h ^ (h >>> 16)) >>> 0;
};

export function setPrint(s: ReadonlySet<number> | null | undefined): string {
  if (!s) return '-';
  let sum = 0;
  let xor = 0;
  for (const id of s) {
    const h = mix(id | 0);
    sum = (sum + h) >>> 0;
    xor ^= mix(h + 0x632be5ab);
  }
  return `${s.size}:${sum}:${xor >>> 0}`;
}

export function mapPrint(m: ReadonlyMap<number, number> | null | undefined): string {
  if (!m) return '-';
  let sum = 0;
  let xor = 0;
  for (const [id, v] of m) {
    const h = mix((id | 0) ^ mix(Math.round(v * 1e6) | 0));
    sum = (sum + h) >>> 0;
    xor ^= mix(h + 0x632be5ab);
  }
  return `${m.size}:${sum}:${xor >>> 0}`;
}
