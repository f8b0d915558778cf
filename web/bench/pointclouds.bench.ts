// The page's scan paths, printed as `name: value` lines: LAS decode points per second on a
// generated 2 M-point format-3 file, LAZ decode points per second on the simple.laz sample (read
// repeatedly, when the samples are beside the checkout or named by QUOVIX_SHARED_DIR), SCN1 read
// megabytes per second, points per second streamed from a fake native bridge replaying SCN1
// bodies, and the bytes a kept point costs in the chunks.
import { Blob as NodeBlob } from 'node:buffer';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { test } from 'vitest';

import { lasSource } from '../src/data/pointclouds/las';
import { nativeSessionSource, type ScanCommands } from '../src/data/pointclouds/native_session';
import { readScn1, scn1Length } from '../src/data/pointclouds/scn1';
import { streamPointCloud } from '../src/data/pointclouds/stream';
import type { BlobLike, PointCloudSource, ScanChunk } from '../src/data/pointclouds/types';

function report(name: string, value: number, unit: string): void {
  console.log(`${name}: ${value.toFixed(1)} ${unit}`);
}

function lasFile(n: number): Uint8Array {
  const len = 34;
  const bytes = new Uint8Array(227 + n * len);
  const v = new DataView(bytes.buffer);
  bytes.set([76, 65, 83, 70], 0);
  bytes[24] = 1;
  bytes[25] = 2;
  v.setUint16(94, 227, true);
  v.setUint32(96, 227, true);
  bytes[104] = 3;
  v.setUint16(105, len, true);
  v.setUint32(107, n, true);
  for (let k = 0; k < 3; k++) v.setFloat64(131 + 8 * k, 0.001, true);
  for (let i = 0; i < n; i++) {
    const at = 227 + i * len;
    v.setInt32(at, i % 100_000, true);
    v.setInt32(at + 4, (i * 7) % 100_000, true);
    v.setInt32(at + 8, (i * 13) % 10_000, true);
    v.setUint16(at + 12, i & 0xffff, true);
    bytes[at + 15] = i % 19;
    v.setUint16(at + 28, (i * 3) & 0xffff, true);
  }
  return bytes;
}

/** `bytes` as a blob whose slices are views and whose read copies the slice once. */
function memoryBlob(bytes: Uint8Array): BlobLike {
  return {
    size: bytes.byteLength,
    slice: (start = 0, end = bytes.byteLength) =>
      memoryBlob(bytes.subarray(start, Math.min(end, bytes.byteLength))),
    arrayBuffer: async () => bytes.slice().buffer as ArrayBuffer,
  };
}

async function drain(s: PointCloudSource): Promise<number> {
  await s.open();
  let n = 0;
  for (let c = await s.next(200_000); c; c = await s.next(200_000)) n += c.pointCount;
  await s.close();
  return n;
}

test('point-cloud page paths', async () => {
  const N = 2_000_000;
  const file = lasFile(N);
  // Node's own Blob, as a browser's File behaves: a slice is a view, its read one copy (the
  // test environment's Blob copies the bytes on every slice as well).
  const las = new NodeBlob([file as Uint8Array<ArrayBuffer>]);
  let t = performance.now();
  const got = await drain(
    lasSource({ blob: las, label: 'bench.las', stride: 1, originOffset: [0, 0, 0] }),
  );
  report('page_las_decode_points_per_s', got / ((performance.now() - t) / 1000), 'points/s');
  // The same file once more, the decoder warm: what a second scan in the page meets.
  t = performance.now();
  await drain(lasSource({ blob: las, label: 'bench.las', stride: 1, originOffset: [0, 0, 0] }));
  report('page_las_decode_warm_points_per_s', N / ((performance.now() - t) / 1000), 'points/s');
  // Node's Blob does its reading on this thread, where it adds to the decode; a browser reads
  // a File on another. The same file over memory (a read is one copy of its window) leaves the
  // decode and that copy.
  t = performance.now();
  await drain(
    lasSource({ blob: memoryBlob(file), label: 'bench.las', stride: 1, originOffset: [0, 0, 0] }),
  );
  report(
    'page_las_decode_from_memory_points_per_s',
    N / ((performance.now() - t) / 1000),
    'points/s',
  );

  const shared = process.env.QUOVIX_SHARED_DIR ?? resolve(__dirname, '../../../shared');
  const laz = resolve(shared, 'pointclouds/las/simple.laz');
  if (existsSync(laz)) {
    const blob = new Blob([new Uint8Array(readFileSync(laz))]);
    await drain(
      lasSource({ blob, label: 'simple.laz', stride: 1, originOffset: [0, 0, 0], laz: true }),
    );
    t = performance.now();
    let points = 0;
    for (let k = 0; k < 50; k++)
      points += await drain(
        lasSource({ blob, label: 'simple.laz', stride: 1, originOffset: [0, 0, 0], laz: true }),
      );
    report('page_laz_decode_points_per_s', points / ((performance.now() - t) / 1000), 'points/s');
  }

  // SCN1 bodies of 200,000 points with colours, intensities and classes, as a session sends them.
  const count = 200_000;
  const body = new Uint8Array(scn1Length(count, 7));
  const v = new DataView(body.buffer);
  v.setUint32(0, 0x314e4353, true);
  v.setUint32(4, count, true);
  v.setUint32(8, 7, true);
  const chunks = 50;
  t = performance.now();
  let sum = 0;
  for (let k = 0; k < chunks; k++) {
    const c = readScn1(body.slice())!;
    sum += c.positions[0]! + c.classifications![count - 1]!;
  }
  const seconds = (performance.now() - t) / 1000;
  report('scn1_read_mb_per_s', (chunks * body.byteLength) / 1e6 / seconds, 'MB/s');
  if (Number.isNaN(sum)) console.log('unreachable');

  // A native session replayed from those bodies, through the streaming loop.
  let sent = 0;
  const total = 5_000_000;
  const bridge: ScanCommands = {
    open: async () => ({
      session: 1,
      totalPointCount: total,
      bboxMin: [0, 0, 0],
      bboxMax: [1, 1, 1],
      hasColor: true,
      hasClassification: true,
      hasIntensity: true,
    }),
    next: async () => (sent < total ? ((sent += count), body.slice()) : new Uint8Array(0)),
    close: async () => null,
  };
  const kept: ScanChunk[] = [];
  t = performance.now();
  const r = await streamPointCloud({
    open: (p) => nativeSessionSource(bridge, { path: '/b.las', format: 'las', label: 'b', ...p }),
    append: (c) => kept.push(c),
    format: 'las',
    maxFileSize: Infinity,
  });
  report(
    'native_bridge_stream_points_per_s',
    r.pointCount / ((performance.now() - t) / 1000),
    'points/s',
  );
  const bytes = kept.reduce(
    (n, c) =>
      n +
      c.positions.byteLength +
      (c.colors?.byteLength ?? 0) +
      (c.intensities?.byteLength ?? 0) +
      (c.classifications?.byteLength ?? 0),
    0,
  );
  report('page_bytes_per_kept_point', bytes / r.pointCount, 'bytes');
});
