// create_ids and validate_ids through a host's IDS services: the authored document reaches the
// IDS editor (here and, through the hub, the IDS panel of another view), validates at once when
// asked, and validate_ids refuses when there is nothing to run.

import { signal } from '@preact/signals';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { parseIds } from '../src/data/ids/parse';
import type { SceneModel } from '../src/data/ids/run';
import { writeIds } from '../src/data/ids/write';
import { IfcParser } from '../src/data/parser/ifc_parser';
import {
  STAND_IN_SERVICES,
  executeTool,
  type ToolServices,
} from '../src/panels/assistant/executor';
import { toIdsDocument } from '../src/panels/assistant/ids_document';
import { authorIds } from '../src/panels/assistant/query';
import type { Json } from '../src/panels/assistant/schema';
import { IdsEditor } from '../src/panels/ids/editor';
import {
  LOADED_KEY,
  RUN_KEY,
  followAuthoredIds,
  idsService,
  idsStore,
  requestPanelRun,
  shareLoadedIds,
} from '../src/panels/ids/IdsMount';
import { IdsService } from '../src/panels/ids/service';
import { IdsStore } from '../src/panels/ids/store';
import { hubValue } from '../src/platform/hub_keys';
import { AUTHORED_KEY, NO_IDS, idsServices } from '../src/shell/automation/ids_services';
import { stepFile, WALLS } from './ids_fixture';

const stops: (() => void)[] = [];
afterEach(() => {
  for (const s of stops.splice(0)) s();
  hubValue<unknown>(LOADED_KEY).value = null;
  vi.restoreAllMocks();
});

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
  const service = new IdsService(ids, new IdsEditor(), () => models.length);
  const services: ToolServices = {
    ...STAND_IN_SERVICES,
    ...idsServices(() => service),
    modelCount: () => models.length,
  };
  return { service, services };
}

const WALLS_NAMED: { [key: string]: Json } = {
  title: 'House rules',
  specifications: [
    {
      name: 'Walls are named',
      entity: 'IfcWall',
      requirements: [{ facet: 'attribute', attributeName: 'Name' }],
    },
  ],
};

