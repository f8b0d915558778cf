// The simplification session on real models with the built engine module: levels per press, the
// simplified copy reopened by an independent reader and meshed again by our own engine. Skips
// when the WebAssembly build or the sample models are absent.

import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { env } from 'node:process';
import { afterEach, describe, expect, test } from 'vitest';
import { DEFAULT_ENGINE_SETTINGS, type EngineInstance } from '../src/workers/engine_abi';
import { createEngineInstance } from '../src/workers/engine_instance';
import type { MeshData } from '../src/viewer/types';
import {
  DemeshSession,
  NOT_INITIALIZED_TEXT,
  NOTHING_SIMPLIFIED_TEXT,
  sourceUnitScale,
  type DemeshProcessor,
} from '../src/viewer/simplify/demesh_session';
import { readStepDocument } from '../src/data/export/step_records';
import { engineModule, haveEngineModule } from './workers_engine_fixtures';
import { openWithOracle } from './ifc_oracle';

const SHARED = env['QUOVIX_SHARED_DIR'] ?? resolve(__dirname, '../../../shared');
const HOUSE = resolve(SHARED, 'ifc/real-models/IfcOpenHouse_IFC4.ifc');
const MINI = resolve(SHARED, 'ifc/real-models/ISSUE_021_Mini Project.ifc');
const skip = !haveEngineModule || !existsSync(HOUSE);

const engines: EngineInstance[] = [];
afterEach(() => {
  for (const e of engines.splice(0)) e.dispose();
});

async function engine(): Promise<EngineInstance> {
  const e = await createEngineInstance(engineModule(), DEFAULT_ENGINE_SETTINGS, { log: () => {} });
  engines.push(e);
  return e;
}

/** Every mesh of the bytes, Y up in absolute metres (the frame offset added back). */
async function meshesOf(bytes: Uint8Array): Promise<MeshData[]> {
  const e = await engine();
  e.installSource(bytes);
  const prepass = e.prepass();
  const out: MeshData[] = [];
  for (let i = 0; i < prepass.jobs.length; i += 3 * 64)
    out.push(...e.meshBatch(prepass.jobs.subarray(i, i + 3 * 64), prepass.meta).meshes);
  const [x, y, z] = prepass.meta.rtcOffset;
  const shift = [x, z, -y];
  for (const m of out) {
    const o = m.origin ?? [0, 0, 0];
    m.origin = [o[0] + shift[0]!, o[1] + shift[1]!, o[2] + shift[2]!];
  }
  return out;
}

/** A processor over one engine instance, meshing in the test's thread as the page's pool would. */
async function processor(): Promise<DemeshProcessor & { runs: number }> {
  const e = await engine();
  const p = {
    runs: 0,
    async *processAdaptive(bytes: Uint8Array, options: { sizeThreshold?: number }) {
      expect(options.sizeThreshold).toBe(0);
      p.runs++;
      e.installSource(bytes);
      const prepass = e.prepass();
      for (let i = 0; i < prepass.jobs.length; i += 3 * 32) {
        const meshes = e.meshBatch(prepass.jobs.subarray(i, i + 3 * 32), prepass.meta).meshes;
        yield { type: 'batch' as const, meshes, totalSoFar: meshes.length };
      }
    },
    simplifyMeshes: async (...args: Parameters<EngineInstance['simplify']>) => e.simplify(...args),
  };
  return p;
}

type Box = { min: number[]; max: number[] };
function boxes(meshes: readonly MeshData[]): Map<number, Box> {
  const out = new Map<number, Box>();
  for (const m of meshes) {
    if ((m.geometryClass ?? 0) !== 0 || m.kind === 1) continue;
    let b = out.get(m.expressId);
    if (!b)
      out.set(
        m.expressId,
        (b = { min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] }),
      );
    const o = m.origin ?? [0, 0, 0];
    for (let v = 0; v < m.positions.length / 3; v++)
      for (let k = 0; k < 3; k++) {
        const c = m.positions[3 * v + k]! + o[k]!;
        b.min[k] = Math.min(b.min[k]!, c);
        b.max[k] = Math.max(b.max[k]!, c);
      }
  }
  return out;
}
const boxGap = (a: Box, b: Box) =>
  Math.max(
    ...[0, 1, 2].flatMap((k) => [Math.abs(a.min[k]! - b.min[k]!), Math.abs(a.max[k]! - b.max[k]!)]),
  );

