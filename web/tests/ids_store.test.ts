// The IDS panel's store: refusals, loading, publishing verdicts, colours and isolation, stale
// reports, scene changes mid-run, and the exports through the saver.

import { signal } from '@preact/signals';
import { describe, expect, test } from 'vitest';
import { readBcfArchive } from '../src/data/bcf';
import type { VerdictDocument } from '../src/data/ids/report';
import { SCENE_CHANGED, type SceneModel } from '../src/data/ids/run';
import { IfcParser } from '../src/data/parser/ifc_parser';
import type { ColorMap } from '../src/data/sync/colors';
import { FAIL_COLOR, IdsStore, PASS_COLOR, type IdsStoreDeps } from '../src/panels/ids/store';
import { entity, idsXml, spec, stepFile, WALLS } from './ids_fixture';

const named = '<attribute><name><simpleValue>Name</simpleValue></name></attribute>';
const IDS = idsXml(
  spec(entity('IFCWALL'), named, 'name="Walls are named" ifcVersion="IFC4"') +
    spec(entity('IFCDOOR'), named, 'name="Doors are named" ifcVersion="IFC4"'),
  '<title>House rules</title><author>checker@example.com</author>',
);
const DOOR_GUID = '0Tif_$wI1FwAwq$OJt24I8';
const RECORDS = WALLS.map((r) => r.replace("'door-a'", `'${DOOR_GUID}'`));

async function sceneModel(id = 'm1', offset = 0): Promise<SceneModel> {
  const bytes = new TextEncoder().encode(stepFile(RECORDS));
  const store = await new IfcParser().parseColumnar(bytes, { disableWorkerScan: true });
  return { id, name: `Model ${id}`, offset, store, sourceBytes: bytes.length, edited: false };
}

function harness(models: SceneModel[], save?: IdsStoreDeps['save']) {
  const published = {
    verdicts: [] as (VerdictDocument | null)[],
    colors: new Map() as ColorMap,
    isolation: null as number[] | null,
    saved: [] as { bytes: Uint8Array; name: string; mime: string }[],
  };
  let scene = 'one';
  const editVersion = signal(0);
  const deps: IdsStoreDeps = {
    models: () => models,
    sceneKey: () => scene,
    editVersion,
    publishVerdicts: (d) => published.verdicts.push(d),
    publishColors: (c) => {
      published.colors = c;
    },
    publishIsolation: (ids) => {
      published.isolation = ids;
    },
    save:
      save ??
      (async (bytes, name, mime) => {
        published.saved.push({ bytes, name, mime });
        return `/downloads/${name}`;
      }),
    now: () => new Date(2027, 0, 2, 12, 0, 0),
  };
  return {
    store: new IdsStore(deps),
    published,
    editVersion,
    changeScene: (s: string) => (scene = s),
  };
}

