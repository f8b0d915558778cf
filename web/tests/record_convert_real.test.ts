// Real models converted: an IFC4X3 road to IFC4 (the facility types become their IFC4
// counterparts) and an IFC4 house to IFC2X3. Each output re-scans without a malformed record,
// and an independent reader (npm web-ifc) opens it with every element that had geometry; our
// engine meshes the same elements with the same boxes when QUOVIX_TESSIK_BENCH names its bench
// program. Runs when the samples exist.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { convertStepFile } from '../src/data/export/record_convert';
import { createRecordScanner } from '../src/data/parser/record_scan';

const samples = resolve(process.env.QUOVIX_IFC_SAMPLES ?? join(__dirname, '../../../shared/ifc'));
const road = join(samples, 'real-models', 'KIT-Simple-Road-Test-Web-IFC4x3_RC2.ifc');
const house = join(samples, 'real-models', 'IfcOpenHouse_IFC4.ifc');

function typeCounts(bytes: Uint8Array): { counts: Map<string, number>; malformed: number } {
  const scanner = createRecordScanner(bytes);
  const counts = new Map<string, number>();
  while (scanner.next()) counts.set(scanner.type, (counts.get(scanner.type) ?? 0) + 1);
  return { counts, malformed: scanner.malformed };
}

async function elementsWithGeometry(
  bytes: Uint8Array,
): Promise<{ schema: string; meshed: number }> {
  const WebIFC = await import('web-ifc');
  const api = new WebIFC.IfcAPI();
  await api.Init(undefined, true);
  const model = api.OpenModel(bytes);
  const ids = new Set<number>();
  api.StreamAllMeshes(model, (mesh) => {
    ids.add(mesh.expressID);
  });
  const schema = api.GetModelSchema(model);
  api.CloseModel(model);
  return { schema, meshed: ids.size };
}

const bench = process.env.QUOVIX_TESSIK_BENCH ?? '';

interface Meshed {
  type: string;
  bbox: number[][];
  triangles: number;
}

// The engine's meshing of a file: element GlobalId -> class, box (metres) and triangle count.
function engineElements(text: string): Record<string, Meshed> {
  const dir = mkdtempSync(join(tmpdir(), 'convert-engine-'));
  try {
    const file = join(dir, 'model.ifc');
    const out = join(dir, 'elements.json');
    writeFileSync(file, text, 'latin1');
    const run = spawnSync(bench, ['mesh', file, '--threads', '1', '--elements-json', out], {
      encoding: 'utf8',
    });
    expect(run.status, run.stderr).toBe(0);
    return (JSON.parse(readFileSync(out, 'utf8')) as { elements: Record<string, Meshed> }).elements;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function expectSameMeshes(source: string, converted: string, tolerance: number): void {
  const before = engineElements(source);
  const after = engineElements(converted);
  expect(Object.keys(after).sort()).toEqual(Object.keys(before).sort());
  for (const [id, element] of Object.entries(before)) {
    const other = after[id]!;
    expect(other.triangles, id).toBe(element.triangles);
    other.bbox
      .flat()
      .forEach((v, i) =>
        expect(Math.abs(v - element.bbox.flat()[i]!), id).toBeLessThanOrEqual(tolerance),
      );
  }
}

describe.runIf(existsSync(road))('IFC4X3 road to IFC4', () => {
  const source = existsSync(road) ? readFileSync(road, 'latin1') : '';

  test('facility types map to IFC4 and nothing is malformed or dropped', () => {
    const before = typeCounts(new TextEncoder().encode(source));
    const result = convertStepFile(source, 'IFC4');
    const after = typeCounts(new TextEncoder().encode(result.text));
    expect(after.malformed).toBe(0);
    expect(result.dropped).toEqual([]);
    expect(result.text).toMatch(/FILE_SCHEMA\s*\(\s*\(\s*'IFC4'\s*\)\s*\)/);
    const get = (c: Map<string, number>, t: string) => c.get(t) ?? 0;
    expect([
      get(before.counts, 'IFCPAVEMENT'),
      get(before.counts, 'IFCKERB'),
      get(before.counts, 'IFCFACILITYPART'),
    ]).toEqual([39, 27, 51]);
    for (const gone of ['IFCPAVEMENT', 'IFCKERB', 'IFCFACILITYPART', 'IFCROAD'])
      expect(get(after.counts, gone)).toBe(0);
    expect(get(after.counts, 'IFCSLAB')).toBe(get(before.counts, 'IFCSLAB') + 39);
    expect(get(after.counts, 'IFCBUILDINGELEMENTPROXY')).toBe(
      get(before.counts, 'IFCBUILDINGELEMENTPROXY') + 27,
    );
    expect(get(after.counts, 'IFCBUILDINGSTOREY')).toBe(
      get(before.counts, 'IFCBUILDINGSTOREY') + 51,
    );
    expect(get(after.counts, 'IFCBUILDING')).toBe(get(before.counts, 'IFCBUILDING') + 1);
    // Every other record is carried over.
    let total = 0;
    for (const n of before.counts.values()) total += n;
    let written = 0;
    for (const n of after.counts.values()) written += n;
    expect(written).toBe(total);
  });

  test('web-ifc reads the IFC4 file with the 66 elements that have geometry', async () => {
    const original = await elementsWithGeometry(new TextEncoder().encode(source));
    const converted = await elementsWithGeometry(
      new TextEncoder().encode(convertStepFile(source, 'IFC4').text),
    );
    expect(converted.schema).toBe('IFC4');
    expect(converted.meshed).toBe(66);
    expect(converted.meshed).toBe(original.meshed);
  }, 60_000);

  test.runIf(bench !== '' && existsSync(bench))(
    'our engine meshes the same elements, boxes within 1 mm',
    () => {
      // The road's length unit is the millimetre.
      expectSameMeshes(source, convertStepFile(source, 'IFC4').text, 1);
    },
  );
});

describe.runIf(existsSync(house))('IFC4 house to IFC2X3', () => {
  const source = existsSync(house) ? readFileSync(house, 'latin1') : '';

  test('every record is written, attribute lists cut to IFC2X3, nothing malformed', () => {
    const before = typeCounts(new TextEncoder().encode(source));
    const result = convertStepFile(source, 'IFC2X3');
    const after = typeCounts(new TextEncoder().encode(result.text));
    expect(after.malformed).toBe(0);
    expect(result.dropped).toEqual([]);
    expect(after.counts).toEqual(before.counts);
    expect(result.text).toMatch(/FILE_SCHEMA\s*\(\s*\(\s*'IFC2X3'\s*\)\s*\)/);
    // The IFC4 PredefinedType of the walls has no IFC2X3 slot.
    expect(result.text).toContain(
      "#268=IFCWALLSTANDARDCASE('3hw7qrktPAl8j6w3qKhwKm',#5,'East wall',$,$,#267,#262,$);",
    );
  });

  test('web-ifc reads the IFC2X3 file with the same elements that have geometry', async () => {
    const original = await elementsWithGeometry(new TextEncoder().encode(source));
    const converted = await elementsWithGeometry(
      new TextEncoder().encode(convertStepFile(source, 'IFC2X3').text),
    );
    expect(converted.schema).toBe('IFC2X3');
    expect(converted.meshed).toBe(original.meshed);
    expect(converted.meshed).toBeGreaterThan(0);
  }, 60_000);

  test.runIf(bench !== '' && existsSync(bench))(
    'our engine meshes the same elements, boxes within 1 mm',
    () => {
      // The house's length unit is the metre.
      expectSameMeshes(source, convertStepFile(source, 'IFC2X3').text, 0.001);
    },
  );
});
