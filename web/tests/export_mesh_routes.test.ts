// The panel's page-side routes for IFC5, USDA and GLB: what reaches the saver, the IFC5 rules
// (one model, IFC5 sources only as IFC5, faithful edits, the tree-only retry, the left-out
// notice), USDA against its golden file, and GlobalIds stamped into a GLB that independent
// readers then open.
import { readFileSync } from 'node:fs';
import { Document, NodeIO } from '@gltf-transform/core';
import validator from 'gltf-validator';
import { beforeAll, describe, expect, test } from 'vitest';
import { MutationView } from '../src/data/edit/mutation_view';
import { uuidOfGlobalId } from '../src/data/export/ifcx_export';
import type { AttributeNames } from '../src/data/export/step_exporter';
import { attributeLookupFrom } from '../src/data/schema_attributes';
import type { PageModel } from '../src/data/sync/models';
import { pageModels } from '../src/data/sync/models';
import { DEFAULT_OPTIONS, exportOptions, startExport } from '../src/panels/export/ExportPanel';
import { exportIfc5Note, exportResult } from '../src/panels/export/state';
import {
  MESH_TEXTS,
  PREDEFINED_KEY,
  TAG_KEY,
  stampGlobalIds,
  type GatheredMesh,
} from '../src/panels/export/mesh_routes';
import type { RouteModel } from '../src/panels/export/routes';
import { runExport, TEXTS, type ExportDeps, type PanelOptions } from '../src/panels/export/run';
import { storeOf } from './data_parser_fixture';
import { golden, scene } from './usda_scene';

let names: AttributeNames;
beforeAll(async () => {
  const lookup = await attributeLookupFrom(await import('../src/data/schema/schema_tables'));
  names = (type, schema) => lookup(type, schema);
});

const HEAD = `ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');
FILE_NAME('small.ifc','2024-01-01T00:00:00',('a'),('b'),'p','s','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
`;
const TAIL = 'ENDSEC;\nEND-ISO-10303-21;\n';

// A storey with two walls (tags and predefined types set) and a wall type.
const HOUSE =
  HEAD +
  `#1=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);
#2=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',#1,'P',$,$,$,$,$,$);
#3=IFCBUILDINGSTOREY('1YvctVUKr0kugbFTf53O9L',#1,'Level 1',$,$,$,$,$,.ELEMENT.,0.);
#4=IFCRELAGGREGATES('2YvctVUKr0kugbFTf53O9L',#1,$,$,#2,(#3));
#10=IFCWALL('3YvctVUKr0kugbFTf53O9L',#1,'Wall A',$,$,$,$,'T-10',.STANDARD.);
#11=IFCWALL('3ZvctVUKr0kugbFTf53O9L',#1,'Wall B',$,$,$,$,$,.PARTITIONING.);
#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('5YvctVUKr0kugbFTf53O9L',#1,$,$,(#10,#11),#3);
#40=IFCWALLTYPE('6YvctVUKr0kugbFTf53O9L',#1,'WT',$,$,$,$,$,$,.STANDARD.);
` +
  TAIL;

// Two walls and no spatial tree at all.
const LOOSE =
  HEAD +
  `#1=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);
#10=IFCWALL('3YvctVUKr0kugbFTf53O9L',#1,'Wall A',$,$,$,$,$,.STANDARD.);
#11=IFCWALL('3ZvctVUKr0kugbFTf53O9L',#1,'Wall B',$,$,$,$,$,$);
` +
  TAIL;

function model(id: string, extra: Partial<RouteModel> = {}): RouteModel {
  return {
    id,
    name: `${id}.ifc`,
    format: 'ifc',
    schemaVersion: 'IFC4',
    sourcePath: `/models/${id}.ifc`,
    hidden: [],
    unappliedEdits: false,
    placementShift: false,
    fileSize: 1024,
    ...extra,
  };
}

interface Saved {
  bytes: Uint8Array;
  fileName: string;
  mime: string;
}

interface Fake {
  text?: string;
  overlay?: MutationView;
  deleted?: number[];
  meshes?: GatheredMesh[];
  glb?: Uint8Array | null;
  globalIds?: Record<number, string>;
  nativeEdits?: boolean;
}

