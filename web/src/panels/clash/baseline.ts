// The baseline: one saved run that later runs are compared with, kept in the browser database
// (a run of many clashes is far beyond what local storage holds). What is read back is checked
// whole; a record that fails any check reads as no baseline, never as half of one.

import { signal, type ReadonlySignal } from '@preact/signals';
import { openDB, type IDBPDatabase } from 'idb';
import type { ClashRecord, RunResult, SaveResult } from './types';
import { SEVERITIES } from './types';

export const BASELINE_DB = 'ifcviewer.clash';
export const BASELINE_STORE = 'baseline';
export const BASELINE_KEY = 'ifcviewer.clash.baseline';
export const MAX_BASELINE_CLASHES = 200000;

export const BASELINE_MESSAGES = {
  tooMany: `A baseline holds at most ${MAX_BASELINE_CLASHES} clashes.`,
  serialize: 'Could not serialize the baseline run.',
  quota: 'Storage is full — the baseline was not saved.',
} as const;

export interface Baseline {
  savedAt: number;
  /** The run without its rule coverage. */
  result: RunResult;
  /** Model id → model name, as loaded when the baseline was saved. */
  modelNames: Record<string, string>;
}

async function open(): Promise<IDBPDatabase | null> {
  if (typeof indexedDB === 'undefined') return null;
  return openDB(BASELINE_DB, 1, {
    upgrade(db) {
      if (!db.objectStoreNames.contains(BASELINE_STORE)) db.createObjectStore(BASELINE_STORE);
    },
  });
}

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const vec3 = (v: unknown) => Array.isArray(v) && v.length === 3 && v.every(finite);
const bounds = (v: unknown) => isRecord(v) && vec3(v['min']) && vec3(v['max']);
const counts = (v: unknown) => isRecord(v) && Object.values(v).every(finite);

function side(v: unknown): boolean {
  return (
    isRecord(v) &&
    isText(v['key']) &&
    finite(v['ref']) &&
    isText(v['model']) &&
    isText(v['tag']) &&
    isText(v['name'])
  );
}

function clashOk(v: unknown): v is ClashRecord {
  return (
    isRecord(v) &&
    isText(v['id']) &&
    isText(v['rule']) &&
    side(v['a']) &&
    side(v['b']) &&
    ['hard', 'clearance', 'touch'].includes(v['status'] as string) &&
    finite(v['distance']) &&
    ['mesh', 'estimate'].includes(v['distanceKind'] as string) &&
    vec3(v['point']) &&
    bounds(v['bounds']) &&
    (SEVERITIES as readonly unknown[]).includes(v['severity']) &&
    (v['contactDepth'] === undefined || finite(v['contactDepth']))
  );
}

function resultOk(v: unknown): v is RunResult {
  if (!isRecord(v)) return false;
  const { clashes, summary, rulesRun, settings } = v;
  return (
    Array.isArray(clashes) &&
    clashes.length <= MAX_BASELINE_CLASHES &&
    clashes.every(clashOk) &&
    isRecord(summary) &&
    finite(summary['total']) &&
    counts(summary['byRule']) &&
    counts(summary['byTypePair']) &&
    counts(summary['bySeverity']) &&
    Array.isArray(rulesRun) &&
    rulesRun.every(isText) &&
    isRecord(settings) &&
    finite(settings['tolerance']) &&
    typeof settings['excludeVoidsAndHosts'] === 'boolean'
  );
}

/** The baseline a stored record holds, or null when the record fails any check. */
export function readBaselineRecord(record: unknown): Baseline | null {
  if (!isRecord(record) || record['schemaVersion'] !== 1) return null;
  const b = record['baseline'];
  if (!isRecord(b) || !finite(b['savedAt']) || !resultOk(b['result'])) return null;
  const names = b['modelNames'];
  if (!isRecord(names) || !Object.values(names).every(isText)) return null;
  return {
    savedAt: b['savedAt'],
    result: b['result'],
    modelNames: { ...names } as Baseline['modelNames'],
  };
}

/** The record to store: plain copies, without the rule coverage. */
export function baselineRecord(
  result: RunResult,
  modelNames: Record<string, string>,
  savedAt: number,
): { schemaVersion: 1; baseline: Baseline } {
  const { coverage: _coverage, ...rest } = result;
  return { schemaVersion: 1, baseline: { savedAt, result: rest, modelNames: { ...modelNames } } };
}

export async function loadBaseline(): Promise<Baseline | null> {
  try {
    const db = await open();
    if (!db) return null;
    try {
      return readBaselineRecord(await db.get(BASELINE_STORE, BASELINE_KEY));
    } finally {
      db.close();
    }
  } catch {
    return null;
  }
}

export async function saveBaseline(
  result: RunResult,
  modelNames: Record<string, string>,
  savedAt = Date.now(),
): Promise<SaveResult> {
  if (result.clashes.length > MAX_BASELINE_CLASHES)
    return { ok: false, reason: 'too_many', message: BASELINE_MESSAGES.tooMany };
  const record = baselineRecord(result, modelNames, savedAt);
  let db: IDBPDatabase | null;
  try {
    db = await open();
  } catch {
    db = null;
  }
  if (!db) return { ok: false, reason: 'quota', message: BASELINE_MESSAGES.quota };
  try {
    await db.put(BASELINE_STORE, record, BASELINE_KEY);
    return { ok: true };
  } catch (e) {
    const name = e instanceof Error || e instanceof DOMException ? e.name : '';
    if (name === 'DataCloneError')
      return { ok: false, reason: 'serialize', message: BASELINE_MESSAGES.serialize };
    return { ok: false, reason: 'quota', message: BASELINE_MESSAGES.quota };
  } finally {
    db.close();
  }
}

export async function clearBaseline(): Promise<void> {
  try {
    const db = await open();
    if (!db) return;
    try {
      await db.delete(BASELINE_STORE, BASELINE_KEY);
    } finally {
      db.close();
    }
  } catch {
    // Nothing stored or no database: either way there is no baseline.
  }
}

/** The page's baseline as a signal beside the database copy. */
export class BaselineStore {
  private readonly s = signal<Baseline | null>(null);

  get baseline(): ReadonlySignal<Baseline | null> {
    return this.s;
  }

  async load(): Promise<Baseline | null> {
    this.s.value = await loadBaseline();
    return this.s.peek();
  }

  /** Keeps the run as the baseline; a refused save leaves the one before in place. */
  async save(
    result: RunResult,
    modelNames: Record<string, string>,
    savedAt = Date.now(),
  ): Promise<SaveResult> {
    const r = await saveBaseline(result, modelNames, savedAt);
    if (r.ok) this.s.value = baselineRecord(result, modelNames, savedAt).baseline;
    return r;
  }

  async clear(): Promise<void> {
    await clearBaseline();
    this.s.value = null;
  }
}
