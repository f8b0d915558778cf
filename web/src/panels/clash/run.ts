// Running the matrix: gather elements (the desktop's native session, else the page's scene),
// resolve every section an active pair uses, run the pairs as rules and publish the clashes.
// Also the duplicate scan over element boxes.

import { t, tf } from '../../translations';
import type { PageModel } from '../../data/sync/models';
import {
  clashId,
  DEFAULT_RUN_TOLERANCE,
  nativeClashAvailable,
  sortClashes,
  summarize,
  type NativeClashSession,
  type OriginShiftOf,
  type PreparedClash,
} from './client';
import { contactRegion } from './contact';
import { exclusionKey, sideKey } from './exclusions';
import { matchesSelector } from './selectors';
import type { ClashStore } from './store';
import type {
  Bounds,
  ClashElement,
  ClashRecord,
  ClashRule,
  ClashSettings,
  Pair,
  RuleCoverage,
  RunResult,
  Section,
  Severity,
} from './types';
import { pairKey } from './types';

/** The elements and session a gather yields. */
export interface Gathered {
  elements: ClashElement[];
  exclusions: ReadonlySet<string>;
  session: NativeClashSession | null;
  /** True for the desktop's sessions: elements outside both sides still go along. */
  native: boolean;
}

/** What a run needs from the page around it. */
export interface RunHost {
  models(): readonly PageModel[];
  /** The viewer's origin shift per model; null when the viewer reports no coordinates. */
  originShift(): OriginShiftOf | null;
  prepareNative(
    models: readonly PageModel[],
    originShift: OriginShiftOf,
    options: { compositeClashes: boolean },
  ): Promise<PreparedClash | null>;
  /** The page's own scene with the page's engine; null when the page holds no geometry. */
  sceneGather(options: {
    compositeClashes: boolean;
    boundsOnly: boolean;
  }): Promise<Gathered | null>;
  /** Element boxes of a native bounds gather, for the duplicate scan; null when unavailable. */
  nativeBounds?(
    models: readonly PageModel[],
    originShift: OriginShiftOf,
  ): Promise<{ elements: ClashElement[]; exclusions: ReadonlySet<string> } | null>;
  /** Global ids a saved filter matches now, with its name; null when the filter is gone. */
  resolveFilter(filterId: string): Promise<{ name: string; refs: number[] } | null>;
  /** Fills in the exact triangles of the given elements (those the engine measured natively). */
  fetchTriangles?(elements: readonly ClashElement[]): Promise<void>;
  /** Surface area and volume of an element's meshes, when the page knows them. */
  measure?(e: ClashElement): { area: number; volume: number } | null;
  nextFrame(): Promise<void>;
}

interface Resolved {
  /** Class selector, or the member refs. */
  selector?: string;
  members?: Set<number>;
}

function log(line: string): void {
  console.info(line);
}

/** Penetration depth of a hard record: −distance for a negative distance, else 0. */
export function penetration(c: ClashRecord): number {
  return c.distance < 0 ? -c.distance : 0;
}

function smallestExtent(b: Bounds): number {
  return Math.min(...[0, 1, 2].map((k) => b.max[k]! - b.min[k]!));
}

/** The depth of a clash: measured distance, exact contact depth, else its box's smallest extent. */
export function clashDepth(c: ClashRecord): number {
  if (c.distanceKind === 'mesh') return Math.abs(c.distance);
  if (c.contactDepth !== undefined) return c.contactDepth;
  return smallestExtent(c.bounds);
}

/** The active pairs: those switched on. */
export function activePairs(pairs: readonly Pair[]): Pair[] {
  return pairs.filter((p) => p.severity !== 'off');
}

async function gather(
  host: RunHost,
  settings: ClashSettings,
  boundsOnly: boolean,
): Promise<Gathered | null> {
  const models = host.models();
  const shift = host.originShift();
  if (shift && nativeClashAvailable(models)) {
    try {
      if (boundsOnly && host.nativeBounds) {
        const b = await host.nativeBounds(models, shift);
        if (b && b.elements.length > 0) return { ...b, session: null, native: true };
      } else if (!boundsOnly) {
        const p = await host.prepareNative(models, shift, {
          compositeClashes: settings.compositeClashes,
        });
        if (p && p.elements.length > 0)
          return {
            elements: p.elements,
            exclusions: p.exclusions,
            session: p.session,
            native: true,
          };
        p?.session.dispose();
      }
      console.warn('[clash] native gather produced no elements — using the scene gather');
    } catch (err) {
      console.warn('[clash] native gather failed — using the scene gather', err);
    }
  }
  return host.sceneGather({ compositeClashes: settings.compositeClashes, boundsOnly });
}

