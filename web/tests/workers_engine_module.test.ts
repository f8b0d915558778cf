// The built engine module for the page, run under Node on a real sample model. Skips when the
// WebAssembly build or the sample models are absent.

import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { env } from 'node:process';
import { afterEach, describe, expect, test } from 'vitest';
import {
  DEFAULT_ENGINE_SETTINGS,
  EngineCallError,
  type EngineInstance,
  type PoolMesh,
  type PrepassResult,
  type ShardScanResult,
} from '../src/workers/engine_abi';
import { createEngineInstance, provokeEngineTrap } from '../src/workers/engine_instance';
import type { MeshData } from '../src/viewer/types';
import { engineModule, haveEngineModule } from './workers_engine_fixtures';

const HOUSE = resolve(
  env['QUOVIX_SHARED_DIR'] ?? resolve(__dirname, '../../../shared'),
  'ifc/real-models/IfcOpenHouse_IFC4.ifc',
);
const skip = !haveEngineModule || !existsSync(HOUSE);
const NATIVE_BENCH =
  env['QUOVIX_TESSIK_BENCH'] || resolve(__dirname, '../../build/test/engine/core/tessik-bench');

const open: EngineInstance[] = [];
afterEach(() => {
  for (const e of open.splice(0)) e.dispose();
});

async function engine(logged: string[] = []): Promise<EngineInstance> {
  const e = await createEngineInstance(engineModule(), DEFAULT_ENGINE_SETTINGS, {
    log: (line) => logged.push(line),
  });
  open.push(e);
  return e;
}

let houseBytes: Uint8Array | null = null;
const house = () => (houseBytes ??= readFileSync(HOUSE));

/** Every job meshed in calls of 16 jobs, as a worker with a small batch size would. */
function meshAll(e: EngineInstance, prepass: PrepassResult): MeshData[] {
  const meshes: MeshData[] = [];
  for (let i = 0; i < prepass.jobs.length; i += 3 * 16)
    meshes.push(...e.meshBatch(prepass.jobs.subarray(i, i + 3 * 16), prepass.meta).meshes);
  return meshes;
}

const triangles = (meshes: readonly MeshData[]) =>
  meshes.reduce((n, m) => n + m.indices.length / 3, 0);

/** The native bench's "name: value" line. */
function nativeFigure(output: string, name: string): number {
  const line = output.split('\n').find((l) => l.startsWith(`${name}: `));
  if (!line) throw new Error(`the native bench printed no ${name}`);
  return Number(line.slice(name.length + 2));
}

/** The shards' records joined as the pool joins them: each later shard from its handoff on. */
function stitch(shards: readonly ShardScanResult[]): { ids: number[]; starts: number[] } | null {
  const ids: number[] = [];
  const starts: number[] = [];
  shards.forEach((shard, i) => {
    let from = 0;
    if (i > 0) {
      const handoff = shards[i - 1]!.handoff;
      from = shard.starts.findIndex((s) => s === handoff);
      if (from < 0 && shard.starts.length > 0) throw new Error(`handoff ${handoff} not found`);
      if (from < 0) from = shard.starts.length;
    }
    ids.push(...shard.ids.subarray(from));
    starts.push(...shard.starts.subarray(from));
  });
  return { ids, starts };
}