describe('create_ids and validate_ids', () => {
  test('the authored document is one the IDS writer and reader keep', () => {
    const doc = toIdsDocument(
      authorIds(
        {
          title: 'T',
          specifications: [
            {
              entity: 'IfcWall',
              predefinedType: 'shear',
              requirements: [
                {
                  propertySet: 'Pset_WallCommon',
                  baseName: 'FireRating',
                  valueEnum: ['EI60', 'EI90'],
                },
                { facet: 'material', valuePattern: 'Brick.*' },
                { facet: 'partOf', parentEntity: 'IfcBuildingStorey' },
              ],
            },
          ],
        },
        '2027-01-02',
      ),
    );
    const back = parseIds(writeIds(doc));
    const spec = back.specifications[0]!;
    expect([back.info.title, spec.name, spec.ifcVersions]).toEqual([
      'T',
      'Specification 1',
      ['IFC4'],
    ]);
    expect(spec.applicability.facets[0]).toMatchObject({
      type: 'entity',
      name: { kind: 'simple', value: 'IFCWALL' },
      predefinedType: { kind: 'simple', value: 'SHEAR' },
    });
    // The writer puts the facets in the schema's order.
    expect(spec.requirements.map((r) => r.facet.type)).toEqual(['partOf', 'property', 'material']);
    expect(spec.requirements[1]!.facet).toMatchObject({
      value: { kind: 'enumeration', values: ['EI60', 'EI90'] },
    });
  });

  test('create_ids loads the editor, hands the panel the document and validates when asked', async () => {
    const { service, services } = await harness();
    const loaded = await executeTool('create_ids', WALLS_NAMED, {}, services);
    expect(loaded).toEqual({
      ok: true,
      specifications: 1,
      requirements: 1,
      validated: false,
      note: 'Loaded into the IDS editor for review.',
    });
    expect(service.editorMode()).toBe('edit');
    expect(service.editorDocument().specifications.map((s) => s.id)).toEqual(['spec-0']);
    const sent = hubValue<{ seq: number; document: { specifications: { id: string }[] } }>(
      AUTHORED_KEY,
    ).signal.peek();
    expect(sent.document.specifications[0]!.id).toBe('spec-0');

    const checked = await executeTool(
      'create_ids',
      { ...WALLS_NAMED, validate: true },
      {},
      services,
    );
    const summary = service.summary()!;
    expect(checked).toEqual({
      ok: true,
      specifications: 1,
      requirements: 1,
      validated: true,
      passRate: summary.passRate,
      passedEntities: summary.passedEntities,
      failedEntities: summary.failedEntities,
    });
    expect(summary.totalSpecs).toBe(1);
    const again = (await executeTool('validate_ids', {}, {}, services)) as { [key: string]: Json };
    expect(again).toMatchObject({ ok: true, totalSpecs: 1, passRate: summary.passRate });
    expect((again.specs as Json[]).length).toBe(1);
  });

  test('validate_ids refuses with nothing to run; without a model create_ids says so', async () => {
    const { services } = await harness(false);
    expect(await executeTool('validate_ids', {}, {}, { ...services, modelCount: () => 1 })).toEqual(
      {
        error: NO_IDS,
      },
    );
    expect(
      await executeTool('create_ids', { ...WALLS_NAMED, validate: true }, {}, services),
    ).toMatchObject({
      validated: false,
      note: 'Loaded into the IDS editor. No model is loaded, so it was not validated.',
    });
  });

  test('the IDS panel takes an authored document once', () => {
    const document = toIdsDocument(authorIds(WALLS_NAMED, '2027-01-02'));
    hubValue<unknown>(AUTHORED_KEY).value = { seq: 41, document };
    stops.push(followAuthoredIds());
    expect(idsService().editorDocument().info.title).toBe('House rules');
    idsService().setEditorDocument({ ...document, info: { title: 'Mine' } });
    // Opened again later, the panel leaves the user's own document alone.
    stops.push(followAuthoredIds());
    expect(idsService().editorDocument().info.title).toBe('Mine');
    hubValue<unknown>(AUTHORED_KEY).value = { seq: 42, document };
    expect(idsService().editorDocument().info.title).toBe('House rules');
  });

  test('a validation run on the host is asked of the IDS panel, with what it validated', async () => {
    const { services } = await harness();
    const sent = () => hubValue<{ seq: number; source: string }>(RUN_KEY).signal.peek();
    const before = sent()?.seq;
    await executeTool('create_ids', { ...WALLS_NAMED, validate: true }, {}, services);
    expect(sent()).toMatchObject({ source: 'authored' });
    expect(sent().seq).not.toBe(before);
    // A refused run asks nothing of the panel.
    const { services: empty } = await harness(false);
    const last = sent().seq;
    await executeTool('validate_ids', {}, {}, { ...empty, modelCount: () => 1 });
    expect(sent().seq).toBe(last);
  });

  test.each([
    // [what the host validated, panel holds a loaded document, the panel's run]
    ['authored', false, 'editor'],
    ['authored', true, 'editor'],
    ['loaded', true, 'loaded'],
    ['loaded', false, 'editor'],
  ] as const)(
    'the IDS panel repeats a %s run of another page once (loaded there: %s)',
    async (source, loaded, expected) => {
      const document = toIdsDocument(authorIds(WALLS_NAMED, '2027-01-02'));
      const panel = idsService();
      hubValue<unknown>(AUTHORED_KEY).value = { seq: Date.now() + 7, document };
      vi.spyOn(panel, 'document').mockReturnValue(loaded ? (document as never) : null);
      const editor = vi.spyOn(panel, 'validateEditorNow').mockResolvedValue(undefined as never);
      const file = vi.spyOn(panel, 'runValidation').mockResolvedValue(undefined as never);
      stops.push(followAuthoredIds());
      // Another page's run: a sequence number this page never handed out.
      hubValue<unknown>(RUN_KEY).value = { seq: 17 + (loaded ? 1 : 0) + source.length, source };
      await Promise.resolve();
      expect([editor.mock.calls.length, file.mock.calls.length]).toEqual(
        expected === 'editor' ? [1, 0] : [0, 1],
      );
      // Opened again later, the panel does not repeat the same run.
      stops.push(followAuthoredIds());
      await Promise.resolve();
      expect(editor.mock.calls.length + file.mock.calls.length).toBe(1);
    },
  );

  test('the IDS panel does not repeat a run its own page made', async () => {
    const panel = idsService();
    const editor = vi.spyOn(panel, 'validateEditorNow').mockResolvedValue(undefined as never);
    const file = vi.spyOn(panel, 'runValidation').mockResolvedValue(undefined as never);
    stops.push(followAuthoredIds());
    requestPanelRun('loaded');
    requestPanelRun('authored');
    await Promise.resolve();
    expect(editor.mock.calls.length + file.mock.calls.length).toBe(0);
  });

  // The IDS panel of the native window lives in another view than the tool host: what it holds
  // reaches the host through the hub.
  const DESCRIBED = toIdsDocument(
    authorIds(
      {
        title: 'Panel file',
        specifications: [
          {
            name: 'Walls are described',
            entity: 'IfcWall',
            requirements: [{ facet: 'attribute', attributeName: 'Description' }],
          },
        ],
      },
      '2027-01-02',
    ),
  );
  let panelSeq = 5000;
  const panelShares = (document: typeof DESCRIBED | null) => {
    hubValue<unknown>(LOADED_KEY).value = document
      ? { seq: panelSeq++, name: 'panel.ids', document }
      : null;
  };

  test.each([
    // [case, panel holds a file, authored on the host, validated specs, run asked of the panel]
    ['panel-loaded', true, false, ['Walls are described'], 'loaded'],
    ['authored', false, true, ['Walls are named'], 'authored'],
    ['panel-loaded over authored', true, true, ['Walls are described'], 'loaded'],
    ['none', false, false, null, null],
  ] as const)('validate_ids on the host: %s', async (_case, panelFile, authored, specs, source) => {
    const { service, services } = await harness();
    if (authored) await executeTool('create_ids', WALLS_NAMED, {}, services);
    if (panelFile) panelShares(DESCRIBED);
    const sent = () => hubValue<{ seq: number; source: string }>(RUN_KEY).signal.peek();
    const before = sent()?.seq;
    const reply = (await executeTool('validate_ids', {}, {}, services)) as {
      [key: string]: Json;
    };
    if (!specs) {
      expect(reply).toEqual({ error: NO_IDS });
      expect(sent()?.seq).toBe(before);
      return;
    }
    expect(reply).toMatchObject({ ok: true, totalSpecs: 1 });
    expect((reply.specs as { name: string }[]).map((s) => s.name)).toEqual(specs);
    expect(sent()).toMatchObject({ source });
    expect(service.document()?.info.title).toBe(panelFile ? 'Panel file' : 'House rules');
  });

  test('the host follows the file the panel holds: a new import is taken, a closed one dropped', async () => {
    const { service, services } = await harness();
    panelShares(DESCRIBED);
    await executeTool('validate_ids', {}, {}, services);
    const load = vi.spyOn(service, 'loadDocument');
    // The same shared file is not loaded again for a second run.
    await executeTool('validate_ids', {}, {}, services);
    expect(load).not.toHaveBeenCalled();
    panelShares({ ...DESCRIBED, info: { title: 'Second file' } });
    expect(await executeTool('validate_ids', {}, {}, services)).toMatchObject({ ok: true });
    expect([load.mock.calls.length, service.document()?.info.title]).toEqual([1, 'Second file']);
    panelShares(null);
    expect(await executeTool('validate_ids', {}, {}, services)).toEqual({ error: NO_IDS });
    expect(service.document()).toBeNull();
  });

  test('the panel shares what it loads; on one page the host keeps its own store', async () => {
    stops.push(shareLoadedIds());
    const shared = () => hubValue<{ name: string; document: typeof DESCRIBED } | null>(LOADED_KEY);
    expect(shared().signal.peek()).toBeNull();
    expect(await idsStore().loadFile('rules.ids', writeIds(DESCRIBED))).toBe(true);
    expect(shared().signal.peek()).toMatchObject({
      name: 'rules.ids',
      document: { info: { title: 'Panel file' } },
    });
    // The browser build: the tool host's service is the panel's own, which already holds it.
    const load = vi.spyOn(idsService(), 'loadDocument');
    await idsServices().validateIds!();
    expect(load).not.toHaveBeenCalled();
    idsStore().clear();
    expect(shared().signal.peek()).toBeNull();
  });
});
