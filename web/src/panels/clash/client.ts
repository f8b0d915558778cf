// The clash client: picks the elements to test, prepares a clash session (the desktop's native
// sessions, or the page's engine in the browser build; both answer with the same bytes), runs
// rules in it and turns the replies into clash records with stable ids and severities.

import { invoke } from '../../platform/ipc';
import { modelStoreOf } from '../../data/sync/store';
import { fetchElementTriangles } from '../../data/element_triangles';
import type { PageModel } from '../../data/sync/models';
import { isIdentity, placementKeeper, type ModelPlacement } from '../../data/model_placements';
import { readBoundsReply, readPrepareReply, readRunReply, type ElementRow } from './replies';
import { excludedPartners, exclusionKey, sideKey } from './exclusions';
import { defaultSeverity, matchesSelector } from './selectors';
import type {
  ClashElement,
  ClashRecord,
  ClashRule,
  ClashSide,
  ClashSummary,
  Progress,
  RunResult,
  Vec3,
} from './types';
import { SEVERITIES } from './types';

/** Classes that are never clash elements: voids, spaces, zones and drawing aids. */
const NOT_ELEMENTS: ReadonlySet<string> = new Set([
  'IFCSPACE',
  'IFCSPATIALZONE',
  'IFCOPENINGELEMENT',
  'IFCOPENINGSTANDARDCASE',
  'IFCVIRTUALELEMENT',
  'IFCGRID',
  'IFCGRIDAXIS',
  'IFCANNOTATION',
]);

export const RUN_ABORTED = 'Clash run aborted';
export const DEFAULT_RUN_TOLERANCE = 0.001;

/** The native sessions serve only models the desktop opened from disk, and need one or more. */
export function nativeClashAvailable(models: readonly PageModel[]): boolean {
  return models.length > 0 && models.every((m) => m.sourcePath.length > 0);
}

/** The local express ids of a model that may clash, in ascending order. */
export function clashCandidates(model: PageModel): number[] {
  const out: number[] = [];
  for (const ref of model.meshIds) {
    const local = ref - model.offset;
    if (local < 0) continue;
    const type = model.store.entity(local)?.type ?? '';
    if (!NOT_ELEMENTS.has(type.toUpperCase())) out.push(local);
  }
  return out.sort((a, b) => a - b);
}

export function elementKey(model: PageModel, expressId: number): string {
  const gid = model.store.entity(expressId)?.globalId;
  return gid ? gid : `expressid:${expressId}`;
}

function storeyName(model: PageModel, expressId: number): string {
  const h = modelStoreOf(model.store)?.spatialHierarchy;
  const storey = h?.elementToStorey.get(expressId);
  return storey === undefined ? '' : (model.store.entity(storey)?.name ?? '');
}

/** The clash element of one model's express id with its box; no triangles yet. */
export function clashElement(
  model: PageModel,
  expressId: number,
  min: Vec3,
  max: Vec3,
): ClashElement {
  const info = model.store.entity(expressId);
  return {
    key: elementKey(model, expressId),
    ref: model.offset + expressId,
    model: model.id,
    tag: info?.type || 'IfcProduct',
    name: info?.name ?? '',
    storey: storeyName(model, expressId),
    bounds: { min, max },
    positions: new Float32Array(0),
    indices: new Uint32Array(0),
  };
}

/** The exclusion keys of the given elements' models, over those elements only. */
export function computeExclusions(
  models: readonly PageModel[],
  elements: readonly ClashElement[],
  compositeClashes = false,
): Set<string> {
  const out = new Set<string>();
  for (const model of models) {
    const graph = modelStoreOf(model.store)?.relationships;
    if (!graph) continue;
    const mine = new Map<number, ClashElement>();
    for (const e of elements) if (e.model === model.id) mine.set(e.ref - model.offset, e);
    for (const [id, e] of mine) {
      const self = sideKey(model.id, e.key);
      for (const partner of excludedPartners(graph, id, compositeClashes)) {
        const other = mine.get(partner);
        if (other) out.add(exclusionKey(self, sideKey(model.id, other.key)));
      }
    }
  }
  return out;
}

export interface RuleRequest {
  sessionId: number;
  groupA: number[];
  groupB: number[];
  mode: number;
  tolerance: number;
  clearance: number;
  reportTouch: boolean;
}

/** The engine behind a session: the desktop's commands or the page's engine. */
export interface ClashBackend {
  runRule(request: RuleRequest): Promise<ArrayBuffer | ArrayBufferView | number[]>;
  release(sessionId: number): Promise<void>;
}

export interface RunOptions {
  tolerance?: number;
  excludeVoidsAndHosts?: boolean;
  exclusions?: ReadonlySet<string>;
  signal?: AbortSignal;
  onProgress?: (p: Progress) => void;
}

function aborted(): Error {
  const err = new Error(RUN_ABORTED);
  err.name = 'AbortError';
  return err;
}

function side(e: ClashElement): ClashSide {
  return { key: e.key, ref: e.ref, model: e.model, tag: e.tag, name: e.name };
}

