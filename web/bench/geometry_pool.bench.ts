// What the geometry pool costs the page beside the engine's own work: stitching the shard scans
// of a large file into one index, and moving a batch's meshes through the packed pools.
import { test } from 'vitest';
import { shardRanges, stitchShards } from '../src/viewer/bridge/shard_stitch';
import type { ShardScanResult } from '../src/workers/engine_abi';
import { packMeshes, unpackMeshes } from '../src/workers/geometry_core';
import type { MeshData } from '../src/viewer/types';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(3)} ${unit}` : value}`);
}

function time(fn: () => void): number {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
}

/** Eight shard scans of a file of `records` records of 100 bytes each, ids in file order. */
function scans(records: number, shards: number): { results: ShardScanResult[]; length: number } {
  const length = records * 100;
  const ranges = shardRanges(length, shards);
  const results = ranges.map((range) => {
    const first = Math.ceil(range.start / 100);
    const last = Math.ceil(range.end / 100);
    const n = last - first;
    const ids = new Uint32Array(n);
    const starts = new Uint32Array(n);
    for (let i = 0; i < n; i++) {
      ids[i] = first + i + 1;
      starts[i] = (first + i) * 100;
    }
    return {
      ids,
      starts,
      lengths: new Uint32Array(n).fill(99),
      classes: new Uint8Array(n),
      handoff: Math.min(length, last * 100),
      oversizedIdStarts: new Uint32Array(0),
      malformedStart: -1,
    };
  });
  return { results, length };
}

test('geometry pool benchmarks', () => {
  const records = 2_000_000;
  const { results, length } = scans(records, 8);
  const ranges = shardRanges(length, 8);
  let stitched = 0;
  const stitchMs = time(() => {
    const r = stitchShards(results, ranges);
    if (r.ok) stitched = r.index.ids.length;
  });
  report('pool_stitch_2M_records_8_shards_ms', stitchMs, 'ms');
  report('pool_stitch_records', stitched);

  const meshes: MeshData[] = Array.from({ length: 512 }, (_, i) => ({
    expressId: i + 1,
    positions: new Float32Array(900),
    normals: new Float32Array(900),
    indices: new Uint32Array(1500),
    color: [1, 1, 1, 1],
  }));
  const rounds = 50;
  let unpacked = 0;
  const packMs = time(() => {
    for (let r = 0; r < rounds; r++) unpacked += unpackMeshes(packMeshes(meshes)).length;
  });
  report('pool_pack_unpack_512_meshes_ms', packMs / rounds, 'ms');
  report('pool_pack_unpack_meshes', unpacked / rounds);
});
