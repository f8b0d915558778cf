// What the native geometry bridge costs the page per model: decoding packed shards (views, no
// copies), the batch queue with the trusted bounds of path streams, and expanding instanced
// shards. The shards hold as many meshes as the desktop's later batches (2,048), small ones of
// 50 vertices and 80 triangles: ten of them are a model of about 20,000 elements.
import { test } from 'vitest';
import { queueGeometryEvents, type ProducedBatch } from '../src/viewer/bridge/batch_queue';
import { CoordinateHandler } from '../src/viewer/bridge/coordinate_handler';
import { decodeInstancedShard, expandInstances } from '../src/viewer/bridge/instanced_shard';
import { decodePackedShard } from '../src/viewer/bridge/packed_shard';
import type { BridgeClock } from '../src/viewer/bridge/clock';
import { packInstanced, packValues, type ValueMesh } from '../tests/shards';

const MESHES_PER_SHARD = 2_048;
const SHARDS = 10;
const VERTICES = 50;
const TRIANGLES = 80;

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(unit === 'ms' ? 1 : 0)} ${unit}`);
}

function shard(seed: number): ArrayBuffer {
  const positions = Array.from({ length: 3 * VERTICES }, (_, i) => ((i * 7 + seed) % 1000) / 10);
  const normals = Array.from({ length: 3 * VERTICES }, (_, i) => (i % 3 === 2 ? 1 : 0));
  const indices = Array.from({ length: 3 * TRIANGLES }, (_, i) => i % VERTICES);
  const meshes: ValueMesh[] = Array.from({ length: MESHES_PER_SHARD }, (_, k) => ({
    expressId: seed * MESHES_PER_SHARD + k,
    positions,
    normals,
    indices,
  }));
  return packValues(meshes, seed, SHARDS);
}

const immediate: BridgeClock = {
  now: () => performance.now(),
  setTimer: (fn) => {
    queueMicrotask(fn);
    return () => {};
  },
  yieldToLoop: () => Promise.resolve(),
};

test('native geometry bridge', async () => {
  const shards = Array.from({ length: SHARDS }, (_, i) => shard(i));
  const megabytes = shards.reduce((s, b) => s + b.byteLength, 0) / (1024 * 1024);
  report('bridge_shard_bytes', megabytes, 'MB');

  let t = performance.now();
  const batches: ProducedBatch[] = [];
  for (let i = 0; i < SHARDS; i++) {
    const r = decodePackedShard(shards[i], 0, i + 1);
    if (!r.ok) throw new Error(r.error);
    batches.push(r.batch);
  }
  const decodeMs = performance.now() - t;
  report('bridge_decode_shards_ms', decodeMs);
  report('bridge_decode_mb_per_s', megabytes / (decodeMs / 1000), 'MB/s');

  t = performance.now();
  let events = 0;
  for await (const e of queueGeometryEvents({
    produce: async (cb) => {
      for (const b of batches) cb.onBatch(b);
    },
    coordinates: new CoordinateHandler(),
    totalEstimate: 0,
    pathStream: true,
    clock: immediate,
    log: { debug: () => {}, info: () => {} },
  }))
    if (e.type === 'batch') events++;
  report('bridge_queue_drain_ms', performance.now() - t);
  report('bridge_queue_batch_events', events, 'events');

  const template = {
    positions: Array.from({ length: 3 * VERTICES }, (_, i) => i % 17),
    normals: Array.from({ length: 3 * VERTICES }, (_, i) => (i % 3 === 1 ? 1 : 0)),
    indices: Array.from({ length: 3 * TRIANGLES }, (_, i) => i % VERTICES),
  };
  const blob = packInstanced(
    [template],
    Array.from({ length: 5_000 }, (_, k) => ({
      template: 0,
      entityId: k + 1,
      transform: [0, -1, 0, k, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
    })),
  );
  t = performance.now();
  const decoded = decodeInstancedShard(blob);
  if (!decoded.ok) throw new Error(decoded.error);
  const expanded = expandInstances(decoded.shard);
  if (!expanded.ok) throw new Error(expanded.error);
  report('bridge_expand_5000_instances_ms', performance.now() - t);
});