describe('the IDS store', () => {
  test('refuses without a document or without models', async () => {
    const none = harness([]);
    await none.store.validate();
    expect(none.store.runError.value).toBe('No IDS document loaded');
    await none.store.loadFile('rules.ids', IDS);
    await none.store.validate();
    expect(none.store.runError.value).toBe('No IFC model loaded');
  });

  test('a run publishes verdicts, colours and isolation, following filter and switches', async () => {
    const { store, published } = harness([await sceneModel()]);
    expect(await store.loadFile('rules.ids', IDS)).toBe(true);
    expect(store.audit.value?.status).toBe('valid');
    await store.validate();
    expect(store.runError.value).toBeNull();
    const report = store.report.value!;
    expect(report.summary).toMatchObject({
      totalEntities: 3,
      passedEntities: 2,
      failedEntities: 1,
      passRate: 67,
    });
    expect(published.verdicts.at(-1)!.specs.map((s) => [s.name, s.passed, s.failed])).toEqual([
      ['Doors are named', [], [13]],
      ['Walls are named', [10, 11], []],
    ]);
    expect([...published.colors]).toEqual([
      [10, PASS_COLOR],
      [11, PASS_COLOR],
      [13, FAIL_COLOR],
    ]);
    expect(published.isolation).toEqual([10, 11, 13]);
    expect([store.verdict(13), store.verdict(10, 'spec-0'), store.verdict(12)]).toEqual([
      'failed',
      'passed',
      'notChecked',
    ]);

    store.setFilter('failed');
    expect([[...published.colors.keys()], published.isolation]).toEqual([[13], [13]]);
    store.toggleShowAll();
    expect(published.isolation).toBeNull();
    store.toggleColorize();
    expect(published.colors.size).toBe(0);
  });

  test('a file that does not parse shows why and keeps the previous report', async () => {
    const { store } = harness([await sceneModel()]);
    await store.loadFile('rules.ids', IDS);
    await store.validate();
    const before = store.report.value;
    expect(await store.loadFile('noise.ids', new Uint8Array([0xff, 0x00, 0x13, 0x37]))).toBe(false);
    expect(store.loadError.value).toMatch(/^Failed to parse IDS XML/);
    expect(store.report.value).toBe(before);
    expect(store.fileName.value).toBe('rules.ids');
  });

  test('audit errors block the run', async () => {
    const { store } = harness([await sceneModel()]);
    await store.loadFile('bad.ids', idsXml(spec(entity('IfcWall'), named)));
    expect(store.auditBlocks.value).toBe(true);
    await store.validate();
    expect(store.report.value).toBeNull();
    expect(store.runError.value).not.toBeNull();
  });

  test('a model added mid-run publishes nothing and asks for a new run', async () => {
    const h = harness([await sceneModel()]);
    await h.store.loadFile('rules.ids', IDS);
    const run = h.store.validate();
    h.changeScene('two');
    await run;
    expect(h.store.runError.value).toBe(SCENE_CHANGED);
    expect(h.store.report.value).toBeNull();
    expect(h.published.verdicts).toEqual([]);
  });

  test('an edit after the run makes the report stale', async () => {
    const h = harness([await sceneModel()]);
    await h.store.loadFile('rules.ids', IDS);
    await h.store.validate();
    expect(h.store.reportStale.value).toBe(false);
    h.editVersion.value++;
    expect(h.store.reportStale.value).toBe(true);
  });

  test('across two models "fail" wins', async () => {
    const { store } = harness([await sceneModel('a', 0), await sceneModel('b', 2000)]);
    await store.loadFile('rules.ids', IDS);
    await store.validate();
    expect(store.report.value!.specs.map((s) => [s.name, s.status, s.total])).toEqual([
      ['Doors are named', 'fail', 2],
      ['Walls are named', 'pass', 4],
    ]);
  });

  test('exports go through the saver under dated names', async () => {
    const { store, published } = harness([await sceneModel()]);
    await store.loadFile('rules.ids', IDS);
    await store.validate();
    await store.exportJson();
    await store.exportHtml();
    await store.exportBcf();
    expect(published.saved.map((s) => [s.name, s.mime])).toEqual([
      ['ids-report-2027-01-02.json', 'application/json'],
      ['ids-report-2027-01-02.html', 'text/html'],
      ['ids-report-2027-01-02.bcfzip', 'application/zip'],
    ]);
    const json = JSON.parse(new TextDecoder().decode(published.saved[0]!.bytes));
    expect(json.document).toEqual({
      title: 'House rules',
      author: 'checker@example.com',
      fileName: 'rules.ids',
    });
    const bcf = readBcfArchive(published.saved[2]!.bytes);
    const topics = [...bcf.topics.values()];
    expect(topics.map((t) => t.title)).toEqual(['IfcDoor: #13']);
    expect(topics[0]!.creationAuthor).toBe('checker@example.com');
    const vp = topics[0]!.viewpoints[0]!;
    expect(vp.components?.selection).toEqual([{ ifcGuid: DOOR_GUID }]);
    expect(vp.components?.coloring?.[0]?.color).toBe('FFFF3333');
  });

  test('an export failure shows its text', async () => {
    const failing = harness([await sceneModel()], async () =>
      Promise.reject(new Error('disk full')),
    ).store;
    await failing.loadFile('rules.ids', IDS);
    await failing.validate();
    await failing.exportJson();
    expect(failing.exportError.value).toBe('disk full');
  });
});