async function resolveSection(
  host: RunHost,
  s: Section,
  elements: readonly ClashElement[],
): Promise<Resolved | string> {
  switch (s.source) {
    case 'types':
      return { selector: s.selector };
    case 'filter': {
      if (!s.filterId) return t('clash.filterGone');
      const f = await host.resolveFilter(s.filterId);
      if (!f) return t('clash.filterGone');
      const refs = new Set(f.refs);
      if (!elements.some((e) => refs.has(e.ref)))
        return tf('clash.filterMatchedNothing', { name: f.name });
      return { members: refs };
    }
    case 'model': {
      const models = host.models();
      const name = s.modelName ?? '';
      const model =
        models.find((m) => m.id === s.modelId) ??
        models.find((m) => m.name === name) ??
        models.find((m) => m.name.toLowerCase() === name.toLowerCase());
      if (!model) return name ? tf('clash.modelNotLoaded', { name }) : t('clash.modelGone');
      return { members: new Set(elements.filter((e) => e.model === model.id).map((e) => e.ref)) };
    }
    case 'tag': {
      const tag = (s.tag ?? '').trim().toLowerCase();
      const carriers = host.models().filter((m) => tag && m.modelTag.toLowerCase() === tag);
      if (carriers.length === 0) return t('clash.tagGone');
      const ids = new Set(carriers.map((m) => m.id));
      const members = new Set(elements.filter((e) => ids.has(e.model)).map((e) => e.ref));
      if (members.size === 0) return tf('clash.tagMatchedNothing', { name: s.tag ?? '' });
      return { members };
    }
  }
}

function matches(e: ClashElement, r: Resolved): boolean {
  return r.members ? r.members.has(e.ref) : matchesSelector(e.tag, r.selector ?? '');
}

function coverageOf(
  rule: string,
  elements: readonly ClashElement[],
  a: Resolved,
  b: Resolved,
): RuleCoverage {
  const keysA = elements
    .filter((e) => matches(e, a))
    .map((e) => e.key)
    .sort();
  const keysB = elements
    .filter((e) => matches(e, b))
    .map((e) => e.key)
    .sort();
  return {
    rule,
    countA: keysA.length,
    countB: keysB.length,
    keysA,
    keysB,
    memberA: !!a.members,
    memberB: !!b.members,
  };
}

export const CONTACT_CAP = 4000;

const gatheredElements = new WeakMap<ClashStore, Map<number, ClashElement>>();

/** The elements of the store's last run by global id, with the triangles it fetched. */
export function runElements(store: ClashStore): ReadonlyMap<number, ClashElement> {
  return gatheredElements.get(store) ?? new Map();
}

/**
 * The exact contact depth of the hard clashes from the two elements' triangles: the smallest
 * extent of the box of where their surfaces meet. The engine's box of an estimated clash is
 * where surfaces cross, which may be flat; the triangles tell how deep the crossing goes.
 */
async function contactDepths(
  host: RunHost,
  got: Gathered,
  clashes: ClashRecord[],
  tolerance: number,
): Promise<void> {
  const hard = clashes.filter((c) => c.status === 'hard' && c.distanceKind !== 'mesh');
  if (hard.length === 0) return;
  const byRef = new Map(got.elements.map((e) => [e.ref, e]));
  if (got.native && host.fetchTriangles) {
    const need = new Map<number, ClashElement>();
    for (const c of hard)
      for (const ref of [c.a.ref, c.b.ref]) {
        const e = byRef.get(ref);
        if (e && e.indices.length === 0) need.set(ref, e);
      }
    let list = [...need.values()];
    if (list.length > CONTACT_CAP) {
      console.info(
        `[clash] contact geometry capped at ${CONTACT_CAP} elements — deeper rows keep the engine estimate`,
      );
      list = list.slice(0, CONTACT_CAP);
    }
    try {
      if (list.length > 0) await host.fetchTriangles(list);
    } catch (err) {
      console.warn('[clash] contact geometry not fetched', err);
    }
  }
  for (const c of hard) {
    const a = byRef.get(c.a.ref);
    const b = byRef.get(c.b.ref);
    if (!a || !b || a.indices.length === 0 || b.indices.length === 0) continue;
    const region = contactRegion(a, b, tolerance);
    // Surfaces that never cross (one element buried in the other) leave the engine's box.
    if (region.box) c.contactDepth = smallestExtent(region.box);
  }
}

export interface RunOutcome {
  result: RunResult | null;
  error?: string;
  notice?: string;
}

let current: AbortController | null = null;

