// The pool's tuning switches, there for measurements and for getting past a bad file. A switch
// comes from a page global or from the address's query, the global first. A value that does not
// parse is dropped, so a typo changes nothing but its own switch.

import type { BatchSizing } from '../../workers/pool_protocol';

export interface VisibilityFilter {
  disabledTypes?: string[];
  skipTypeGeometry?: boolean;
}

export interface PoolTuning {
  batchSizing?: BatchSizing;
  visibilityFilter?: VisibilityFilter;
  /** False when the sharded scan is switched off. */
  shardScan: boolean;
}

interface TuningGlobals {
  __TESSIK_BATCH_SIZING?: unknown;
  __TESSIK_VISIBILITY_FILTER?: unknown;
  __TESSIK_SHARD_SCAN?: unknown;
}

function fromQuery(search: string, key: string): unknown {
  const raw = new URLSearchParams(search).get(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    return raw;
  }
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

function batchSizing(v: unknown): BatchSizing | undefined {
  if (!isRecord(v)) return undefined;
  const { targetMs, minJobs, maxJobs } = v;
  if (!positive(targetMs) || !positive(minJobs) || !positive(maxJobs)) return undefined;
  const min = Math.floor(minJobs);
  return { targetMs, minJobs: min, maxJobs: Math.max(min, Math.floor(maxJobs)) };
}

function visibilityFilter(v: unknown): VisibilityFilter | undefined {
  if (!isRecord(v)) return undefined;
  const out: VisibilityFilter = {};
  if (Array.isArray(v.disabledTypes))
    out.disabledTypes = v.disabledTypes
      .filter((t): t is string => typeof t === 'string' && t.length > 0)
      .map((t) => t.toUpperCase());
  if (typeof v.skipTypeGeometry === 'boolean') out.skipTypeGeometry = v.skipTypeGeometry;
  return out.disabledTypes || out.skipTypeGeometry !== undefined ? out : undefined;
}

const switchedOff = (v: unknown): boolean => v === 0 || v === '0' || v === false || v === 'false';

export function readPoolTuning(
  globals: object = globalThis,
  search: string = globalThis.location?.search ?? '',
): PoolTuning {
  const g = globals as TuningGlobals;
  const pick = (global: unknown, key: string): unknown =>
    global !== undefined ? global : fromQuery(search, key);
  const tuning: PoolTuning = {
    shardScan: !switchedOff(pick(g.__TESSIK_SHARD_SCAN, 'perf.shardScan')),
  };
  const sizing = batchSizing(pick(g.__TESSIK_BATCH_SIZING, 'perf.batchSizing'));
  if (sizing) tuning.batchSizing = sizing;
  const filter = visibilityFilter(pick(g.__TESSIK_VISIBILITY_FILTER, 'perf.visibilityFilter'));
  if (filter) tuning.visibilityFilter = filter;
  return tuning;
}
