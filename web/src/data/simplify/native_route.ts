// Geometry simplification in the native layout: the desktop simplifies (command `native_demesh`)
// and draws the results as overlays once the edit document lists them; the page records the
// levels and each element's triangle counts in that document. Every native page reads the levels
// and the triangles saved back from the shared edit document, so the properties panel and the
// status bar agree, and undo, redo and other pages' edits are followed without a message of
// their own.

import { batch as together, effect, type ReadonlySignal } from '@preact/signals';
import type { DemeshInfo } from '../edit/edit_store';
import { simplifiedLevels, simplifyBusy, simplifyNotice, trianglesSaved } from './state';

export const MAX_LEVEL = 5;

/** What the edit document says of one simplified element. */
export interface DemeshedEntry {
  level: number;
  trisBefore?: number;
  trisAfter?: number;
}

const isWhole = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);

/** The simplified elements of an edit snapshot (its "demeshed" pairs, with the counts of its
 *  "demeshInfo" where they were taken at the same level). Malformed entries are skipped. */
export function demeshedOf(snapshot: unknown): Map<number, DemeshedEntry> {
  const out = new Map<number, DemeshedEntry>();
  if (typeof snapshot !== 'object' || snapshot === null) return out;
  const snap = snapshot as { demeshed?: unknown; demeshInfo?: unknown };
  const info = new Map<number, Partial<DemeshInfo>>();
  if (Array.isArray(snap.demeshInfo))
    for (const e of snap.demeshInfo)
      if (Array.isArray(e) && isWhole(e[0]) && typeof e[1] === 'object' && e[1] !== null)
        info.set(e[0], e[1] as Partial<DemeshInfo>);
  if (!Array.isArray(snap.demeshed)) return out;
  for (const e of snap.demeshed) {
    if (!Array.isArray(e) || !isWhole(e[0]) || !isWhole(e[1])) continue;
    const level = e[1];
    if (level < 1 || level > MAX_LEVEL) continue;
    const i = info.get(e[0]);
    const counted =
      i !== undefined &&
      i.level === level &&
      isWhole(i.trisBefore) &&
      isWhole(i.trisAfter) &&
      i.trisBefore >= 0 &&
      i.trisAfter >= 0;
    out.set(
      e[0],
      counted ? { level, trisBefore: i.trisBefore!, trisAfter: i.trisAfter! } : { level },
    );
  }
  return out;
}

/** Triangles the simplified elements no longer draw; an element that grew counts as none. */
export function savedTriangles(entries: ReadonlyMap<number, DemeshedEntry>): number {
  let saved = 0;
  for (const e of entries.values())
    if (e.trisBefore !== undefined && e.trisAfter !== undefined)
      saved += Math.max(0, e.trisBefore - e.trisAfter);
  return saved;
}

/** Keeps the page's levels and saved count equal to the shared edit document's; returns the
 *  removal. */
export function mirrorDemeshed(snapshot: ReadonlySignal<unknown>): () => void {
  return effect(() => {
    const entries = demeshedOf(snapshot.value);
    together(() => {
      simplifiedLevels.value = new Map([...entries].map(([id, e]) => [id, e.level]));
      trianglesSaved.value = savedTriangles(entries);
    });
  });
}

/** The level a press takes each element to: a fixed one, else one deeper than now, at most 5. */
export function targetLevels(
  ids: readonly number[],
  current: ReadonlyMap<number, number>,
  fixed?: number,
): Map<number, number[]> {
  const byLevel = new Map<number, number[]>();
  for (const id of new Set(ids)) {
    const level = fixed ?? Math.min(MAX_LEVEL, (current.get(id) ?? 0) + 1);
    const list = byLevel.get(level) ?? [];
    list.push(id);
    byLevel.set(level, list);
  }
  return byLevel;
}

/** A model as the reply's rows name it: its express ids become global ids by its offset. */
export interface RouteModel {
  id: string;
  offset: number;
}

export interface DemeshRun {
  /** Global id → the triangle counts of its simplified mesh. */
  simplified: Map<number, { trisBefore: number; trisAfter: number }>;
  skipped: number;
}

/** Reads the desktop's reply: rows of {modelId, elements, skipped}. Rows of models the page does
 *  not know, and elements without whole counts, are left out. */
export function readDemeshReply(reply: unknown, models: readonly RouteModel[]): DemeshRun {
  const run: DemeshRun = { simplified: new Map(), skipped: 0 };
  if (!Array.isArray(reply)) return run;
  for (const row of reply) {
    if (typeof row !== 'object' || row === null) continue;
    const r = row as { modelId?: unknown; elements?: unknown; skipped?: unknown };
    const model = models.find((m) => m.id === r.modelId);
    if (Array.isArray(r.skipped)) run.skipped += r.skipped.length;
    if (!model || !Array.isArray(r.elements)) continue;
    for (const e of r.elements) {
      const el = e as { id?: unknown; trisBefore?: unknown; trisAfter?: unknown } | null;
      if (!el || !isWhole(el.id) || !isWhole(el.trisBefore) || !isWhole(el.trisAfter)) continue;
      run.simplified.set(model.offset + el.id, {
        trisBefore: el.trisBefore,
        trisAfter: el.trisAfter,
      });
    }
  }
  return run;
}

export interface NativeRouteDeps {
  models(): readonly RouteModel[];
  /** The desktop's simplification of these global ids at one level. */
  demesh(ids: number[], level: number): Promise<unknown>;
  /** Records the levels (one undo step); false when the edit store refused. */
  record(
    ids: number[],
    level: number,
    counts: ReadonlyMap<number, { trisBefore: number; trisAfter: number }>,
  ): boolean;
  restore(ids: number[]): boolean;
}

function message(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

/** One press of "Simplify geometry" on the desktop: the elements a level deeper (or to `level`).
 *  Busy, nothing simplified and failures land in the page's simplification state. */
export async function simplifyNatively(
  deps: NativeRouteDeps,
  ids: readonly number[],
  level?: number,
): Promise<void> {
  if (ids.length === 0 || simplifyBusy.peek()) return;
  simplifyBusy.value = true;
  simplifyNotice.value = null;
  let simplified = 0;
  let skipped = 0;
  try {
    for (const [to, list] of targetLevels(ids, simplifiedLevels.peek(), level)) {
      const run = readDemeshReply(await deps.demesh(list, to), deps.models());
      skipped += run.skipped;
      const done = [...run.simplified.keys()];
      if (done.length > 0 && deps.record(done, to, run.simplified)) simplified += done.length;
    }
    if (simplified === 0 && skipped > 0) simplifyNotice.value = { kind: 'nothing' };
  } catch (err) {
    simplifyNotice.value = { kind: 'failed', message: message(err) };
  } finally {
    simplifyBusy.value = false;
  }
}

/** "Restore original geometry" on the desktop: the elements leave the edit document's list. */
export function restoreNatively(deps: NativeRouteDeps, ids: readonly number[]): void {
  const simplified = ids.filter((id) => simplifiedLevels.peek().has(id));
  if (simplified.length > 0) deps.restore(simplified);
}