/** Cancels the run in progress, if any. */
export function cancelRun(store: ClashStore): void {
  current?.abort();
  current = null;
  store.running.value = false;
  store.progress.value = null;
}

function finish(store: ClashStore, result: RunResult, skipped: string[]): void {
  store.result.value = result;
  store.revisionFilter.value = 'all';
  store.selectedId.value = null;
  store.error.value = null;
  store.notice.value =
    skipped.length > 0 ? tf('clash.sectionsSkipped', { names: skipped.join(', ') }) : null;
}

/** Runs every active pair of the matrix, or the one pair named. */
export async function runMatrix(
  store: ClashStore,
  host: RunHost,
  onlyPair?: string,
): Promise<RunOutcome> {
  const { sections, pairs } = store.matrix.peek();
  const settings = store.settings.peek();
  const fail = (error: string): RunOutcome => {
    store.error.value = error;
    return { result: null, error };
  };
  if (sections.length === 0) return fail(t('clash.noSections'));
  let active = activePairs(pairs);
  if (onlyPair !== undefined) {
    active = active.filter((p) => pairKey(p.a, p.b) === onlyPair);
    if (active.length === 0) return fail(t('clash.pairGone'));
  } else if (active.length === 0) return fail(t('clash.noActivePairs'));

  cancelRun(store);
  const ctl = new AbortController();
  current = ctl;
  store.running.value = true;
  store.error.value = null;
  store.notice.value = null;
  store.progress.value = { phase: 'broad', rule: '', done: 0, total: 0 };
  let session: NativeClashSession | null = null;
  try {
    await host.nextFrame();
    const t0 = performance.now();
    const got = await gather(host, settings, false);
    if (ctl.signal.aborted) throw abortError();
    if (!got || got.elements.length === 0 || !got.session) {
      got?.session?.dispose();
      return fail(t('clash.noGeometry'));
    }
    session = got.session;
    const gatherMs = performance.now() - t0;
    const byId = new Map(sections.map((s) => [s.id, s]));
    const resolved = new Map<string, Resolved>();
    const failed = new Map<string, string>();
    for (const p of active)
      for (const id of [p.a, p.b]) {
        if (resolved.has(id) || failed.has(id)) continue;
        const s = byId.get(id);
        if (!s) {
          failed.set(id, `${id} — ${t('clash.pairGone')}`);
          continue;
        }
        const r = await resolveSection(host, s, got.elements);
        if (typeof r === 'string') failed.set(id, `${s.name} — ${r}`);
        else resolved.set(id, r);
      }
    const runnable = active.filter((p) => resolved.has(p.a) && resolved.has(p.b));
    const skipped = [...new Set(active.flatMap((p) => [p.a, p.b]))]
      .filter((id) => failed.has(id))
      .map((id) => byId.get(id)?.name ?? id);
    if (runnable.length === 0)
      return fail(`${t('clash.allPairsUnresolved')} ${[...failed.values()].join('; ')}`);

    const names: Record<string, string> = {};
    const ruleOf = (p: Pair, a: string, b: string | undefined): ClashRule => {
      const id = pairKey(p.a, p.b);
      const name = `${byId.get(p.a)!.name} × ${byId.get(p.b)!.name}`;
      names[id] = name;
      const mode = p.mode ?? settings.mode;
      const rule: ClashRule = {
        id,
        name,
        a,
        ...(b !== undefined ? { b } : {}),
        mode,
        severity: p.severity as Severity,
      };
      if (p.tolerance !== undefined) rule.tolerance = p.tolerance;
      if (mode === 'clearance') rule.clearance = p.clearance ?? settings.clearance;
      if (settings.reportTouch) rule.reportTouch = true;
      return rule;
    };

    const elements = got.elements;
    const clashes: ClashRecord[] = [];
    const rulesRun: string[] = [];
    const coverage: RuleCoverage[] = [];
    const options = {
      tolerance: settings.tolerance,
      excludeVoidsAndHosts: true,
      exclusions: got.exclusions,
      signal: ctl.signal,
      onProgress: (pr: typeof store.progress.value) => {
        store.progress.value = pr;
      },
    };
    const tdetect = performance.now();
    // Pairs of two class selectors share one engine run.
    const classPairs = runnable.filter(
      (p) => !resolved.get(p.a)!.members && !resolved.get(p.b)!.members,
    );
    if (classPairs.length > 0) {
      const rules = classPairs.map((p) =>
        p.a === p.b
          ? ruleOf(p, resolved.get(p.a)!.selector!, undefined)
          : ruleOf(p, resolved.get(p.a)!.selector!, resolved.get(p.b)!.selector!),
      );
      const r = await session.run(elements, rules, options);
      clashes.push(...r.clashes);
      rulesRun.push(...r.rulesRun);
    }
    // Member pairs run alone, with the elements tagged by side.
    for (const p of runnable.filter((q) => !classPairs.includes(q))) {
      const ra = resolved.get(p.a)!;
      const rb = resolved.get(p.b)!;
      const original = elements.map((e) => e.tag);
      const tagged = elements.map((e) => {
        const inA = matches(e, ra);
        const inB = matches(e, rb);
        return { ...e, tag: inA && inB ? 'AB' : inA ? 'A' : inB ? 'B' : '-' };
      });
      const rule = p.a === p.b ? ruleOf(p, 'A|AB', undefined) : ruleOf(p, 'A|AB', 'B|AB');
      const r = await session.run(tagged, [rule], options);
      const tagOf = new Map(elements.map((e, i) => [`${e.model} ${e.key}`, original[i]!]));
      for (const c of r.clashes) {
        c.a = { ...c.a, tag: tagOf.get(`${c.a.model} ${c.a.key}`) ?? c.a.tag };
        c.b = { ...c.b, tag: tagOf.get(`${c.b.model} ${c.b.key}`) ?? c.b.tag };
      }
      clashes.push(...r.clashes);
      rulesRun.push(...r.rulesRun);
    }
    for (const p of runnable)
      coverage.push(
        coverageOf(pairKey(p.a, p.b), elements, resolved.get(p.a)!, resolved.get(p.b)!),
      );

    const tolOf = new Map(
      runnable.map((p) => [pairKey(p.a, p.b), p.tolerance ?? settings.tolerance]),
    );
    const kept = clashes.filter(
      (c) => c.status !== 'hard' || penetration(c) > (tolOf.get(c.rule) ?? settings.tolerance),
    );
    const engineMs = session.engineMs;
    log(
      `[clash] matrix: ${runnable.length} cell(s), ${elements.length} elements, gather ${Math.round(gatherMs)} ms, detect ${Math.round(engineMs)} ms → ${kept.length} clashes`,
    );
    const tcontact = performance.now();
    await contactDepths(host, got, kept, settings.tolerance);
    const contactMs = performance.now() - tcontact;
    if (ctl.signal.aborted) throw abortError();
    const floor = Math.max(settings.minDepth, settings.tolerance);
    const published = sortClashes(
      kept.filter((c) => c.status !== 'hard' || clashDepth(c) >= floor),
    );
    const result: RunResult = {
      clashes: published,
      summary: summarize(published),
      rulesRun,
      settings: { tolerance: settings.tolerance, excludeVoidsAndHosts: true },
      coverage,
    };
    store.ruleNames.value = names;
    gatheredElements.set(store, new Map(elements.map((e) => [e.ref, e])));
    log(
      `[clash] matrix panel: ${Math.round(performance.now() - tdetect - engineMs - contactMs)} ms beside the engine, contact geometry ${Math.round(contactMs)} ms`,
    );
    finish(store, result, skipped);
    return { result, ...(store.notice.peek() ? { notice: store.notice.peek()! } : {}) };
  } catch (err) {
    if ((err as { name?: string } | null)?.name === 'AbortError') return { result: null };
    console.warn('[clash] matrix run failed', err);
    return fail(err instanceof Error ? err.message : String(err));
  } finally {
    session?.dispose();
    if (current === ctl) {
      current = null;
      store.running.value = false;
      store.progress.value = null;
    }
  }
}

