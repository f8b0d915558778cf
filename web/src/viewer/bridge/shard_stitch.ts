// Joins the entity scans of equal byte ranges of one file into one index. A worker that starts
// scanning in the middle of a record cannot know it: its first "records" may be pieces of the
// previous range's last record. The previous range's scan knows where the next true record
// begins (its handoff), so each later range is taken from the record that starts exactly there.
// When no record starts there the ranges disagree, and the stitch fails rather than guess.

import type { EntityIndexColumns, ShardScanResult } from '../../workers/engine_abi';

export interface ShardRange {
  start: number;
  end: number;
}

export interface StitchedIndex extends EntityIndexColumns {
  classes: Uint8Array;
  oversizedIdCount: number;
  malformedRecordCount: number;
}

export type StitchResult =
  { ok: true; index: StitchedIndex } | { ok: false; reason: 'handoff not found' | 'no entities' };

/** Equal byte ranges covering `[0, length)`, one per worker. */
export function shardRanges(length: number, shards: number): ShardRange[] {
  const n = Math.max(1, Math.floor(shards));
  const size = Math.ceil(length / n);
  const out: ShardRange[] = [];
  for (let i = 0; i < n; i++) {
    out.push({ start: Math.min(length, i * size), end: Math.min(length, (i + 1) * size) });
  }
  return out;
}

/** The first index of `starts` (ascending) holding `value`, or −1. */
export function findStart(starts: Uint32Array, value: number): number {
  let lo = 0;
  let hi = starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (starts[mid]! < value) lo = mid + 1;
    else hi = mid;
  }
  return lo < starts.length && starts[lo] === value ? lo : -1;
}

const countIn = (values: Uint32Array, from: number, to: number): number => {
  let n = 0;
  for (const v of values) if (v >= from && v < to) n++;
  return n;
};

/** Stitches the scans of `ranges` (same order) into one index sorted by id. Of two records with
 * the same id the later one in the file stays. */
export function stitchShards(
  results: readonly ShardScanResult[],
  ranges: readonly ShardRange[],
): StitchResult {
  const taken: { result: ShardScanResult; from: number }[] = [];
  let oversized = 0;
  let malformed = 0;
  let handoff = 0;
  let total = 0;
  for (let k = 0; k < results.length; k++) {
    const result = results[k]!;
    const range = ranges[k]!;
    let from = 0;
    if (k > 0) {
      // A record that runs through this whole range hands off beyond it: nothing of this range
      // is a record of its own.
      if (handoff >= range.end && range.end > range.start) continue;
      from = findStart(result.starts, handoff);
      if (from < 0) {
        if (handoff >= range.end) continue;
        return { ok: false, reason: 'handoff not found' };
      }
    }
    const regionStart = k === 0 ? 0 : handoff;
    oversized += countIn(result.oversizedIdStarts, regionStart, result.handoff);
    if (result.malformedStart >= regionStart && result.malformedStart < result.handoff) malformed++;
    taken.push({ result, from });
    total += result.ids.length - from;
    handoff = result.handoff;
  }
  if (total === 0) return { ok: false, reason: 'no entities' };

  const ids = new Uint32Array(total);
  const starts = new Uint32Array(total);
  const lengths = new Uint32Array(total);
  const classes = new Uint8Array(total);
  let at = 0;
  for (const { result, from } of taken) {
    const n = result.ids.length - from;
    ids.set(result.ids.subarray(from), at);
    starts.set(result.starts.subarray(from), at);
    lengths.set(result.lengths.subarray(from), at);
    classes.set(result.classes.subarray(from, from + n), at);
    at += n;
  }
  const index = sortById({ ids, starts, lengths, classes });
  return {
    ok: true,
    index: { ...index, oversizedIdCount: oversized, malformedRecordCount: malformed },
  };
}

type Columns = { ids: Uint32Array; starts: Uint32Array; lengths: Uint32Array; classes: Uint8Array };

function sortById(c: Columns): Columns {
  let ascending = true;
  for (let i = 1; i < c.ids.length && ascending; i++) ascending = c.ids[i - 1]! < c.ids[i]!;
  if (ascending) return c;
  // Stable by file position, so the last of equal ids is the later record.
  const order = Array.from(c.ids.keys()).sort((a, b) => c.ids[a]! - c.ids[b]! || a - b);
  const keep: number[] = [];
  for (let i = 0; i < order.length; i++) {
    const next = order[i + 1];
    if (next !== undefined && c.ids[next] === c.ids[order[i]!]) continue;
    keep.push(order[i]!);
  }
  const pick = <T extends Uint32Array | Uint8Array>(src: T, make: (n: number) => T): T => {
    const out = make(keep.length);
    keep.forEach((from, to) => (out[to] = src[from]!));
    return out;
  };
  return {
    ids: pick(c.ids, (n) => new Uint32Array(n)),
    starts: pick(c.starts, (n) => new Uint32Array(n)),
    lengths: pick(c.lengths, (n) => new Uint32Array(n)),
    classes: pick(c.classes, (n) => new Uint8Array(n)),
  };
}
