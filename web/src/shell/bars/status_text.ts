// What the status bar says, as plain functions of the hub's records: the load line, the one status
// text chosen by priority, the ready and busy flags and the frame-rate state. The native layout's
// status strip feeds them from the hub; the web viewer will feed them from its own loader.

import { t, tf } from '../../translations';

/** The native load queue's progress record (hub key `loadProgress`). */
export interface LoadProgress {
  epoch: number;
  revision: number;
  fileBytes: number;
  busy: boolean;
  cancelled: boolean;
  total: number;
  finished: number;
  errors: number;
  fileName: string;
  message: string;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/** The record a hub value holds, or null for anything that is not an object. */
export function readLoadProgress(raw: unknown): LoadProgress | null {
  if (!isRecord(raw)) return null;
  return {
    epoch: num(raw.epoch),
    revision: num(raw.revision),
    fileBytes: num(raw.fileBytes),
    busy: raw.busy === true,
    cancelled: raw.cancelled === true,
    total: num(raw.total),
    finished: num(raw.finished),
    errors: num(raw.errors),
    fileName: text(raw.fileName),
    message: text(raw.message),
  };
}

// The loaders' long first-batch message, in the two languages the native side writes it in;
// "..." stands in for "…" in older builds. The name is greedy, so a name with its own
// parentheses keeps them and only the last "(… MB)" is the size.
const PARSING = [
  /^Parsing (.+) \(([^()]*) MB\)(?:…|\.\.\.) the first batch can take a while on large files\.$/s,
  /^Analizando (.+) \(([^()]*) MB\)(?:…|\.\.\.) el primer lote puede tardar en archivos grandes\.$/s,
];

/** The file name and megabytes of a first-batch parsing message, or null for any other text. */
export function parsingMessage(message: string): { name: string; mb: string } | null {
  for (const re of PARSING) {
    const m = re.exec(message);
    if (m) return { name: m[1]!, mb: m[2]! };
  }
  return null;
}

/** The progress message in the reader's language where the page has its own text for it. */
export function progressMessage(message: string): string {
  const parsing = parsingMessage(message);
  return parsing ? tf('status.parsingFirstBatch', parsing) : message;
}

/** The load line; empty without a load record. */
export function loadText(p: LoadProgress | null): string {
  if (!p) return '';
  if (p.cancelled) return t('openError.loadStalledTitle');
  if (!p.busy)
    return p.errors > 0 ? tf('status.loadFinishedErrors', { n: p.errors }) : t('status.loadReady');
  const head = t(p.total > 1 ? 'status.loadingFederation' : 'status.loadingModel');
  return `${head} · ${p.finished}/${p.total} · ${p.fileName} — ${progressMessage(p.message)}`;
}

export interface Recovery {
  active: boolean;
  total: number;
}

export function readRecovery(raw: unknown): Recovery | null {
  if (!isRecord(raw)) return null;
  return { active: raw.active === true, total: num(raw.total) };
}

export interface Residency {
  unavailableEntries: number;
  nonresidentEntries: number;
}

export function readResidency(raw: unknown): Residency | null {
  if (!isRecord(raw)) return null;
  return {
    unavailableEntries: num(raw.unavailableEntries),
    nonresidentEntries: num(raw.nonresidentEntries),
  };
}

export interface StatusSources {
  recovery: Recovery | null;
  progress: LoadProgress | null;
  /** The notice while it is shown, else null. */
  notice: string | null;
  residency: Residency | null;
  /** The open queue is checking files (hub key `models.opening`) before any load of them runs:
   *  a large file's check takes seconds, which must not read as "loaded". */
  opening?: boolean;
}

/** Which of the sources the status text comes from. */
export type StatusSource = 'recovery' | 'load' | 'opening' | 'notice' | 'residency' | 'last';

/** The source that speaks: recovery, a running load, the open being checked, the notice, the
 *  residency, the last load. */
export function statusSource(s: StatusSources): StatusSource {
  if (s.recovery?.active) return 'recovery';
  if (s.progress?.busy) return 'load';
  if (s.opening) return 'opening';
  if (s.notice) return 'notice';
  if (s.residency && (s.residency.unavailableEntries > 0 || s.residency.nonresidentEntries > 0))
    return 'residency';
  return 'last';
}

/** The one status text, from the source that speaks. */
export function statusText(s: StatusSources): string {
  switch (statusSource(s)) {
    case 'recovery':
      return tf('status.recoveringModels', { n: s.recovery!.total });
    case 'opening':
      return t('status.opening');
    case 'notice':
      return s.notice!;
    case 'residency':
      return s.residency!.unavailableEntries > 0
        ? t('status.geometryUnavailable')
        : t('status.geometryBudget');
    default:
      return loadText(s.progress);
  }
}

/** Nothing recovering, opening, loading or failed. */
export function isReady(s: Pick<StatusSources, 'recovery' | 'progress' | 'opening'>): boolean {
  if (s.recovery?.active || s.opening) return false;
  if (!s.progress) return true;
  return !s.progress.busy && s.progress.errors === 0;
}

/** A detail change, a recovery, an open being checked or a load is running. */
export function isBusy(
  s: Pick<StatusSources, 'recovery' | 'progress' | 'opening'> & { detailChanging: boolean },
): boolean {
  return (
    s.detailChanging ||
    s.recovery?.active === true ||
    s.opening === true ||
    s.progress?.busy === true
  );
}

export type FpsState = 'active' | 'idle' | 'measuring';

export interface Telemetry {
  fps: number | null;
  idle: boolean;
  triangles: number;
  processMb: number;
  gpuMb: number;
}

export function readTelemetry(raw: unknown): Telemetry {
  const r = isRecord(raw) ? raw : {};
  return {
    fps: typeof r.fps === 'number' && Number.isFinite(r.fps) ? r.fps : null,
    idle: r.idle === true,
    triangles: num(r.triangles),
    processMb: num(r.processMb),
    gpuMb: num(r.gpuMb),
  };
}

export function fpsState(tm: Pick<Telemetry, 'fps' | 'idle'>): FpsState {
  if (tm.idle) return 'idle';
  return tm.fps === null ? 'measuring' : 'active';
}

/** The frame-rate colour class: only an active rate has one. */
export function fpsClass(fps: number | null, state: FpsState): 'good' | 'mid' | 'low' | null {
  if (state !== 'active' || fps === null) return null;
  if (fps >= 50) return 'good';
  if (fps >= 30) return 'mid';
  return 'low';
}

export interface PointSummary {
  points: number;
  declared: number;
  stride: number;
}

/** Points of the loaded scans (hub key `native.scans`), with what they declared and the thinning. */
export function scanPoints(raw: unknown): PointSummary {
  const out: PointSummary = { points: 0, declared: 0, stride: 1 };
  if (!Array.isArray(raw)) return out;
  for (const entry of raw) {
    if (typeof entry !== 'object' || entry === null) continue;
    const e = entry as {
      pointCount?: unknown;
      info?: { declaredCount?: unknown; stride?: unknown };
    };
    const points = num(e.pointCount);
    out.points += points;
    out.declared += num(e.info?.declaredCount) || points;
    out.stride = Math.max(out.stride, num(e.info?.stride) || 1);
  }
  return out;
}

export function pointsTooltip(p: PointSummary): string {
  const title = t('status.pointsTitle');
  if (p.stride > 1 && p.points < p.declared)
    return `${title} — ${t('status.pointsThinned')}${p.declared} (1/${p.stride})`;
  return title;
}