function abortError(): Error {
  const e = new Error('Clash run aborted');
  e.name = 'AbortError';
  return e;
}

export const DUPLICATE_RULE = 'duplicates';
export const DUPLICATE_NAME = 'Duplicate / overlapping';

/** Box distance of two boxes: per axis the larger of the differences of minima and of maxima. */
export function boxDistance(a: Bounds, b: Bounds): number {
  let s = 0;
  for (let k = 0; k < 3; k++) {
    const d = Math.max(Math.abs(a.min[k]! - b.min[k]!), Math.abs(a.max[k]! - b.max[k]!));
    s += d * d;
  }
  return Math.sqrt(s);
}

function intersects(a: Bounds, b: Bounds): boolean {
  for (let k = 0; k < 3; k++) if (a.max[k]! < b.min[k]! || b.max[k]! < a.min[k]!) return false;
  return true;
}

const within5 = (x: number, y: number): boolean =>
  Math.abs(x - y) <= 0.05 * Math.max(Math.abs(x), Math.abs(y));

/** Pairs of elements occupying (nearly) the same box: exact copies "major", near ones "minor". */
export function findDuplicates(
  elements: readonly ClashElement[],
  exclusions: ReadonlySet<string>,
  measure?: (e: ClashElement) => { area: number; volume: number } | null,
): ClashRecord[] {
  if (elements.length < 2) return [];
  // Sweep along the axis on which the box minima spread most.
  let axis = 0;
  let spread = -1;
  for (let k = 0; k < 3; k++) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const e of elements) {
      lo = Math.min(lo, e.bounds.min[k]!);
      hi = Math.max(hi, e.bounds.min[k]!);
    }
    if (hi - lo > spread) {
      spread = hi - lo;
      axis = k;
    }
  }
  const order = elements
    .map((_, i) => i)
    .sort((i, j) => elements[i]!.bounds.min[axis]! - elements[j]!.bounds.min[axis]!);
  const byId = new Map<string, ClashRecord>();
  for (let x = 0; x < order.length; x++) {
    const ea = elements[order[x]!]!;
    for (let y = x + 1; y < order.length; y++) {
      const eb = elements[order[y]!]!;
      if (eb.bounds.min[axis]! > ea.bounds.max[axis]!) break;
      if (ea.key === eb.key && ea.model === eb.model) continue;
      if (exclusions.has(exclusionKey(sideKey(ea.model, ea.key), sideKey(eb.model, eb.key))))
        continue;
      if (!intersects(ea.bounds, eb.bounds)) continue;
      const d = boxDistance(ea.bounds, eb.bounds);
      if (d > 0.01) continue;
      let exact = d <= 0.001;
      if (exact && measure) {
        const ma = measure(ea);
        const mb = measure(eb);
        exact = !!ma && !!mb && within5(ma.area, mb.area) && within5(ma.volume, mb.volume);
      }
      const a = { key: ea.key, ref: ea.ref, model: ea.model, tag: ea.tag, name: ea.name };
      const b = { key: eb.key, ref: eb.ref, model: eb.model, tag: eb.tag, name: eb.name };
      const id = clashId(DUPLICATE_RULE, a, b);
      const prior = byId.get(id);
      if (prior) {
        if (exact) prior.severity = 'major';
        continue;
      }
      const min = [0, 1, 2].map((k) =>
        Math.max(ea.bounds.min[k]!, eb.bounds.min[k]!),
      ) as Bounds['min'];
      const max = [0, 1, 2].map((k) =>
        Math.min(ea.bounds.max[k]!, eb.bounds.max[k]!),
      ) as Bounds['max'];
      const box = { min, max };
      byId.set(id, {
        id,
        a,
        b,
        rule: DUPLICATE_RULE,
        status: 'hard',
        distance: -smallestExtent(box),
        distanceKind: 'estimate',
        point: [0, 1, 2].map((k) => (min[k]! + max[k]!) / 2) as Bounds['min'],
        bounds: box,
        severity: exact ? 'major' : 'minor',
      });
    }
  }
  return [...byId.values()].sort((p, q) => (p.id < q.id ? -1 : p.id > q.id ? 1 : 0));
}