describe.skipIf(skip)('the engine module on a real model', () => {
  test('meshes every job in calls of 16 with finite positions, as many meshes and triangles as the native engine', async () => {
    const e = await engine();
    e.installSource(house());
    expect(e.hasSource()).toBe(true);
    const prepass = e.prepass();
    expect(prepass.jobs.length).toBeGreaterThan(0);
    expect(prepass.jobs.length % 3).toBe(0);
    expect(prepass.meta.schemaVersion).toBe('IFC4');
    expect(prepass.meta.unitRefused).toBe(false);
    expect(prepass.meta.unitScale).toBeGreaterThan(0);
    const index = prepass.entityIndex;
    expect(index.ids.length).toBeGreaterThan(prepass.jobs.length / 3);
    expect([index.starts.length, index.lengths.length, index.classes?.length]).toEqual(
      Array(3).fill(index.ids.length),
    );
    // Every column entry is one record: "#id=" at its start and ";" as its last byte.
    const text = new TextDecoder().decode(house());
    for (let i = 0; i < index.ids.length; i += 97) {
      const record = text.slice(index.starts[i], index.starts[i]! + index.lengths[i]!);
      expect(record).toMatch(new RegExp(`^#${index.ids[i]}\\s*=[\\s\\S]*;$`));
    }

    const meshes = meshAll(e, prepass);
    expect(meshes.length).toBeGreaterThan(0);
    for (const m of meshes) {
      expect(m.positions.length % 3).toBe(0);
      expect(m.normals.length).toBe(m.positions.length);
      expect(m.positions.every(Number.isFinite)).toBe(true);
      expect(Math.max(...m.indices)).toBeLessThan(m.positions.length / 3);
      expect(m.ifcType).toMatch(/^Ifc/i);
      expect(m.color.every((c) => c >= 0 && c <= 1)).toBe(true);
    }
    if (existsSync(NATIVE_BENCH)) {
      const run = spawnSync(NATIVE_BENCH, ['mesh', HOUSE], { encoding: 'utf8' });
      expect(run.status).toBe(0);
      expect(meshes.length).toBe(nativeFigure(run.stdout, 'meshes'));
      expect(triangles(meshes)).toBe(nativeFigure(run.stdout, 'triangles'));
    }
  });

  test('a worker given the stitched shard index meshes the same numbers in the same frame', async () => {
    const prepassEngine = await engine();
    prepassEngine.installSource(house());
    const prepass = prepassEngine.prepass();
    const reference = meshAll(prepassEngine, prepass);

    const worker = await engine();
    worker.installSource(house());
    const n = house().length;
    const cuts = [0, Math.floor(n / 4), Math.floor(n / 2), Math.floor((3 * n) / 4), n];
    const shards = cuts.slice(1).map((end, i) => worker.scanShard(cuts[i]!, end));
    expect(shards.at(-1)?.handoff).toBe(n);
    for (const shard of shards) {
      expect(shard.malformedStart).toBe(-1);
      expect(shard.oversizedIdStarts.length).toBe(0);
    }
    const stitched = stitch(shards)!;
    expect(stitched.ids).toEqual([...prepass.entityIndex.ids]);
    expect(stitched.starts).toEqual([...prepass.entityIndex.starts]);

    // The worker takes the stitched index instead of scanning, and the pre-pass's frame.
    const lengths = shards.flatMap((s, i) => {
      const from = i === 0 ? 0 : s.starts.findIndex((x) => x === shards[i - 1]!.handoff);
      return [...s.lengths.subarray(Math.max(0, from))];
    });
    worker.setEntityIndex({
      ids: Uint32Array.from(stitched.ids),
      starts: Uint32Array.from(stitched.starts),
      lengths: Uint32Array.from(lengths),
    });
    const meshes = meshAll(worker, prepass);
    expect(meshes.length).toBe(reference.length);
    meshes.forEach((m, i) => {
      expect(m.expressId).toBe(reference[i]!.expressId);
      expect(m.positions).toEqual(reference[i]!.positions);
      expect(m.color).toEqual(reference[i]!.color);
    });
  });

  test('a repeated pre-pass, and one after the page gave its index, report the same index and jobs', async () => {
    const e = await engine();
    e.installSource(house());
    const first = e.prepass();
    const again = e.prepass();
    expect(again.entityIndex.ids).toEqual(first.entityIndex.ids);
    expect(again.entityIndex.lengths).toEqual(first.entityIndex.lengths);
    expect(again.jobs).toEqual(first.jobs);
    const { ids, starts, lengths } = first.entityIndex;
    const columns = { ids: ids.slice(), starts: starts.slice(), lengths: lengths.slice() };
    e.setEntityIndex(columns);
    const given = e.prepass();
    expect(given.entityIndex.ids).toBe(columns.ids);
    expect(given.jobs).toEqual(first.jobs);
    expect(given.meta).toEqual(first.meta);
  });

  test('positions are relative to the frame offset given, with Y up', async () => {
    const e = await engine();
    e.installSource(house());
    const prepass = e.prepass();
    const jobs = prepass.jobs.subarray(0, 3 * 8);
    const base = e.meshBatch(jobs, prepass.meta).meshes;
    const [ox, oy, oz] = prepass.meta.rtcOffset;
    const shifted = e.meshBatch(jobs, {
      ...prepass.meta,
      rtcOffset: [ox + 10, oy + 20, oz + 30],
    }).meshes;
    expect(shifted.length).toBe(base.length);
    // Z up (x, y, z) shifted by (10, 20, 30) is Y up (x − 10, y − 30, z + 20).
    const m = base[0]!;
    const s = shifted[0]!;
    for (let v = 0; v < m.positions.length; v += 3) {
      expect(s.positions[v]).toBeCloseTo(m.positions[v]! - 10, 3);
      expect(s.positions[v + 1]).toBeCloseTo(m.positions[v + 1]! - 30, 3);
      expect(s.positions[v + 2]).toBeCloseTo(m.positions[v + 2]! + 20, 3);
    }
  });

  test('type filters of the pre-pass leave those products and type geometry out', async () => {
    const e = await engine();
    e.installSource(house());
    const all = e.prepass();
    const types = new Map<number, string>();
    for (const m of meshAll(e, all)) if (m.ifcType) types.set(m.expressId, m.ifcType.toUpperCase());
    // The model's most frequent product type is the one turned off.
    const counts = new Map<string, number>();
    for (const t of types.values()) counts.set(t, (counts.get(t) ?? 0) + 1);
    const [off] = [...counts].reduce((a, b) => (b[1] > a[1] ? b : a));
    expect(counts.size).toBeGreaterThan(1);
    const filtered = e.prepass({ disabledTypes: [off.toLowerCase()], skipTypeGeometry: true });
    const kept = new Set<number>();
    for (let i = 0; i < filtered.jobs.length; i += 3) {
      kept.add(filtered.jobs[i]!);
      expect(filtered.jobs[i + 2]).toBe(0);
    }
    for (const [id, type] of types) expect(kept.has(id)).toBe(type !== off);
  });

  test('simplification gives an element per requested id and says why others are skipped', async () => {
    const e = await engine();
    e.installSource(house());
    const prepass = e.prepass();
    const meshes = meshAll(e, prepass);
    const largest = meshes.reduce((a, b) => (b.indices.length > a.indices.length ? b : a));
    const pool: PoolMesh[] = meshes.map((m) => ({ ...m }));
    const identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
    const first = meshes.find((m) => m.expressId !== largest.expressId)!;
    const result = e.simplify(pool, [
      { expressId: largest.expressId, localToWorld: identity, level: 9 },
      { expressId: 4_000_000 },
      { expressId: first.expressId },
    ]);
    expect(result.skipped).toEqual([
      { expressId: 4_000_000, reason: 'no-records' },
      { expressId: first.expressId, reason: 'missing-placement' },
    ]);
    expect(result.elements).toHaveLength(1);
    const element = result.elements[0]!;
    expect(element.expressId).toBe(largest.expressId);
    expect(element.level).toBe(5);
    expect(element.ifcType).toBe(largest.ifcType);
    expect(element.renderNormals.length).toBe(element.renderPositions.length);
    expect(element.localPositions.length).toBe(element.renderPositions.length);
    expect(Math.max(...element.renderIndices)).toBeLessThan(element.renderPositions.length / 3);
    expect(element.trianglesBefore).toBe(
      meshes
        .filter((m) => m.expressId === largest.expressId)
        .reduce((n, m) => n + m.indices.length / 3, 0),
    );
    expect(element.renderPositions.every(Number.isFinite)).toBe(true);
  });

  test('meshes carry their placement, and simplified local positions land on the drawn ones', async () => {
    const e = await engine();
    e.installSource(house());
    const meshes = meshAll(e, e.prepass());
    const placed = meshes.filter((m) => m.localToWorld);
    expect(placed.length).toBeGreaterThan(meshes.length / 2);
    const target = placed.reduce((a, b) => (b.indices.length > a.indices.length ? b : a));
    const shift = { x: 3, y: -2, z: 7 };
    const pool: PoolMesh[] = meshes.map((m) => ({
      ...m,
      // As the page's coordinate handler leaves them: the shift taken off every position.
      positions: m.positions.map((v, i) => v - [shift.x, shift.y, shift.z][i % 3]!),
    }));
    const request = { expressId: target.expressId, localToWorld: target.localToWorld!, level: 5 };
    const { elements } = e.simplify(pool, [request], { unitScale: 0.5, originShift: shift });
    const element = elements[0]!;
    expect(element.localPositions.length).toBeGreaterThan(0);
    // Local (Z up, file units of 0.5 m) → metres, Y up, then through the matrix: the drawn point
    // plus the shift.
    const m = target.localToWorld!;
    const drawn = element.renderPositions;
    for (let v = 0; v < element.localPositions.length / 3; v++) {
      const [x, y, z] = [0, 1, 2].map((k) => 0.5 * element.localPositions[3 * v + k]!);
      const local = [x!, z!, -y!];
      for (let r = 0; r < 3; r++) {
        const page = m[r]! * local[0]! + m[4 + r]! * local[1]! + m[8 + r]! * local[2]! + m[12 + r]!;
        const expected =
          drawn[3 * v + r]! + element.renderOrigin[r]! + [shift.x, shift.y, shift.z][r]!;
        expect(Math.abs(page - expected)).toBeLessThan(1e-3);
      }
    }
  });

  test('the heap grows with the source and gives it back when it is dropped', async () => {
    const e = await engine();
    const empty = e.heapBytes();
    e.installSource(house());
    expect(e.heapBytes()).toBeGreaterThanOrEqual(empty + house().length);
    e.prepass();
    e.dropSource();
    expect(e.hasSource()).toBe(false);
    expect(e.heapBytes()).toBeLessThan(empty + house().length);
  });
});