function fakeDeps(fake: Fake = {}): ExportDeps & { saved: Saved[]; lines: string[] } {
  const saved: Saved[] = [];
  const lines: string[] = [];
  return {
    saved,
    lines,
    pageSource: () =>
      Promise.resolve({
        text: fake.text ?? HOUSE,
        overlay: fake.overlay ?? null,
        deleted: fake.deleted ?? [],
        attributeNames: names,
      }),
    parseStore: (source) => storeOf(source.text),
    gatherMeshes: (models) =>
      Promise.resolve(new Map(models.map((m) => [m.id, [...(fake.meshes ?? [])]]))),
    assembleGlb: () => Promise.resolve(fake.glb ?? null),
    globalIdOf: (id) => fake.globalIds?.[id],
    deletedOf: () => fake.deleted ?? [],
    save: (bytes, fileName, mime) => {
      saved.push({ bytes, fileName, mime });
      return Promise.resolve(`/out/${fileName}`);
    },
    confirmLarge: () => Promise.resolve(false),
    invoke: (cmd) => Promise.reject(new Error(`no desktop call expected: ${cmd}`)),
    log: (line) => lines.push(line),
    version: '1.2.3',
    webDomain: 'example.test',
    nativeEdits: fake.nativeEdits ?? true,
    isolationActive: false,
  };
}

const SINGLE: PanelOptions = { ...DEFAULT_OPTIONS, scope: 'single', selectedModelId: 'A' };
const IFC5: PanelOptions = { ...SINGLE, target: 'IFC5' };

// One triangle for an element, Y-up.
function tri(expressId: number): GatheredMesh {
  return {
    expressId,
    positions: [0, 0, 0, 1, 0, 0, 0, 1, 0],
    indices: [0, 1, 2],
    color: [0.5, 0.5, 0.5, 1],
  };
}

interface Node {
  path: string;
  children?: Record<string, string>;
  attributes?: Record<string, unknown>;
}

function ifcxOf(deps: { saved: Saved[] }): { data: Node[]; schemas: Record<string, unknown> } {
  return JSON.parse(new TextDecoder().decode(deps.saved[0]!.bytes)) as {
    data: Node[];
    schemas: Record<string, unknown>;
  };
}

function nodeOf(doc: { data: Node[] }, globalId: string): Node | undefined {
  return doc.data.find((n) => n.path === uuidOfGlobalId(globalId));
}