const cmp = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

/** The clash list sorted by a's key, b's key, then rule. */
export function sortClashes(clashes: ClashRecord[]): ClashRecord[] {
  return clashes.sort(
    (x, y) => cmp(x.a.key, y.a.key) || cmp(x.b.key, y.b.key) || cmp(x.rule, y.rule),
  );
}

export function summarize(clashes: readonly ClashRecord[]): ClashSummary {
  const bySeverity = Object.fromEntries(
    SEVERITIES.map((s) => [s, 0]),
  ) as ClashSummary['bySeverity'];
  const byRule: Record<string, number> = {};
  const byTypePair: Record<string, number> = {};
  for (const c of clashes) {
    byRule[c.rule] = (byRule[c.rule] ?? 0) + 1;
    const pair = [c.a.tag, c.b.tag].sort(cmp).join(' vs ');
    byTypePair[pair] = (byTypePair[pair] ?? 0) + 1;
    bySeverity[c.severity] += 1;
  }
  return { total: clashes.length, byRule, byTypePair, bySeverity };
}

/** The id of a clash: rule, then the two sides (model id and key) sorted, blank-separated. */
export function clashId(rule: string, a: ClashSide, b: ClashSide): string {
  const sides = [`${a.model} ${a.key}`, `${b.model} ${b.key}`].sort(cmp);
  return `${rule} ${sides[0]} ${sides[1]}`;
}

export class NativeClashSession {
  private disposed = false;
  /** Time spent waiting for the engine's replies, over every run of this session (ms). */
  engineMs = 0;

  constructor(
    readonly sessionId: number,
    readonly elements: ClashElement[],
    private readonly backend: ClashBackend,
  ) {}

  async run(
    elements: readonly ClashElement[],
    rules: readonly ClashRule[],
    options: RunOptions = {},
  ): Promise<RunResult> {
    const tolerance = options.tolerance ?? DEFAULT_RUN_TOLERANCE;
    const exclude = options.excludeVoidsAndHosts ?? true;
    const exclusions = options.exclusions ?? new Set<string>();
    const sig = options.signal;
    const clashes: ClashRecord[] = [];
    const rulesRun: string[] = [];
    // Per element once: its side, its id text and its exclusion side key.
    const n = elements.length;
    const sides: (ClashSide | undefined)[] = new Array(n);
    const texts: (string | undefined)[] = new Array(n);
    const keys: (string | undefined)[] = new Array(n);
    const at = (i: number) => {
      if (sides[i] === undefined) {
        const e = elements[i]!;
        sides[i] = side(e);
        texts[i] = `${e.model} ${e.key}`;
        keys[i] = sideKey(e.model, e.key);
      }
    };
    for (const rule of rules) {
      if (sig?.aborted) throw aborted();
      const groupA: number[] = [];
      const groupB: number[] = [];
      elements.forEach((e, i) => {
        if (matchesSelector(e.tag, rule.a)) groupA.push(i);
        if (rule.b !== undefined && matchesSelector(e.tag, rule.b)) groupB.push(i);
      });
      if (groupA.length === 0 || (rule.b !== undefined && groupB.length === 0)) continue;
      options.onProgress?.({ phase: 'broad', rule: rule.id, done: 0, total: 0 });
      const asked = performance.now();
      const reply = await this.backend.runRule({
        sessionId: this.sessionId,
        groupA,
        groupB: rule.b === undefined ? [] : groupB,
        mode: rule.mode === 'clearance' ? 1 : 0,
        tolerance: rule.tolerance ?? tolerance,
        clearance: rule.clearance ?? 0,
        reportTouch: rule.reportTouch ?? false,
      });
      this.engineMs += performance.now() - asked;
      if (sig?.aborted) throw aborted();
      const rows = readRunReply(reply);
      options.onProgress?.({
        phase: 'narrow',
        rule: rule.id,
        done: rows.length,
        total: rows.length,
      });
      rulesRun.push(rule.id);
      // One clash per element pair and rule, whichever way round the engine names it.
      const seen = new Set<number>();
      for (const row of rows) {
        const ea = elements[row.a];
        const eb = elements[row.b];
        if (!ea || !eb) continue;
        if (ea.key === eb.key && ea.model === eb.model) continue;
        const pair = row.a < row.b ? row.a * n + row.b : row.b * n + row.a;
        if (seen.has(pair)) continue;
        at(row.a);
        at(row.b);
        if (exclude && exclusions.has(exclusionKey(keys[row.a]!, keys[row.b]!))) continue;
        seen.add(pair);
        const ta = texts[row.a]!;
        const tb = texts[row.b]!;
        clashes.push({
          id: ta < tb ? `${rule.id} ${ta} ${tb}` : `${rule.id} ${tb} ${ta}`,
          a: sides[row.a]!,
          b: sides[row.b]!,
          rule: rule.id,
          status: row.status,
          distance: row.distance,
          distanceKind: row.distanceKind,
          point: row.point,
          bounds: { min: row.min, max: row.max },
          severity: rule.severity ?? defaultSeverity(ea.tag, eb.tag),
        });
      }
    }
    sortClashes(clashes);
    return {
      clashes,
      summary: summarize(clashes),
      rulesRun,
      settings: { tolerance, excludeVoidsAndHosts: exclude },
    };
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.backend.release(this.sessionId).catch(() => {});
  }
}

