// Baking an assembly of a real model and exporting the result: the element keeps its id with the
// new class and one body, its parts leave the file, and an independent reader opens it. Skips
// without the shared sample models.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { StepExporter, type AttributeNames } from '../src/data/export/step_exporter';
import { buildColumnarStore } from '../src/data/parser/columnar';
import { scanIfcEntities } from '../src/data/parser/ifc_parser';
import { attributeLookupFrom } from '../src/data/schema_attributes';
import { EntityListStore } from '../src/data/sync/store';
import { REAL_MODELS } from './house_fixture';
import { openWithOracle } from './ifc_oracle';
import { pageModel } from './page_model';

const SAMPLES = resolve(__dirname, '../../../shared/ifc/samples-ifc4x3');
const MINI = `${REAL_MODELS}/ISSUE_021_Mini Project.ifc`;
const REINFORCING = `${SAMPLES}/reinforcing-assembly.ifc`;

let names: AttributeNames;
beforeAll(async () => {
  const lookup = await attributeLookupFrom(await import('../src/data/schema/schema_tables'));
  names = (type, schema) => lookup(type, schema);
});
const cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
});

async function open(path: string) {
  const bytes = new Uint8Array(readFileSync(path));
  const scan = await scanIfcEntities(bytes, { disableWorkerScan: true });
  const store = await buildColumnarStore(bytes, scan);
  const data = new EntityListStore(store.schemaVersion, []);
  Object.assign(data, { modelStore: () => store });
  const model = pageModel({ id: 'm1', offset: 0, maxExpressId: 10_000_000, store: data });
  const edits = new PageEditStore({
    models: () => [model],
    notify: (t) => {
      throw new Error(t);
    },
  });
  cleanups.push(() => edits.dispose());
  return { text: new TextDecoder().decode(bytes), store, edits };
}

// A tetrahedron, two of its corners within 0.1 mm of each other before welding does not apply:
// the store writes what it is given.
const POINTS: [number, number, number][] = [
  [0, 0, 0],
  [1, 0, 0],
  [0, 1, 0],
  [0, 0, 1],
];
const TRIANGLES = [0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3];

describe.skipIf(!existsSync(MINI) || !existsSync(REINFORCING))('baking a real assembly', () => {
  test.each([
    ['IFC2X3 faces', MINI, null, 'IFCFACE', 4],
    ['IFC4X3 face set', REINFORCING, 239, 'IFCTRIANGULATEDFACESET', 1],
  ])('%s: the export opens with the new class and no parts', async (_, path, wanted, item, n) => {
    const { text, store, edits } = await open(path);
    const id =
      wanted ??
      store
        .getEntitiesByType('IFCELEMENTASSEMBLY')
        .find(
          (a) =>
            edits.assemblyParts(a).length > 0 &&
            edits.assemblyParts(a).every((p) => edits.assemblyParts(p).length === 0),
        )!;
    const parts = edits.assemblyParts(id);
    expect(parts.length).toBeGreaterThan(0);
    const before = (await openWithOracle(new TextEncoder().encode(text))).ofType(item).length;
    expect(edits.bakeAssembly(id, 'IfcColumn', POINTS, TRIANGLES)).toBe(true);

    const overlay = edits.viewOf('m1')!;
    const exporter = new StepExporter({
      text,
      overlay,
      deleted: [...overlay.getTombstones()],
      attributeNames: names,
    });
    const bytes = exporter.export({ timeStamp: '2025-01-01T00:00:00' }).content;
    const oracle = await openWithOracle(bytes);
    expect(oracle.ofType('IFCCOLUMN')).toContain(id);
    expect(oracle.ofType('IFCELEMENTASSEMBLY')).not.toContain(id);
    for (const p of parts)
      (expect(oracle.lines).toBeGreaterThan(0), expect(has(oracle, p)).toBe(false));
    expect(oracle.ofType(item).length - before).toBe(n);
    expect(oracle.meshed.has(id)).toBe(true);
  });
});

function has(oracle: Awaited<ReturnType<typeof openWithOracle>>, id: number): boolean {
  return [
    'IFCPLATE',
    'IFCREINFORCINGBAR',
    'IFCBEAM',
    'IFCMEMBER',
    'IFCCOLUMN',
    'IFCBUILDINGELEMENTPROXY',
    'IFCDISCRETEACCESSORY',
    'IFCMECHANICALFASTENER',
    'IFCELEMENTASSEMBLY',
  ].some((t) => oracle.ofType(t).includes(id));
}