describe('IFC5 through the panel', () => {
  test('one model is saved as .ifcx with its tree, meshes and the route logged', async () => {
    const deps = fakeDeps({ meshes: [tri(10), tri(11)], nativeEdits: false });
    const outcome = await runExport('ifc', [model('A')], IFC5, deps);
    expect(outcome).toMatchObject({ kind: 'saved', path: '/out/A.ifcx', ifc5Dropped: 0 });
    expect(deps.saved.map((s) => [s.fileName, s.mime])).toEqual([['A.ifcx', 'application/json']]);
    const doc = ifcxOf(deps);
    expect(nodeOf(doc, '3YvctVUKr0kugbFTf53O9L')?.attributes).toMatchObject({
      'bsi::ifc::prop::Name': 'Wall A',
    });
    expect(nodeOf(doc, '3YvctVUKr0kugbFTf53O9L')?.attributes).toHaveProperty('usd::usdgeom::mesh');
    expect(deps.lines.some((l) => /^\[export\] IFCX: \d+ nodes, 2 meshes$/.test(l))).toBe(true);
  });

  test('without geometry no mesh is gathered or written', async () => {
    const deps = fakeDeps({ nativeEdits: false });
    deps.gatherMeshes = () => Promise.reject(new Error('gathered'));
    await runExport('ifc', [model('A')], { ...IFC5, includeGeometry: false }, deps);
    expect(JSON.stringify(ifcxOf(deps))).not.toContain('usd::usdgeom::mesh');
  });

  test('elements with geometry the file cannot place are counted in the notice', async () => {
    // #999 has a mesh but no record; #11 is hidden and so filtered before, not dropped.
    const deps = fakeDeps({ meshes: [tri(10), tri(999), tri(11)], nativeEdits: false });
    const outcome = await runExport(
      'ifc',
      [model('A', { hidden: [11] })],
      { ...IFC5, visibleOnly: true },
      deps,
    );
    expect(outcome).toMatchObject({ kind: 'saved', ifc5Dropped: 1 });
    expect(deps.lines).toContain(
      '[export] IFCX: 1 element(s) with geometry were left out of the file',
    );
  });

  test('the panel keeps the left-out count as its IFC5 notice until the next export', async () => {
    pageModels.value = [
      {
        id: 'A',
        name: 'A.ifc',
        format: 'ifc',
        sourcePath: '/models/A.ifc',
        offset: 0,
        maxExpressId: 100,
        fileSizeBytes: 1024,
      } as unknown as PageModel,
    ];
    const nothing = { hidden: [], hiddenByDefault: new Set<number>(), isolated: null };
    try {
      exportOptions.value = IFC5;
      await startExport('ifc', nothing, fakeDeps({ meshes: [tri(10), tri(998), tri(999)] }));
      expect(exportResult.value).toEqual({ ok: true, path: '/out/A.ifcx' });
      expect(exportIfc5Note.value).toEqual({ dropped: 2 });
      await startExport('ifc', nothing, fakeDeps({ meshes: [tri(10)] }));
      expect(exportIfc5Note.value).toBeNull();
    } finally {
      pageModels.value = [];
      exportOptions.value = { ...DEFAULT_OPTIONS };
    }
  });

  test('a model without a spatial tree is written from all its objects', async () => {
    const deps = fakeDeps({ text: LOOSE, nativeEdits: false });
    await runExport('ifc', [model('A')], { ...IFC5, includeGeometry: false }, deps);
    const doc = ifcxOf(deps);
    expect(nodeOf(doc, '3YvctVUKr0kugbFTf53O9L')).toBeDefined();
    expect(nodeOf(doc, '3ZvctVUKr0kugbFTf53O9L')).toBeDefined();
  });

  test('deleted elements are neither nodes nor meshes', async () => {
    const deps = fakeDeps({ meshes: [tri(10), tri(11)], deleted: [11], nativeEdits: false });
    await runExport('ifc', [model('A')], IFC5, deps);
    const doc = ifcxOf(deps);
    expect(nodeOf(doc, '3ZvctVUKr0kugbFTf53O9L')).toBeUndefined();
    expect(nodeOf(doc, '3YvctVUKr0kugbFTf53O9L')).toBeDefined();
  });

  // The route rules: [models, options, shown text]; nothing is parsed or saved.
  test.each<[string, RouteModel[], PanelOptions, string]>([
    [
      'two models to IFC5',
      [model('A'), model('B')],
      { ...DEFAULT_OPTIONS, target: 'IFC5' },
      'IFC5 export supports one model. Choose a single model.',
    ],
    [
      'an IFCX model to IFC4',
      [model('A', { format: 'ifcx', schemaVersion: 'IFC5' })],
      { ...SINGLE, target: 'IFC4' },
      'An IFC5 source cannot currently be exported as IFC STEP.',
    ],
    [
      'an IFC5 store kept in its schema but as STEP',
      [model('A', { schemaVersion: 'IFC5' })],
      { ...SINGLE, target: '' },
      'An IFC5 source cannot currently be exported as IFC STEP.',
    ],
    [
      'an IFCX opened natively without prebuilt geometry',
      [model('A', { format: 'ifcx', schemaVersion: 'IFC5' })],
      IFC5,
      MESH_TEXTS.ifcxNative,
    ],
  ])('%s is refused', async (_, models, options, text) => {
    const deps = fakeDeps();
    expect(await runExport('ifc', models, options, deps)).toMatchObject({
      kind: 'failed',
      body: text,
    });
    expect(deps.saved).toEqual([]);
  });

  test('an IFCX dropped into the browser is no native open: its IFC5 export runs', async () => {
    const deps = { ...fakeDeps({ meshes: [tri(10)], nativeEdits: false }), bridge: false };
    const ifcx = model('A', { format: 'ifcx', schemaVersion: 'IFC5' });
    expect(await runExport('ifc', [ifcx], IFC5, deps)).toMatchObject({
      kind: 'saved',
      path: '/out/A.ifcx',
    });
  });

  // Edits native edits cannot carry into IFC5: [what, edit].
  test.each<[string, (v: MutationView) => void]>([
    ['a new entity', (v) => void v.createEntity('IfcWall', [])],
    ['an edit of a wall type', (v) => void v.setAttribute(40, 'Name', 'WT2')],
  ])('%s refuses the IFC5 export', async (_, edit) => {
    const overlay = new MutationView('A');
    edit(overlay);
    const deps = fakeDeps({ overlay });
    expect(await runExport('ifc', [model('A')], IFC5, deps)).toMatchObject({
      kind: 'failed',
      body: MESH_TEXTS.faithfulRefused,
    });
    expect(deps.saved).toEqual([]);
  });

  test('edited attributes are written from the effective record', async () => {
    const overlay = new MutationView('A');
    overlay.setAttribute(10, 'Tag', 'T-99');
    overlay.setAttribute(10, 'Name', 'Wall A2');
    overlay.setAttribute(11, 'PredefinedType', '.SOLIDWALL.');
    const deps = fakeDeps({ overlay });
    expect(await runExport('ifc', [model('A')], IFC5, deps)).toMatchObject({ kind: 'saved' });
    const doc = ifcxOf(deps);
    expect(nodeOf(doc, '3YvctVUKr0kugbFTf53O9L')?.attributes).toMatchObject({
      [TAG_KEY]: 'T-99',
      [PREDEFINED_KEY]: 'STANDARD',
      'bsi::ifc::prop::Name': 'Wall A2',
    });
    const b = nodeOf(doc, '3ZvctVUKr0kugbFTf53O9L')?.attributes ?? {};
    expect(b[PREDEFINED_KEY]).toBe('SOLIDWALL');
    expect(b).not.toHaveProperty(TAG_KEY);
    expect(doc.schemas[TAG_KEY]).toEqual({ value: { dataType: 'String' } });
    expect(doc.schemas[PREDEFINED_KEY]).toEqual({ value: { dataType: 'String' } });
  });

  test('an edit of an attribute the class does not have is reported, not dropped', async () => {
    const overlay = new MutationView('A');
    overlay.setAttribute(10, 'Colour', 'red');
    const deps = fakeDeps({ overlay });
    const outcome = await runExport('ifc', [model('A')], IFC5, deps);
    expect(outcome).toMatchObject({ kind: 'failed' });
    expect(outcome.kind === 'failed' && outcome.body).toBe(
      `${MESH_TEXTS.editNotWritten}#10 IFCWALL has no attribute Colour`,
    );
    expect(deps.saved).toEqual([]);
  });

  test('without native edits the edits are not checked for IFC5', async () => {
    const overlay = new MutationView('A');
    overlay.createEntity('IfcWall', []);
    const deps = fakeDeps({ overlay, nativeEdits: false });
    expect(await runExport('ifc', [model('A')], IFC5, deps)).toMatchObject({ kind: 'saved' });
    expect(JSON.stringify(ifcxOf(deps))).not.toContain(TAG_KEY);
  });
});