/** The duplicate scan over every element's box. */
export async function runDuplicates(store: ClashStore, host: RunHost): Promise<RunOutcome> {
  cancelRun(store);
  const ctl = new AbortController();
  current = ctl;
  store.running.value = true;
  store.error.value = null;
  store.notice.value = null;
  store.progress.value = { phase: 'broad', rule: DUPLICATE_RULE, done: 0, total: 0 };
  try {
    await host.nextFrame();
    const got = await gather(host, store.settings.peek(), true);
    got?.session?.dispose();
    if (ctl.signal.aborted) return { result: null };
    if (!got || got.elements.length === 0) {
      store.error.value = t('clash.noGeometry');
      return { result: null, error: store.error.value };
    }
    const clashes = findDuplicates(got.elements, got.exclusions, host.measure);
    const result: RunResult = {
      clashes,
      summary: summarize(clashes),
      rulesRun: [DUPLICATE_RULE],
      settings: { tolerance: DEFAULT_RUN_TOLERANCE, excludeVoidsAndHosts: true },
      coverage: [],
    };
    store.ruleNames.value = { [DUPLICATE_RULE]: DUPLICATE_NAME };
    finish(store, result, []);
    return { result };
  } catch (err) {
    console.warn('[clash] matrix run failed', err);
    store.error.value = err instanceof Error ? err.message : String(err);
    return { result: null, error: store.error.value };
  } finally {
    if (current === ctl) {
      current = null;
      store.running.value = false;
      store.progress.value = null;
    }
  }
}
