// The IDS operations the automation tools call: they act on the panel's own store and editor, so
// what a tool validates, reads and changes is what the panel shows.

import { signal } from '@preact/signals';
import { describe, expect, test } from 'vitest';
import { parseIds } from '../src/data/ids/parse';
import type { SceneModel } from '../src/data/ids/run';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { IdsEditor } from '../src/panels/ids/editor';
import { IdsService } from '../src/panels/ids/service';
import { IdsStore } from '../src/panels/ids/store';
import { entity, idsXml, spec, stepFile, WALLS } from './ids_fixture';

const named = '<attribute><name><simpleValue>Name</simpleValue></name></attribute>';
const RULES = parseIds(
  idsXml(
    spec(entity('IFCWALL'), named, 'name="Walls are named" ifcVersion="IFC4"') +
      spec(entity('IFCDOOR'), named, 'name="Doors are named" ifcVersion="IFC4"') +
      spec(entity('IFCBEAM'), named, 'name="Beams are named" ifcVersion="IFC4"'),
    '<title>House rules</title>',
  ),
);

async function harness(withModel = true) {
  const bytes = new TextEncoder().encode(stepFile(WALLS));
  const store = await new IfcParser().parseColumnar(bytes, { disableWorkerScan: true });
  const models: SceneModel[] = withModel
    ? [{ id: 'm1', name: 'House', offset: 0, store, sourceBytes: bytes.length, edited: false }]
    : [];
  const ids = new IdsStore({
    models: () => models,
    sceneKey: () => 'k',
    editVersion: signal(0),
    publishVerdicts: () => undefined,
    publishColors: () => undefined,
    publishIsolation: () => undefined,
    save: async () => null,
  });
  const editor = new IdsEditor(() => new Date('2027-01-02T10:00:00Z'));
  return { service: new IdsService(ids, editor, () => models.length), ids, editor };
}

describe('the IDS operations for automation', () => {
  test('the editor document validated now gives the summary and per-specification results', async () => {
    const { service } = await harness();
    service.setEditorDocument(RULES);
    service.setEditorMode('edit');
    expect(service.editorMode()).toBe('edit');
    expect(service.document()).toBeNull();
    await service.validateEditorNow();
    expect(service.editorMode()).toBe('validate');
    expect(service.document()?.specifications.map((s) => s.name)).toEqual([
      'Walls are named',
      'Doors are named',
      'Beams are named',
    ]);
    expect(service.error()).toBeNull();
    expect(service.summary()).toEqual({
      totalSpecs: 3,
      passedSpecs: 2,
      totalEntities: 3,
      passedEntities: 2,
      failedEntities: 1,
      passRate: 67,
    });
    expect(service.specificationResults()).toEqual([
      {
        id: RULES.specifications[2]!.id,
        name: 'Beams are named',
        status: 'pass',
        applicable: 0,
        passed: 0,
        failed: 0,
        cardinality: 'Cardinality satisfied',
      },
      {
        id: RULES.specifications[1]!.id,
        name: 'Doors are named',
        status: 'fail',
        applicable: 1,
        passed: 0,
        failed: 1,
        cardinality: 'Cardinality satisfied',
      },
      {
        id: RULES.specifications[0]!.id,
        name: 'Walls are named',
        status: 'pass',
        applicable: 2,
        passed: 2,
        failed: 0,
        cardinality: 'Cardinality satisfied',
      },
    ]);
  });

  test('the editor keeps its own copy of a document set from outside', async () => {
    const { service } = await harness();
    const doc = structuredClone(RULES);
    service.setEditorDocument(doc);
    doc.specifications.pop();
    expect(service.editorDocument().specifications).toHaveLength(3);
  });

  test('without a model, validating now loads the document and runs nothing', async () => {
    const { service } = await harness(false);
    service.setEditorDocument(RULES);
    await service.validateEditorNow();
    expect([service.document()?.info.title, service.summary(), service.error()]).toEqual([
      'House rules',
      null,
      null,
    ]);
    await service.runValidation();
    expect(service.error()).toBe('No IFC model loaded');
    expect(service.specificationResults()).toEqual([]);
  });

  test('a run without a loaded document reports why', async () => {
    const { service } = await harness();
    await service.runValidation();
    expect([service.summary(), service.error()]).toEqual([null, 'No IDS document loaded']);
  });

  test('a file that does not parse is the error, and the previous report stays', async () => {
    const { service, ids } = await harness();
    service.setEditorDocument(RULES);
    await service.validateEditorNow();
    const before = service.summary();
    expect(await ids.loadFile('noise.ids', '\u0001\u0002 not xml')).toBe(false);
    expect(service.error()).toMatch(/^(Failed to parse IDS XML|Invalid XML format)/);
    expect(service.summary()).toEqual(before);
  });
});