describe.skipIf(!haveEngineModule)('failures of the engine module', () => {
  const bytes = new TextEncoder().encode(
    "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n#1=IFCWALL('a',$,$,$,$,$,$,$,$);\nENDSEC;\nEND-ISO-10303-21;\n",
  );
  test.each([
    [
      'a batch without a source',
      (e: EngineInstance) => e.meshBatch(new Uint32Array([1, 0, 0]), frame()),
      'no source installed',
    ],
    [
      'a scan past the source',
      (e: EngineInstance) => (e.installSource(bytes), e.scanShard(0, bytes.length + 1)),
      'outside the source',
    ],
    [
      'an index record past the source',
      (e: EngineInstance) => (
        e.installSource(bytes),
        e.setEntityIndex(column(1, bytes.length - 2, 10))
      ),
      'outside the source',
    ],
    [
      'index columns of different lengths',
      (e: EngineInstance) =>
        e.setEntityIndex({
          ids: new Uint32Array(2),
          starts: new Uint32Array(1),
          lengths: new Uint32Array(1),
        }),
      'differ in length',
    ],
    [
      'jobs that are not triples',
      (e: EngineInstance) => (e.installSource(bytes), e.meshBatch(new Uint32Array(4), frame())),
      'not whole jobs',
    ],
    ['GLB assembly of no meshes', (e: EngineInstance) => e.assembleGlb([]), 'NO_RENDER_GEOMETRY'],
  ])('%s fails with the engine text, and the instance goes on', async (_, call, text) => {
    const e = await engine();
    let caught: unknown;
    try {
      call(e);
    } catch (err) {
      caught = err;
    }
    expect(caught).toBeInstanceOf(EngineCallError);
    expect((caught as EngineCallError).trap).toBe(false);
    expect((caught as EngineCallError).message).toContain(text);
    e.installSource(bytes);
    expect(e.prepass().entityIndex.ids).toEqual(new Uint32Array([1]));
  });

  test.each(['unreachable', 'stack'] as const)(
    'a trap (%s) leaves the instance unusable and a new one works',
    async (kind) => {
      const first = await engine();
      first.installSource(bytes);
      let caught: unknown;
      try {
        provokeEngineTrap(first, kind);
      } catch (err) {
        caught = err;
      }
      expect(caught).toBeInstanceOf(EngineCallError);
      expect((caught as EngineCallError).trap).toBe(true);
      // Where it trapped: the engine's own reason, or else the innermost engine frame.
      expect((caught as EngineCallError).panic?.location).toMatch(
        kind === 'unreachable' ? /^deliberate fault$/ : /wasm-function\[\d+\]/,
      );
      expect(() => first.prepass()).toThrow(expect.objectContaining({ trap: true }));
      const second = await engine();
      second.installSource(bytes);
      expect(second.prepass().entityIndex.ids).toEqual(new Uint32Array([1]));
    },
  );

  test('a file whose length unit is refused has no jobs, says so and keeps the scale at 1', async () => {
    const refused = new TextEncoder().encode(
      "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" +
        "#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,$,#2);\n" +
        "#2=IFCUNITASSIGNMENT((#3));\n#3=IFCCONVERSIONBASEDUNIT(#9,.LENGTHUNIT.,'X',#4);\n" +
        '#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.0),#5);\n' +
        "#11=IFCWALL('w1',$,$,$,$,$,$,$,$);\nENDSEC;\nEND-ISO-10303-21;\n",
    );
    const e = await engine();
    e.installSource(refused);
    const prepass = e.prepass();
    expect(prepass.meta.unitRefused).toBe(true);
    expect(prepass.meta.unitScale).toBe(1);
    expect(prepass.jobs.length).toBe(0);
    expect(prepass.entityIndex.ids.length).toBe(5);
  });

  test('settings the engine lacks are logged as warnings and ignored', async () => {
    const logged: string[] = [];
    const e = await createEngineInstance(
      engineModule(),
      {
        ...DEFAULT_ENGINE_SETTINGS,
        mergeLayers: true,
        skipSmallCuts: true,
        tessellationQuality: 7,
      },
      { log: (line) => logged.push(line) },
    );
    open.push(e);
    expect(logged.filter((l) => /mergeLayers|skipSmallCuts/.test(l))).toHaveLength(2);
    expect(logged.some((l) => /tessellation quality 7/.test(l))).toBe(true);
    e.installSource(bytes);
    expect(e.prepass().entityIndex.ids).toEqual(new Uint32Array([1]));
  });
});

function frame(): PrepassResult['meta'] {
  return {
    unitScale: 1,
    unitRefused: false,
    planeAngleToRadians: 1,
    rtcOffset: [0, 0, 0],
    needsShift: false,
    schemaVersion: 'IFC4',
  };
}

function column(id: number, start: number, length: number) {
  return {
    ids: new Uint32Array([id]),
    starts: new Uint32Array([start]),
    lengths: new Uint32Array([length]),
  };
}