describe('USDA through the panel', () => {
  test('the gathered scene is saved as the golden file', async () => {
    const deps = fakeDeps({ meshes: scene });
    const outcome = await runExport('usda', [model('A')], SINGLE, deps);
    expect(outcome).toMatchObject({ kind: 'saved', path: '/out/A.usda' });
    expect(deps.saved.map((s) => [s.fileName, s.mime])).toEqual([['A.usda', 'text/plain']]);
    expect(new TextDecoder().decode(deps.saved[0]!.bytes)).toBe(readFileSync(golden, 'utf8'));
  });

  // What leaves meshes out: [what, model, options, deleted, element kept].
  test.each<[string, Partial<RouteModel>, Partial<PanelOptions>, number[], string]>([
    ['a hidden element with visible only', { hidden: [42] }, { visibleOnly: true }, [], 'Elem_7'],
    ['a deleted element with changes applied', {}, {}, [7], 'Elem_42'],
  ])('%s is left out', async (_, extra, options, deleted, kept) => {
    const deps = fakeDeps({ meshes: scene, deleted });
    await runExport('usda', [model('A', extra)], { ...SINGLE, ...options }, deps);
    const text = new TextDecoder().decode(deps.saved[0]!.bytes);
    expect(text).toContain(`def Xform "${kept}"`);
    expect(text.match(/def Xform "Elem_/g)).toHaveLength(1);
  });

  test('a deleted element stays when changes are not applied', async () => {
    const deps = fakeDeps({ meshes: scene, deleted: [7] });
    await runExport('usda', [model('A')], { ...SINGLE, applyChanges: false }, deps);
    expect(new TextDecoder().decode(deps.saved[0]!.bytes)).toContain('def Xform "Elem_7"');
  });

  test('nothing left to draw saves nothing', async () => {
    const deps = fakeDeps({ meshes: scene, deleted: [7, 42] });
    expect(await runExport('usda', [model('A')], SINGLE, deps)).toMatchObject({
      kind: 'failed',
      body: 'The current selection contains no exportable elements.',
    });
    expect(deps.saved).toEqual([]);
  });

  test('all models are written in the merged scope, each in its own id range', async () => {
    const deps = fakeDeps({ meshes: [tri(5)] });
    const models = [model('A'), model('B', { idOffset: 100, hidden: [5] })];
    await runExport('usda', models, DEFAULT_OPTIONS, deps);
    const text = new TextDecoder().decode(deps.saved[0]!.bytes);
    expect(text.match(/def Xform "Elem_\d+"/g)).toEqual([
      'def Xform "Elem_5"',
      'def Xform "Elem_105"',
    ]);
    // Hiding is by the model's own id: B's element 5 goes, A's stays.
    deps.saved.length = 0;
    await runExport('usda', models, { ...DEFAULT_OPTIONS, visibleOnly: true }, deps);
    expect(new TextDecoder().decode(deps.saved[0]!.bytes).match(/def Xform "Elem_\d+"/g)).toEqual([
      'def Xform "Elem_5"',
    ]);
  });
});

// A GLB written by @gltf-transform/core: one triangle per node, nodes carrying express ids.
async function glbWith(ids: number[]): Promise<Uint8Array> {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const scene = doc.createScene();
  for (const id of ids) {
    const position = doc
      .createAccessor()
      .setType('VEC3')
      .setArray(new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, id]))
      .setBuffer(buffer);
    const prim = doc.createPrimitive().setAttribute('POSITION', position);
    const node = doc
      .createNode(`n${id}`)
      .setMesh(doc.createMesh().addPrimitive(prim))
      .setExtras({ expressId: id });
    scene.addChild(node);
  }
  return new NodeIO().writeBinary(doc);
}

