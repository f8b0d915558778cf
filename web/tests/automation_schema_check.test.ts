// validate_schema on small STEP files: attribute counts, GlobalId form and repeats, the type
// filter, the time budget, and the models it cannot check.

import { describe, expect, test } from 'vitest';
import { IfcParser } from '../src/data/parser/ifc_parser';
import type { PageModel } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { NO_SOURCE, NOT_CHECKED, validateSchemaTool } from '../src/panels/assistant/schema_check';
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
    const native = pageModel({ id: 'n', name: 'n.ifc' });
    Object.assign(native.store, { modelStore: () => ({ schemaVersion: 'IFC4' }) });
    const five = pageModel({ id: 'f', name: 'f.ifcx' });
    Object.assign(five.store, { modelStore: () => ({ schemaVersion: 'IFC5' }) });
    const reply = (await validateSchemaTool({}, [native, five])) as any;
    expect(reply.models).toEqual([
      { model: 'n.ifc', error: NO_SOURCE },
      { model: 'f.ifcx', error: 'No EXPRESS registry for schema IFC5.' },
    ]);
  });
});
