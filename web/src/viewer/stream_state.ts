// What the stream monitor shows: one entry per file the main window was asked to open, with the
// counts of the shards the page has read, the native side's last status and its reply. Until
// the viewer draws models, these counts are how a user (and the start-up smoke) sees that a
// file was meshed and streamed whole.

import { signal } from '@preact/signals';

/** A message the user reads: a native error text as given, or one of the page's own texts. */
export type Problem = { text: string } | { key: string; values: Record<string, string | number> };

export type Phase = 'extracting' | 'streaming' | 'done' | 'failed' | 'unsupported';

/** Where a stream failed, for the heading above its message. */
export type FailureStage =
  { stage: 'extract' } | { stage: 'stream' } | { stage: 'shard'; index: number };

export interface Counts {
  shards: number;
  meshes: number;
  vertices: number;
  triangles: number;
}

/** The native side's statistics of a finished stream. */
export interface StreamStats {
  totalMeshes: number;
  totalVertices: number;
  totalTriangles: number;
  parseTimeMs: number;
  geometryTimeMs: number;
  totalTimeMs: number;
}

/** The fields of the native stream status that the monitor follows. */
export interface StreamStatus {
  readyShardCount: number;
  totalMeshes: number;
  readyMeshes: number;
  done: boolean;
  failed: boolean;
  errorMessage: string | null;
}

export interface MonitorEntry {
  id: number;
  /** The path as it was asked for. */
  path: string;
  name: string;
  /** The model file extracted from an archive, when the path was one. */
  extractedPath: string | null;
  streamName: string | null;
  phase: Phase;
  counts: Counts;
  status: StreamStatus | null;
  reply: StreamStats | null;
  problem: Problem | null;
  failedAt: FailureStage | null;
  startedAt: number;
  /** Milliseconds from the open to the end of the stream, as the page measured them. */
  elapsedMs: number | null;
}

export const ZERO_COUNTS: Counts = { shards: 0, meshes: 0, vertices: 0, triangles: 0 };

export const monitorEntries = signal<readonly MonitorEntry[]>([]);

let nextId = 0;

/** Adds an entry and returns its id (0, 1, ...: also the model index of its stream name). */
export function addEntry(path: string, name: string, phase: Phase, startedAt: number): number {
  const id = nextId++;
  monitorEntries.value = [
    ...monitorEntries.value,
    {
      id,
      path,
      name,
      extractedPath: null,
      streamName: null,
      phase,
      counts: ZERO_COUNTS,
      status: null,
      reply: null,
      problem: null,
      failedAt: null,
      startedAt,
      elapsedMs: null,
    },
  ];
  return id;
}

export function updateEntry(id: number, patch: Partial<Omit<MonitorEntry, 'id'>>): void {
  monitorEntries.value = monitorEntries.value.map((e) => (e.id === id ? { ...e, ...patch } : e));
}

export function entry(id: number): MonitorEntry | undefined {
  return monitorEntries.value.find((e) => e.id === id);
}

/** Forgets every entry and restarts the ids (tests). */
export function resetMonitor(): void {
  monitorEntries.value = [];
  nextId = 0;
}

/** Whether the page's own counts equal the reply's totals; null before the reply. */
export function totalsAgree(e: Pick<MonitorEntry, 'counts' | 'reply'>): boolean | null {
  if (!e.reply) return null;
  return (
    e.counts.meshes === e.reply.totalMeshes &&
    e.counts.vertices === e.reply.totalVertices &&
    e.counts.triangles === e.reply.totalTriangles
  );
}

/** Progress of a running stream in 0..1, from the engine's jobs; null while unknown. */
export function progress(e: Pick<MonitorEntry, 'status'>): number | null {
  const s = e.status;
  if (!s || s.totalMeshes <= 0) return null;
  return Math.min(1, Math.max(0, s.readyMeshes / s.totalMeshes));
}