describe('GLB from the page', () => {
  const GIDS = { 10: '3YvctVUKr0kugbFTf53O9L', 11: '3ZvctVUKr0kugbFTf53O9L' };

  test('GlobalIds are stamped and the file still validates and reads back', async () => {
    const glb = await glbWith([10, 11, 12]);
    const deps = fakeDeps({ meshes: [tri(10)], glb, globalIds: GIDS });
    const outcome = await runExport('glb', [model('A'), model('B')], DEFAULT_OPTIONS, deps);
    expect(outcome).toMatchObject({ kind: 'saved', path: '/out/A.glb' });
    const file = deps.saved[0]!;
    expect([file.fileName, file.mime]).toEqual(['A.glb', 'model/gltf-binary']);
    const report = await validator.validateBytes(file.bytes);
    expect(report.issues.numErrors).toBe(0);
    const read = await new NodeIO().readBinary(file.bytes);
    const nodes = read.getRoot().listNodes();
    expect(nodes.map((n) => [n.getName(), n.getExtras()])).toEqual([
      ['3YvctVUKr0kugbFTf53O9L', { expressId: 10, GlobalId: '3YvctVUKr0kugbFTf53O9L' }],
      ['3ZvctVUKr0kugbFTf53O9L', { expressId: 11, GlobalId: '3ZvctVUKr0kugbFTf53O9L' }],
      ['n12', { expressId: 12 }],
    ]);
    // The binary chunk rides along unchanged.
    const positions = nodes[1]!.getMesh()!.listPrimitives()[0]!.getAttribute('POSITION')!;
    expect([...positions.getArray()!]).toEqual([0, 0, 0, 1, 0, 0, 0, 1, 11]);
  });

  // Bytes stamping leaves as they are: [what, bytes].
  test.each<[string, () => Promise<Uint8Array>]>([
    [
      'a file that is not glTF',
      () => Promise.resolve(new TextEncoder().encode('solid cube\n'.repeat(4))),
    ],
    ['a glTF without known ids', () => glbWith([77])],
    [
      'a header whose JSON chunk runs past the end',
      async () => {
        const bytes = (await glbWith([10])).slice();
        new DataView(bytes.buffer).setUint32(12, bytes.byteLength, true);
        return bytes;
      },
    ],
  ])('%s is saved unchanged', async (_, make) => {
    const glb = await make();
    const deps = fakeDeps({ meshes: [tri(10)], glb, globalIds: GIDS });
    await runExport('glb', [model('A', { placementShift: true })], SINGLE, deps);
    expect(deps.saved[0]!.bytes).toEqual(glb);
    expect(stampGlobalIds(glb, (id) => GIDS[id as 10])).toBe(glb);
  });

  test('an assembly that returns nothing fails the export', async () => {
    const deps = fakeDeps({ meshes: [tri(10)], glb: null });
    expect(await runExport('glb', [model('A'), model('B')], DEFAULT_OPTIONS, deps)).toMatchObject({
      kind: 'failed',
      body: MESH_TEXTS.glbEmpty,
    });
    expect(deps.saved).toEqual([]);
  });
});
