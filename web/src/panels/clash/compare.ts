// A run compared with the baseline: which clashes are new, which are still there, which are gone
// and which could not be checked again. "Gone" is only claimed when the run really looked again:
// same rule run, both of its sides matched something, the models still loaded, the elements
// still among those the rule matched; otherwise the clash is unretested.

import type { Baseline } from './baseline';
import { ambiguousKeys, reviewKey } from './review';
import type { ClashRecord, RevisionFilter, RunResult } from './types';

export type RevisionCategory = 'added' | 'persistent' | 'resolved' | 'unretested';

export interface Revision {
  added: ClashRecord[];
  /** Current clash and the baseline clash it continues. */
  persistent: { current: ClashRecord; baseline: ClashRecord }[];
  resolved: ClashRecord[];
  unretested: ClashRecord[];
  /** Category of each current clash, by id. */
  byId: Map<string, RevisionCategory>;
  reasons: {
    /** Baseline rules that were not run now. */
    skippedRules: string[];
    /** Rules run now with a side that matched nothing. */
    emptyRules: string[];
    /** Baseline model names not loaded now. */
    missingModels: string[];
  };
}

function byKey(clashes: readonly ClashRecord[]): Map<string, ClashRecord[]> {
  const amb = ambiguousKeys(clashes);
  const out = new Map<string, ClashRecord[]>();
  for (const c of clashes) {
    const k = reviewKey(c, amb);
    const list = out.get(k);
    if (list) list.push(c);
    else out.set(k, [c]);
  }
  return out;
}

/**
 * `current` with its rule coverage; `currentModels` maps the loaded models' ids to their names.
 */
export function compareWithBaseline(
  current: RunResult,
  currentModels: Readonly<Record<string, string>>,
  baseline: Baseline,
): Revision {
  const nowIds = new Set(Object.keys(currentModels));
  const thenIds = new Set(Object.keys(baseline.modelNames));
  const nowNames = new Set(Object.values(currentModels));
  const bothNow = (c: ClashRecord) => nowIds.has(c.a.model) && nowIds.has(c.b.model);
  const bothThen = (c: ClashRecord) => thenIds.has(c.a.model) && thenIds.has(c.b.model);

  const added: ClashRecord[] = [];
  const persistent: Revision['persistent'] = [];
  const gone: ClashRecord[] = [];
  const cur = byKey(current.clashes);
  const base = byKey(baseline.result.clashes);

  for (const [key, was] of base) {
    const now = cur.get(key) ?? [];
    // Nearly every key holds one clash on each side: take that case without building maps.
    if (was.length === 1 && now.length === 1 && was[0]!.id === now[0]!.id) {
      persistent.push({ current: now[0]!, baseline: was[0]! });
      continue;
    }
    const nowIdsHere = new Map(now.map((c) => [c.id, c]));
    const restThen: ClashRecord[] = [];
    for (const b of was) {
      const same = nowIdsHere.get(b.id);
      if (same) {
        persistent.push({ current: same, baseline: b });
        nowIdsHere.delete(b.id);
      } else restThen.push(b);
    }
    const restNow = now.filter((c) => nowIdsHere.has(c.id));
    // Where the models are the same as before, a missing or new id is a real change; where a
    // model was reloaded (new id), its clashes are matched up in order.
    const changedThen: ClashRecord[] = [];
    for (const b of restThen) (bothNow(b) ? gone : changedThen).push(b);
    const changedNow: ClashRecord[] = [];
    for (const c of restNow) (bothThen(c) ? added : changedNow).push(c);
    const n = Math.min(changedThen.length, changedNow.length);
    for (let i = 0; i < n; i++)
      persistent.push({ current: changedNow[i]!, baseline: changedThen[i]! });
    gone.push(...changedThen.slice(n));
    added.push(...changedNow.slice(n));
  }
  for (const [key, now] of cur) if (!base.has(key)) added.push(...now);

  const ran = new Set(current.rulesRun);
  const coverage = new Map((current.coverage ?? []).map((c) => [c.rule, c]));
  const keySets = new Map(
    [...coverage].map(([rule, c]) => [rule, { a: new Set(c.keysA), b: new Set(c.keysB) }]),
  );
  const skippedRules = new Set<string>();
  const emptyRules = new Set<string>();
  const missingModels = new Set<string>();
  const resolved: ClashRecord[] = [];
  const unretested: ClashRecord[] = [];
  for (const c of gone) {
    let why = false;
    if (!ran.has(c.rule)) {
      skippedRules.add(c.rule);
      why = true;
    }
    const cov = coverage.get(c.rule);
    if (cov && (cov.countA === 0 || cov.countB === 0)) {
      emptyRules.add(c.rule);
      why = true;
    }
    for (const m of [c.a.model, c.b.model]) {
      const name = baseline.modelNames[m];
      if (name === undefined || !nowNames.has(name)) {
        missingModels.add(name ?? m);
        why = true;
      }
    }
    const keys = keySets.get(c.rule);
    if (
      keys &&
      !(keys.a.has(c.a.key) && keys.b.has(c.b.key)) &&
      !(keys.a.has(c.b.key) && keys.b.has(c.a.key))
    )
      why = true;
    (why ? unretested : resolved).push(c);
  }

  const byId = new Map<string, RevisionCategory>();
  for (const c of added) byId.set(c.id, 'added');
  for (const p of persistent) byId.set(p.current.id, 'persistent');
  return {
    added,
    persistent,
    resolved,
    unretested,
    byId,
    reasons: {
      skippedRules: [...skippedRules].sort(),
      emptyRules: [...emptyRules].sort(),
      missingModels: [...missingModels].sort(),
    },
  };
}

export type RevisionOutcome =
  { ok: false; error: 'clash.revision.noRun' } | { ok: true; revision: Revision | null };

/** The comparison the panel shows: none without a baseline, refused without a run. */
export function revisionOf(
  current: RunResult | null,
  currentModels: Readonly<Record<string, string>>,
  baseline: Baseline | null,
): RevisionOutcome {
  if (!current) return { ok: false, error: 'clash.revision.noRun' };
  return {
    ok: true,
    revision: baseline ? compareWithBaseline(current, currentModels, baseline) : null,
  };
}

/** A baseline clash pointed at the elements loaded now: a side whose key one current clash
 * names (once, in one element) takes that element's global id and model. */
function relink(c: ClashRecord, sides: ReadonlyMap<string, ClashRecord['a'] | null>): ClashRecord {
  const now = (s: ClashRecord['a']) => {
    const cur = sides.get(s.key);
    return cur ? { ...s, ref: cur.ref, model: cur.model } : s;
  };
  return { ...c, a: now(c.a), b: now(c.b) };
}

/** The clashes of one revision category; gone ones re-linked to what is loaded now. */
export function revisionClashes(
  current: RunResult,
  revision: Revision | null,
  filter: RevisionFilter,
): ClashRecord[] {
  if (filter === 'all' || !revision) return current.clashes;
  if (filter === 'added') return revision.added;
  if (filter === 'persistent') return revision.persistent.map((p) => p.current);
  const sides = new Map<string, ClashRecord['a'] | null>();
  for (const c of current.clashes)
    for (const s of [c.a, c.b]) {
      const seen = sides.get(s.key);
      if (seen === undefined) sides.set(s.key, s);
      else if (seen && seen.ref !== s.ref) sides.set(s.key, null);
    }
  const gone = filter === 'resolved' ? revision.resolved : revision.unretested;
  return gone.map((c) => relink(c, sides));
}
