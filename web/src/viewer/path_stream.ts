// Opens a file named by path through the native geometry stream and follows it in the monitor:
// an archive is extracted first; the stream gets a fresh name; every shard the native side makes
// ready is fetched once, checked and counted; the status is polled while the engine runs, woken
// early by "native-shard-ready"; and when the command replies, its totals join the page's own.

import { errorText, invoke, listen } from '../shell/ipc';
import { readPackedShard, type ShardCounts } from './packed_shard';
import {
  addEntry,
  updateEntry,
  ZERO_COUNTS,
  type Counts,
  type FailureStage,
  type Problem,
  type StreamStats,
  type StreamStatus,
} from './stream_state';

export const SHARD_READY_EVENT = 'native-shard-ready';

export interface StreamTiming {
  /** Longest wait between two status polls. */
  pollMs: number;
  /** A stream that delivers no shard for longer than this has stalled. */
  stallMs: number;
}

export const DEFAULT_TIMING: StreamTiming = { pollMs: 50, stallMs: 60_000 };

const ARCHIVE = /\.ifczip$/i;
// Files the viewer reads by other routes than the native mesh stream (layered IFC, glTF, point
// clouds, federation setups); this version does not open them.
const OTHER_ROUTE = /\.(ifcx|glb|gltf|las|laz|e57|ply|pcd|pts|xyz|asc|json)$/i;

class StreamFailure {
  constructor(
    readonly problem: Problem,
    readonly at: FailureStage,
  ) {}
}

function native(err: unknown, at: FailureStage): StreamFailure {
  return new StreamFailure({ text: errorText(err) }, at);
}