export interface ClashModelInput {
  path: string;
  originShift: Vec3;
  include: number[];
  /** Where the user moved the model in the federation; absent where its file puts it. */
  placement?: ModelPlacement;
}

export interface PreparedClash {
  elements: ClashElement[];
  exclusions: Set<string>;
  session: NativeClashSession;
  sources: ClashModelInput[];
  missing: number;
}

export type OriginShiftOf = (model: PageModel) => Vec3;

export interface PrepareOptions {
  compositeClashes?: boolean;
  /** Local express ids per model id to test instead of every candidate. */
  include?: ReadonlyMap<string, readonly number[]>;
  /** Each model's placement; by default the page's keeper, the one the viewer places by. */
  placementOf?: (model: PageModel) => ModelPlacement | null;
}

function keptPlacement(model: PageModel): ModelPlacement | null {
  return placementKeeper()?.get(model.id) ?? null;
}

/**
 * What the desktop meshes of one model: a placed model carries its placement (a copy), so that
 * clashes, boxes and triangles come where the viewer shows the model.
 */
export function modelSource(
  model: PageModel,
  originShift: Vec3,
  include: number[],
  placementOf: (model: PageModel) => ModelPlacement | null = keptPlacement,
): ClashModelInput {
  const source: ClashModelInput = { path: model.sourcePath, originShift, include };
  const placement = placementOf(model);
  if (placement && !isIdentity(placement)) source.placement = { ...placement };
  return source;
}

/** The entries of a clash run, one per model in page order; null when none has a candidate. */
export function sourcesOf(
  models: readonly PageModel[],
  originShift: OriginShiftOf,
  options: PrepareOptions,
): ClashModelInput[] | null {
  const sources = models.map((m) =>
    modelSource(
      m,
      originShift(m),
      [...(options.include?.get(m.id) ?? clashCandidates(m))],
      options.placementOf,
    ),
  );
  return sources.every((s) => s.include.length === 0) ? null : sources;
}

function elementsOf(models: readonly PageModel[], rows: readonly ElementRow[]): ClashElement[] {
  return rows.map((row, i) => {
    const model = models[row.modelIndex];
    if (!model)
      throw new Error(`native clash: row ${i} names unknown model index ${row.modelIndex}`);
    return clashElement(model, row.expressId, row.min, row.max);
  });
}

const nativeBackend: ClashBackend = {
  runRule: (r) => invoke('native_clash_run_rule', r) as Promise<ArrayBuffer>,
  release: async (sessionId) => {
    await invoke('native_clash_release', { sessionId });
  },
};

/** Prepares a native session over the models' candidates; null when there is nothing to test. */
export async function prepareNativeClash(
  models: readonly PageModel[],
  originShift: OriginShiftOf,
  options: PrepareOptions = {},
): Promise<PreparedClash | null> {
  const sources = sourcesOf(models, originShift, options);
  if (!sources) return null;
  const reply = await invoke('native_clash_prepare', { models: sources } as never);
  const { sessionId, rows } = readPrepareReply(reply as ArrayBuffer);
  const backend = nativeBackend;
  let elements: ClashElement[];
  try {
    elements = elementsOf(models, rows);
  } catch (err) {
    backend.release(sessionId).catch(() => {});
    throw err;
  }
  const included = sources.reduce((n, s) => n + s.include.length, 0);
  return {
    elements,
    exclusions: computeExclusions(models, elements, options.compositeClashes),
    session: new NativeClashSession(sessionId, elements, backend),
    sources,
    missing: included - rows.length,
  };
}

/** The elements with their boxes only, without a session (duplicate scans, previews). */
export async function nativeClashBounds(
  models: readonly PageModel[],
  originShift: OriginShiftOf,
  options: PrepareOptions = {},
): Promise<Omit<PreparedClash, 'session'> | null> {
  const sources = sourcesOf(models, originShift, options);
  if (!sources) return null;
  const reply = await invoke('native_clash_bounds', { models: sources } as never);
  const rows = readBoundsReply(reply as ArrayBuffer);
  const elements = elementsOf(models, rows);
  const included = sources.reduce((n, s) => n + s.include.length, 0);
  return {
    elements,
    exclusions: computeExclusions(models, elements, options.compositeClashes),
    sources,
    missing: included - rows.length,
  };
}

/** Exact triangles of some of a model's elements: express id → positions and indices. */
export function fetchClashTriangles(
  source: ClashModelInput,
): Promise<Map<number, { positions: Float32Array; indices: Uint32Array }>> {
  return fetchElementTriangles(source);
}
