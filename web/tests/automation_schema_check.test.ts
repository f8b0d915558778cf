// validate_schema on small STEP files: attribute counts, GlobalId form and repeats, the type
// filter, the time budget, and the models it cannot check.

import { describe, expect, test } from 'vitest';
import { IfcParser } from '../src/data/parser/ifc_parser';
import type { PageModel } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import {
  NO_SOURCE,
  NOT_CHECKED,
  fileRecords,
  validateSchemaTool,
  type FileReader,
} from '../src/panels/assistant/schema_check';
import { entity, enumeration } from '../src/data/schema/schema_tables';
import { stepFile } from './ids_fixture';
import { pageModel } from './page_model';

const RECORDS = [
  "#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'P',$,$,$,$,$,$);",
  "#10=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall A',$,$,$,$,$,$);",
  // The same GlobalId again, one too short, and one attribute short.
  "#11=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'Wall B',$,$,$,$,$,$);",
  "#12=IFCWALL('short',$,'Wall C',$,$,$,$,$,$);",
  "#13=IFCSLAB('1hOSvn6df7F8_7GcBWlRGQ',$,'Slab',$,$,$,$,$);",
];

async function model(records: string[], name = 'a.ifc'): Promise<PageModel> {
  const store = await new IfcParser().parseColumnar(new TextEncoder().encode(stepFile(records)), {
    disableWorkerScan: true,
  });
  const data = new EntityListStore('IFC4', []);
  Object.assign(data, { modelStore: () => store });
  return pageModel({ id: name, name, store: data, offset: 1000 });
}