function own(key: string, values: Record<string, string | number>, at: FailureStage) {
  return new StreamFailure({ key: `loader.stream.${key}`, values }, at);
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function parseStatus(value: unknown): StreamStatus | null {
  if (value === null || typeof value !== 'object') return null;
  const s = value as Record<string, unknown>;
  return {
    readyShardCount: finite(s.readyShardCount) ? s.readyShardCount : 0,
    totalMeshes: finite(s.totalMeshes) ? s.totalMeshes : 0,
    readyMeshes: finite(s.readyMeshes) ? s.readyMeshes : 0,
    done: s.done === true,
    failed: s.failed === true,
    errorMessage: typeof s.errorMessage === 'string' && s.errorMessage ? s.errorMessage : null,
  };
}

const STAT_KEYS = [
  'totalMeshes',
  'totalVertices',
  'totalTriangles',
  'parseTimeMs',
  'geometryTimeMs',
  'totalTimeMs',
] as const;

function parseStats(value: unknown): StreamStats | null {
  if (value === null || typeof value !== 'object') return null;
  const r = value as Record<string, unknown>;
  if (!STAT_KEYS.every((k) => finite(r[k]))) return null;
  return Object.fromEntries(STAT_KEYS.map((k) => [k, r[k]])) as unknown as StreamStats;
}

function add(counts: Counts, shard: ShardCounts): Counts {
  return {
    shards: counts.shards + 1,
    meshes: counts.meshes + shard.meshes,
    vertices: counts.vertices + shard.vertices,
    triangles: counts.triangles + shard.triangles,
  };
}

type Reply =
  { state: 'pending' } | { state: 'ok'; value: unknown } | { state: 'error'; error: unknown };

async function follow(id: number, path: string, timing: StreamTiming): Promise<StreamStats> {
  const cacheKey = `native-${id}-${Date.now()}`;
  updateEntry(id, { streamName: cacheKey });

  // Subscribed before the command starts: a replay announces all its shards before it replies.
  let woken = false;
  let wake: (() => void) | null = null;
  const unlisten = listen(SHARD_READY_EVENT, () => {
    woken = true;
    wake?.();
  });
  const pause = (): Promise<void> =>
    new Promise((resolve) => {
      if (woken) {
        woken = false;
        return resolve();
      }
      const done = (): void => {
        clearTimeout(timer);
        wake = null;
        woken = false;
        resolve();
      };
      const timer = setTimeout(done, timing.pollMs);
      wake = done;
    });

  // Set by the command's callbacks while the loop below runs.
  const last: { reply: Reply } = { reply: { state: 'pending' } };
  const replied = invoke('get_geometry_streaming_from_path', {
    path,
    cacheKey,
    preferPackedShards: true,
  }).then(
    (value) => {
      last.reply = { state: 'ok', value };
      // Shown as soon as it comes; a replay replies before its shards are read.
      const stats = parseStats(value);
      if (stats) updateEntry(id, { reply: stats });
      wake?.();
    },
    (error: unknown) => {
      last.reply = { state: 'error', error };
      wake?.();
    },
  );

  const streamStage: FailureStage = { stage: 'stream' };
  try {
    let counts: Counts = ZERO_COUNTS;
    let processed = 0;
    let ready = 0;
    let lastShardAt = performance.now();
    for (;;) {
      const reply = last.reply;
      if (reply.state === 'error') throw native(reply.error, streamStage);
      let status: StreamStatus | null;
      try {
        status = parseStatus(await invoke('get_native_geometry_cache_stream_status', { cacheKey }));
      } catch (err) {
        throw native(err, streamStage);
      }
      if (status) {
        if (status.failed) {
          if (status.errorMessage) throw native(status.errorMessage, streamStage);
          throw own('failed', { cacheKey }, streamStage);
        }
        ready = status.readyShardCount;
        while (counts.shards < ready) {
          const index = counts.shards;
          const at: FailureStage = { stage: 'shard', index };
          let bytes: unknown;
          try {
            bytes = await invoke('get_native_geometry_cache_packed_shard', {
              cacheKey,
              shardIndex: index,
            });
          } catch (err) {
            throw native(err, at);
          }
          const read = readPackedShard(bytes);
          if (!read.ok) throw new StreamFailure(read.problem, at);
          counts = add(counts, read.counts);
          processed = Math.max(processed, read.counts.processed);
          lastShardAt = performance.now();
          updateEntry(id, { counts, status });
        }
        updateEntry(id, { status });
        if (status.done) break;
      } else if (last.reply.state === 'ok') {
        // The command has answered, yet no stream of this name exists.
        throw own('failed', { cacheKey }, streamStage);
      }
      if (performance.now() - lastShardAt > timing.stallMs)
        throw own('stalled', { cacheKey, read: counts.shards, ready, processed }, streamStage);
      await pause();
    }
  } finally {
    unlisten();
  }

  await replied;
  const settled = last.reply;
  if (settled.state === 'error') throw native(settled.error, streamStage);
  const stats = settled.state === 'ok' ? parseStats(settled.value) : null;
  if (!stats) throw own('badReply', {}, streamStage);
  return stats;
}

/**
 * Opens one path in the monitor. Never rejects: every failure ends the entry as failed with its
 * message.
 */
export async function openInMonitor(
  path: string,
  name: string,
  timing: StreamTiming = DEFAULT_TIMING,
): Promise<void> {
  const startedAt = performance.now();
  if (OTHER_ROUTE.test(path)) {
    addEntry(path, name, 'unsupported', startedAt);
    return;
  }
  const archive = ARCHIVE.test(path);
  const id = addEntry(path, name, archive ? 'extracting' : 'streaming', startedAt);
  const end = (): number => performance.now() - startedAt;
  try {
    let modelPath = path;
    if (archive) {
      let extracted: unknown;
      try {
        extracted = await invoke('extract_ifczip', { path });
      } catch (err) {
        throw native(err, { stage: 'extract' });
      }
      if (typeof extracted !== 'string' || extracted === '')
        throw own('badReply', {}, { stage: 'extract' });
      modelPath = extracted;
      updateEntry(id, { extractedPath: extracted, phase: 'streaming' });
    }
    const reply = await follow(id, modelPath, timing);
    updateEntry(id, { reply, phase: 'done', elapsedMs: end() });
  } catch (err) {
    const failure = err instanceof StreamFailure ? err : native(err, { stage: 'stream' });
    updateEntry(id, {
      phase: 'failed',
      problem: failure.problem,
      failedAt: failure.at,
      elapsedMs: end(),
    });
  }
}
