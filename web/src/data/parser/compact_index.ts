// Where the record of an express id lies, for the life of a model store: five flat columns sorted
// by id instead of one object per record. References are made on demand; the last 1,024 asked for
// are kept. Line numbers are not kept (references from here carry line 0).

import type { EntityIndex, EntityRef } from '../model_store';
import { MAX_EXPRESS_ID } from './scan_types';

export const COMPACT_INDEX_CACHE_SIZE = 1_024;
/** `has` calls answered by binary search before a membership bitset is tried. */
export const COMPACT_INDEX_BITSET_AFTER_CALLS = 256;
/** A bitset is built only up to this largest id (32 MiB of bits)... */
export const COMPACT_INDEX_BITSET_MAX_ID = 268_435_456;
/** ...and only while it costs at most this many bits per record. */
export const COMPACT_INDEX_BITSET_IDS_PER_RECORD = 64;

export const COMPACT_INDEX_RANGE_ERROR = 'Compact entity index byte offset/length must fit uint32';
export const COMPACT_INDEX_ID_ERROR = 'Compact entity index express id must fit uint32';

/** The index's columns, parallel and sorted by express id. */
export interface CompactIndexColumns {
  ids: Uint32Array;
  byteOffsets: Uint32Array;
  byteLengths: Uint32Array;
  /** Index into `types`; 16 bits unless a file has more than 65,536 distinct keywords. */
  typeIndices: Uint16Array | Uint32Array;
  /** Distinct upper-case keywords in order of first appearance. */
  types: string[];
}

/** The ascending check gives the event loop a turn when this long has passed... */
const YIELD_AFTER_MS = 50;
/** ...looking at the clock once every this many references. */
const YIELD_CHECK_EVERY = 8_192;

function fitsU32(value: number): boolean {
  return Number.isInteger(value) && value >= 0 && value <= MAX_EXPRESS_ID;
}

export class CompactEntityIndex implements Iterable<[number, EntityRef]> {
  /** Distinct express ids. */
  readonly size: number;
  private readonly ids: Uint32Array;
  private readonly offsets: Uint32Array;
  private readonly lengths: Uint32Array;
  private readonly typeIndices: Uint16Array | Uint32Array;
  private readonly types: readonly string[];
  private readonly cache = new Map<number, EntityRef>();
  private hasCalls = 0;
  private bitset: Uint32Array | null = null;
  private bitsetTried = false;

  /** `columns` must be sorted by id (ties in file order); `buildCompactEntityIndex` makes them. */
  constructor(columns: CompactIndexColumns) {
    this.ids = columns.ids;
    this.offsets = columns.byteOffsets;
    this.lengths = columns.byteLengths;
    this.typeIndices = columns.typeIndices;
    this.types = columns.types.slice();
    let distinct = 0;
    for (let i = 0; i < this.ids.length; i++)
      if (i === 0 || this.ids[i] !== this.ids[i - 1]) distinct++;
    this.size = distinct;
  }

