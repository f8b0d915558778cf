// The IDS editor: duplicates, versions, facets and "Validate now".

import { signal } from '@preact/signals';
import { describe, expect, test } from 'vitest';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { parseIds } from '../src/data/ids/parse';
import { IdsEditor } from '../src/panels/ids/editor';
import { IdsStore } from '../src/panels/ids/store';
import { stepFile, WALLS } from './ids_fixture';

const at = new Date('2027-01-02T10:00:00Z');

describe('the IDS editor', () => {
  test('a duplicate lands after its source with "-copy-" and " (copy)"', () => {
    const e = new IdsEditor(() => at);
    e.addSpecification();
    e.duplicateSpecification(0);
    const specs = e.doc.value.specifications;
    expect(specs.map((s) => s.name)).toEqual([
      'Specification 1',
      'Specification 1 (copy)',
      'Specification 2',
    ]);
    expect(specs[1]!.id).toBe(`spec-0-copy-${at.getTime().toString(36)}`);
    // A deep copy: editing it leaves the source alone.
    specs[1]!.applicability.facets.pop();
    expect(specs[0]!.applicability.facets).toHaveLength(1);
  });

  test('the last IFC version cannot be removed', () => {
    const e = new IdsEditor(() => at);
    e.toggleVersion(0, 'IFC2X3');
    expect(e.doc.value.specifications[0]!.ifcVersions).toEqual(['IFC2X3', 'IFC4']);
    e.toggleVersion(0, 'IFC4');
    e.toggleVersion(0, 'IFC2X3');
    expect(e.doc.value.specifications[0]!.ifcVersions).toEqual(['IFC2X3']);
  });

  test('facets and requirements come and go, and the written XML reads back', () => {
    const e = new IdsEditor(() => at);
    e.addApplicability(0, 'partOf');
    e.addRequirement(0, 'attribute', 'optional');
    e.removeRequirement(0, 0);
    e.useClass(0, 'IfcDoor');
    const s = e.doc.value.specifications[0]!;
    expect(s.applicability.facets.map((f) => f.type)).toEqual(['entity', 'partOf']);
    expect(s.requirements.map((r) => [r.id, r.facet.type, r.optionality])).toEqual([
      ['req-0', 'attribute', 'optional'],
    ]);
    const again = parseIds(e.xml()).specifications[0]!;
    expect(again.applicability.facets[0]).toEqual({
      type: 'entity',
      name: { kind: 'simple', value: 'IFCDOOR' },
    });
    expect(e.fileName()).toBe('New_IDS.ids');
  });

  test('"Validate now" writes, loads, switches to validate mode and runs', async () => {
    const bytes = new TextEncoder().encode(stepFile(WALLS));
    const model = await new IfcParser().parseColumnar(bytes, { disableWorkerScan: true });
    const store = new IdsStore({
      models: () => [
        { id: 'm', name: 'M', offset: 0, store: model, sourceBytes: bytes.length, edited: false },
      ],
      sceneKey: () => 'k',
      editVersion: signal(0),
      publishVerdicts: () => {},
      publishColors: () => {},
      publishIsolation: () => {},
      save: async () => null,
    });
    const e = new IdsEditor(() => at);
    e.mode.value = 'edit';
    e.addRequirement(0, 'attribute');
    await e.validateNow(store, 1);
    expect(e.mode.value).toBe('validate');
    expect(store.fileName.value).toBe('New_IDS.ids');
    expect(store.document.value?.info.title).toBe('New IDS');
    expect(store.report.value?.specs.map((s) => [s.name, s.status, s.total])).toEqual([
      ['Specification 1', 'fail', 2],
    ]);
  });
});