describe('validate_schema', () => {
  test('groups the issues it finds by kind, class and attribute', async () => {
    const reply = (await validateSchemaTool({}, [await model(RECORDS)])) as any;
    expect(reply.notChecked).toBe(NOT_CHECKED);
    const m = reply.models[0];
    expect(m).toMatchObject({ model: 'a.ifc', schema: 'IFC4', checked: 5, issueCount: 3 });
    expect(m.truncated).toBeUndefined();
    const byKind = Object.fromEntries(m.issues.map((g: { kind: string }) => [g.kind, g]));
    expect(byKind['globalid-duplicate']).toMatchObject({
      entityType: 'IfcWall',
      sampleIds: [1011],
    });
    expect(byKind['globalid-format']).toMatchObject({ values: ['short'], sampleIds: [1012] });
    expect(byKind['attribute-count']).toMatchObject({ entityType: 'IfcSlab', attribute: '8 of 9' });
    expect(m.classesNotInSchema).toBeUndefined();
  });

  test('checks one class fully, and counts what the budget leaves out', async () => {
    const m = await model(RECORDS);
    const walls = (await validateSchemaTool({ type: 'IfcWall' }, [m])) as any;
    expect(walls.models[0]).toMatchObject({ checked: 3, issueCount: 2 });
    let clock = 0;
    const late = (await validateSchemaTool({}, [m], { now: () => (clock += 5000) })) as any;
    expect(late.models[0].checked).toBe(2);
    expect(late.models[0].truncated).toBe(
      'Time budget ran out after 2 of 5 entities; pass type to check one class fully.',
    );
    const edited = (await validateSchemaTool({}, [m], { edited: true })) as any;
    expect(edited.note).toBe(
      'Checked the file as loaded; pending edits in the viewer are not included.',
    );
  });

  test('refuses models without record text or with an unknown schema', async () => {
    // A native store with no file behind it (an IFC5 model opened natively, say).
    const native = pageModel({ id: 'n', name: 'n.ifc', sourcePath: '' });
    Object.assign(native.store, { modelStore: () => ({ schemaVersion: 'IFC4' }) });
    const five = pageModel({ id: 'f', name: 'f.ifcx' });
    Object.assign(five.store, { modelStore: () => ({ schemaVersion: 'IFC5' }) });
    const reply = (await validateSchemaTool({}, [native, five])) as any;
    expect(reply.models).toEqual([
      { model: 'n.ifc', error: NO_SOURCE },
      { model: 'f.ifcx', error: 'No EXPRESS registry for schema IFC5.' },
    ]);
  });

  // A file served through a reader, as the desktop serves a natively opened model's bytes.
  function fileReader(text: string, reads: number[] = []): FileReader {
    const bytes = new TextEncoder().encode(text);
    return {
      size: async () => bytes.byteLength,
      chunk: async (_path, offset, len) => {
        reads.push(len);
        return bytes.slice(offset, offset + len);
      },
    };
  }

  test('checks a natively opened model from its file, as it checks a parsed one', async () => {
    const native = pageModel({ id: 'n', name: 'n.ifc', sourcePath: '/m/n.ifc' });
    Object.assign(native.store, { modelStore: () => ({ schemaVersion: 'IFC4' }) });
    const reads: number[] = [];
    const reader = fileReader(stepFile(RECORDS), reads);
    const fromFile = (await validateSchemaTool({}, [native], { reader })) as any;
    const parsed = (await validateSchemaTool({}, [await model(RECORDS, 'n.ifc')])) as any;
    expect(reads.length).toBeGreaterThan(0);
    // Same issues, classes spelt alike; the ids differ only by the model's offset.
    const shape = (m: any) => ({
      ...m,
      issues: m.issues.map((g: any) => ({
        ...g,
        sampleIds: g.sampleIds.map((i: number) => i % 1000),
      })),
    });
    expect(shape(fromFile.models[0])).toEqual(shape(parsed.models[0]));
    expect(fromFile.models[0]).toMatchObject({ checked: 5, issueCount: 3 });
    const walls = (await validateSchemaTool({ type: 'IFCWALL' }, [native], { reader })) as any;
    expect(walls.models[0]).toMatchObject({ checked: 3, issueCount: 2 });
  });

  test.each([7, 40, 100, 1 << 20])(
    'reads every record once whatever the chunk size (%i bytes)',
    async (chunk) => {
      const reader = fileReader(stepFile(RECORDS));
      const seen: string[] = [];
      for await (const r of fileRecords('/m/x.ifc', reader, chunk))
        seen.push(`${r.id}:${r.type}:${r.read()?.attributes.length}`);
      expect(seen).toEqual([
        '1:IFCPROJECT:9',
        '10:IFCWALL:9',
        '11:IFCWALL:9',
        '12:IFCWALL:9',
        '13:IFCSLAB:8',
      ]);
    },
  );

  test('a file that cannot be read is reported on its model', async () => {
    const native = pageModel({ id: 'n', name: 'n.ifc', sourcePath: '/m/n.ifc' });
    Object.assign(native.store, { modelStore: () => ({ schemaVersion: 'IFC4' }) });
    const reader: FileReader = {
      size: async () => 100,
      chunk: async () => new Uint8Array(10),
    };
    const reply = (await validateSchemaTool({}, [native], { reader })) as any;
    expect(reply.models[0].model).toBe('n.ifc');
    expect(reply.models[0].error).toMatch(/^The model's file could not be read/);
  });

  test.each([
    ['a clean wall', "#20=IFCWALL('3cUkl32yn9qRSPvBJVyWw5',$,'W',$,$,$,$,$,.SHEAR.);", []],
    ['a derived value', "#20=IFCWALL('3cUkl32yn9qRSPvBJVyWw5',*,'W',$,$,$,$,$,$);", []],
    [
      'a required GlobalId left unset',
      "#20=IFCWALL($,$,'W',$,$,$,$,$,$);",
      [['missing-required', 'IfcWall', 'GlobalId', []]],
    ],
    [
      'a value outside its enumeration',
      "#20=IFCWALL('3cUkl32yn9qRSPvBJVyWw5',$,'W',$,$,$,$,$,.ROUND.);",
      [['bad-enum', 'IfcWall', 'PredefinedType', ['.ROUND.']]],
    ],
    [
      'a required enumeration unset and a bad one on a door',
      "#20=IFCDOOR('3cUkl32yn9qRSPvBJVyWw5',$,'D',$,$,$,$,$,$,$,.GATE.,.SLIDE.,$);",
      [['bad-enum', 'IfcDoor', 'OperationType', ['.SLIDE.']]],
    ],
  ])('required attributes and enumeration values: %s', async (_name, record, expected) => {
    const reply = (await validateSchemaTool({}, [await model([record])])) as any;
    const issues = reply.models[0].issues.map((g: any) => [
      g.kind,
      g.entityType,
      g.attribute,
      g.values,
    ]);
    expect(issues).toEqual(expected);
  });

  test('the schema tables know optional attributes and enumeration items', async () => {
    const root = await entity('IFC4', 'IfcRoot');
    expect(root.ok && root.value?.optional).toEqual(['OwnerHistory', 'Name', 'Description']);
    const wall = await entity('IFC4', 'IFCWALL');
    expect(wall.ok && wall.value?.enumerations).toEqual([['PredefinedType', 'IfcWallTypeEnum']]);
    const items = await enumeration('IFC4', 'ifcwalltypeenum');
    expect(items.ok && items.value).toEqual(expect.arrayContaining(['SHEAR', 'NOTDEFINED']));
    expect(await enumeration('IFC4', 'IfcNoSuchEnum')).toEqual({ ok: true, value: null });
  });
});