  /** The row of `id`: the last of its run of equal ids (the one declared last); -1 when absent. */
  private rowOf(id: number): number {
    const ids = this.ids;
    let lo = 0;
    let hi = ids.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (ids[mid]! <= id) lo = mid + 1;
      else hi = mid;
    }
    return lo > 0 && ids[lo - 1] === id ? lo - 1 : -1;
  }

  private refAt(row: number): EntityRef {
    return {
      expressId: this.ids[row]!,
      type: this.types[this.typeIndices[row]!]!,
      byteOffset: this.offsets[row]!,
      byteLength: this.lengths[row]!,
      lineNumber: 0,
    };
  }

  get(id: number): EntityRef | undefined {
    const cached = this.cache.get(id);
    if (cached) {
      this.cache.delete(id);
      this.cache.set(id, cached);
      return cached;
    }
    const row = this.rowOf(id);
    if (row < 0) return undefined;
    const ref = this.refAt(row);
    this.cache.set(id, ref);
    if (this.cache.size > COMPACT_INDEX_CACHE_SIZE) {
      const oldest = this.cache.keys().next();
      if (!oldest.done) this.cache.delete(oldest.value);
    }
    return ref;
  }

  has(id: number): boolean {
    if (!this.bitset && !this.bitsetTried && ++this.hasCalls >= COMPACT_INDEX_BITSET_AFTER_CALLS) {
      this.bitsetTried = true;
      this.bitset = this.makeBitset();
    }
    const bits = this.bitset;
    if (bits) {
      if (!Number.isInteger(id) || id < 0 || id > this.maxExpressId) return false;
      return (bits[id >>> 5]! & (1 << (id & 31))) !== 0;
    }
    return this.rowOf(id) >= 0;
  }

  private makeBitset(): Uint32Array | null {
    const max = this.maxExpressId;
    if (
      max > COMPACT_INDEX_BITSET_MAX_ID ||
      max > COMPACT_INDEX_BITSET_IDS_PER_RECORD * this.ids.length
    )
      return null;
    let bits: Uint32Array;
    try {
      bits = new Uint32Array((max >>> 5) + 1);
    } catch {
      return null;
    }
    for (const id of this.ids) bits[id >>> 5]! |= 1 << (id & 31);
    return bits;
  }

  /** Whether `has` answers from a membership bitset. */
  get usesBitset(): boolean {
    return this.bitset !== null;
  }

  getType(id: number): string | undefined {
    const row = this.rowOf(id);
    return row < 0 ? undefined : this.types[this.typeIndices[row]!];
  }

  getByteRange(id: number): { byteOffset: number; byteLength: number } | undefined {
    const row = this.rowOf(id);
    return row < 0 ? undefined : { byteOffset: this.offsets[row]!, byteLength: this.lengths[row]! };
  }

  /** The largest id; 0 when empty. */
  get maxExpressId(): number {
    return this.ids.length === 0 ? 0 : this.ids[this.ids.length - 1]!;
  }

  /** Rows in id order, one per distinct id (the last of a run). */
  private *rows(): Generator<number> {
    const ids = this.ids;
    for (let i = 0; i < ids.length; i++) if (i + 1 === ids.length || ids[i + 1] !== ids[i]) yield i;
  }

  *[Symbol.iterator](): IterableIterator<[number, EntityRef]> {
    for (const row of this.rows()) yield [this.ids[row]!, this.refAt(row)];
  }

  entries(): IterableIterator<[number, EntityRef]> {
    return this[Symbol.iterator]();
  }

  *keys(): IterableIterator<number> {
    for (const row of this.rows()) yield this.ids[row]!;
  }

  *values(): IterableIterator<EntityRef> {
    for (const row of this.rows()) yield this.refAt(row);
  }

  forEach(callback: (ref: EntityRef, id: number, index: CompactEntityIndex) => void): void {
    for (const row of this.rows()) callback(this.refAt(row), this.ids[row]!, this);
  }

  clearCache(): void {
    this.cache.clear();
  }

  /** The columns' bytes plus two bytes per character of the type strings. */
  estimateMemoryBytes(): number {
    let chars = 0;
    for (const type of this.types) chars += type.length;
    return (
      this.ids.byteLength +
      this.offsets.byteLength +
      this.lengths.byteLength +
      this.typeIndices.byteLength +
      chars * 2
    );
  }

  /** The columns themselves (not copies) and a copy of the type list. */
  getColumns(): CompactIndexColumns {
    return {
      ids: this.ids,
      byteOffsets: this.offsets,
      byteLengths: this.lengths,
      typeIndices: this.typeIndices,
      types: this.types.slice(),
    };
  }
}

// The index stands wherever a store's `byId` does.
const fitsEntityIndex: (index: CompactEntityIndex) => EntityIndex['byId'] = (index) => index;
void fitsEntityIndex;

function nextTurn(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Whether the ids never descend; gives the event loop a turn on long inputs. */
async function ascends(refs: readonly EntityRef[]): Promise<boolean> {
  let since = performance.now();
  for (let i = 1; i < refs.length; i++) {
    if (refs[i]!.expressId < refs[i - 1]!.expressId) return false;
    if (i % YIELD_CHECK_EVERY === 0 && performance.now() - since >= YIELD_AFTER_MS) {
      await nextTurn();
      since = performance.now();
    }
  }
  return true;
}

/**
 * Builds the index of `refs` (any order; ties keep their order, so the later of two records with
 * one id wins). Rejects with `COMPACT_INDEX_RANGE_ERROR` for an offset or length outside u32.
 */
export async function buildCompactEntityIndex(
  refs: readonly EntityRef[],
): Promise<CompactEntityIndex> {
  const ordered = (await ascends(refs))
    ? refs
    : refs.slice().sort((a, b) => a.expressId - b.expressId);
  const count = ordered.length;
  const ids = new Uint32Array(count);
  const byteOffsets = new Uint32Array(count);
  const byteLengths = new Uint32Array(count);
  let typeIndices: Uint16Array | Uint32Array = new Uint16Array(count);
  const types: string[] = [];
  const typeIndex = new Map<string, number>();
  for (let i = 0; i < count; i++) {
    const ref = ordered[i]!;
    if (!fitsU32(ref.byteOffset) || !fitsU32(ref.byteLength))
      throw new Error(COMPACT_INDEX_RANGE_ERROR);
    if (!fitsU32(ref.expressId)) throw new Error(COMPACT_INDEX_ID_ERROR);
    let t = typeIndex.get(ref.type);
    if (t === undefined) {
      t = types.length;
      types.push(ref.type);
      typeIndex.set(ref.type, t);
      if (t === 0x10000) typeIndices = Uint32Array.from(typeIndices);
    }
    ids[i] = ref.expressId;
    byteOffsets[i] = ref.byteOffset;
    byteLengths[i] = ref.byteLength;
    typeIndices[i] = t;
  }
  return new CompactEntityIndex({ ids, byteOffsets, byteLengths, typeIndices, types });
}