describe.skipIf(skip)('simplification session', () => {
  test('each press goes one level deeper until the box, and the model is meshed once', async () => {
    const p = await processor();
    const session = new DemeshSession(readFileSync(HOUSE), { geometryProcessor: p });
    const [heaviest] = await session.heaviest(1);
    const id = heaviest!.expressId;
    const levels: number[] = [];
    let before = Infinity;
    for (let press = 0; press < 6; press++) {
      const run = await session.simplify([id]);
      expect(run.elements.map((e) => e.expressId)).toEqual([id]);
      levels.push(session.levelOf(id));
      const after = run.elements[0]!.trisAfter;
      expect(after).toBeLessThanOrEqual(before);
      before = after;
      expect(run.renderMeshes[0]!.indices.length / 3).toBe(after);
    }
    expect(levels).toEqual([1, 2, 3, 4, 5, 5]);
    // A box has twelve triangles at most.
    expect(before).toBeLessThanOrEqual(12);
    expect(p.runs).toBe(1);
    // An explicit level wins over the next one; a reset forgets.
    await session.simplify([id], 2);
    expect(session.levelOf(id)).toBe(2);
    session.reset([id]);
    expect(session.levelOf(id)).toBe(0);
    expect(session.simplifiedIds()).toEqual([]);
    expect(session.originalMeshesFor([id]).length).toBeGreaterThan(0);
  });

  test('the simplified copy opens elsewhere with the same elements and untouched ones unmoved', async () => {
    const source = readFileSync(HOUSE);
    const session = new DemeshSession(source, { geometryProcessor: await processor() });
    const ids = (await session.heaviest(3)).map((h) => h.expressId);
    const run = await session.simplify(ids, 5);
    expect(run.skipped).toEqual([]);
    const result = await session.exportIfc();
    expect(result.upconverted).toBe(false);
    expect(result.report.replaced.sort()).toEqual([...ids].sort());
    expect(result.report.skipped).toEqual([]);
    expect(result.bytesBefore).toBe(source.byteLength);
    expect(result.bytesAfter).toBe(result.bytes.byteLength);
    const doc = readStepDocument(new TextDecoder().decode(result.bytes));
    expect(doc.records.filter((r) => r.type === 'IFCTRIANGULATEDFACESET')).toHaveLength(3);
    // The two walls' unfilled openings went with their old bodies.
    expect(result.report.strippedOpeningCount).toBeGreaterThan(0);
    const kept = new Set(doc.records.map((r) => r.id));

    const [was, now] = [await openWithOracle(source), await openWithOracle(result.bytes)];
    expect([...now.meshed].sort()).toEqual([...was.meshed].sort());

    const [original, again] = [boxes(await meshesOf(source)), boxes(await meshesOf(result.bytes))];
    for (const id of original.keys()) if (!kept.has(id)) original.delete(id);
    expect(original.size).toBeGreaterThan(20);
    expect([...again.keys()].sort()).toEqual([...original.keys()].sort());
    for (const [id, box] of original) {
      const gap = boxGap(box, again.get(id)!);
      // Untouched elements stay within a millimetre. A boxed one covers what it replaced and,
      // the house being square to its axes, has the same world box: a body written in the wrong
      // frame (or unit) would land elsewhere.
      if (!ids.includes(id)) expect(gap, `element #${id}`).toBeLessThan(1e-3);
      else {
        const b = again.get(id)!;
        for (let k = 0; k < 3; k++) {
          expect(b.min[k]!).toBeLessThanOrEqual(box.min[k]! + 1e-3);
          expect(b.max[k]!).toBeGreaterThanOrEqual(box.max[k]! - 1e-3);
        }
        expect(gap, `simplified #${id}`).toBeLessThan(1e-3);
      }
    }
  });

  test.skipIf(!existsSync(MINI))(
    'an IFC2X3 model is written as IFC4',
    async () => {
      const source = readFileSync(MINI);
      const session = new DemeshSession(source, { geometryProcessor: await processor() });
      const ids = (await session.heaviest(2)).map((h) => h.expressId);
      await session.simplify(ids);
      const result = await session.exportIfc();
      expect(result.upconverted).toBe(true);
      expect(result.report.replaced.sort()).toEqual([...ids].sort());
      const text = new TextDecoder().decode(result.bytes.subarray(0, 4096));
      expect(text).toMatch(/FILE_SCHEMA\(\('IFC4'\)\)/);
      const [was, now] = [await openWithOracle(source), await openWithOracle(result.bytes)];
      expect(now.meshed.size).toBe(was.meshed.size);
    },
    60_000,
  );

  test('failures name the session call', async () => {
    const bare = new DemeshSession(readFileSync(HOUSE));
    await expect(bare.simplify([1])).rejects.toThrow(NOT_INITIALIZED_TEXT);
    const session = new DemeshSession(readFileSync(HOUSE), {
      geometryProcessor: await processor(),
    });
    await expect(session.exportIfc()).rejects.toThrow(NOTHING_SIMPLIFIED_TEXT);
    const run = await session.simplify([4_000_000]);
    expect(run.skipped).toEqual([{ expressId: 4_000_000, reason: 'no-records' }]);
    session.destroy();
    await expect(session.simplify([1])).rejects.toThrow(NOT_INITIALIZED_TEXT);
  });

  test('the unit scale comes from a bare scan of the source', async () => {
    const metres = new TextEncoder().encode(
      readFileSync(HOUSE, 'latin1').replace(
        'IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.)',
        'IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.)',
      ),
    );
    expect(await sourceUnitScale(readFileSync(HOUSE))).toBeCloseTo(0.001, 12);
    expect(await sourceUnitScale(metres)).toBe(1);
  });
});
