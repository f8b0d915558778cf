import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { hiddenStore } from '../src/data/stores/hidden';
import { buildFederationSetup, type SetupSource } from '../src/panels/federation/setup';
import { AppRoot } from '../src/shell/host/app_root';
import { pagePlacementKeeper } from '../src/shell/host/browser_federation';
import { CanvasHost } from '../src/shell/host/canvas_host';
import {
  PendingSetupCard,
  SetupSummaryCard,
  summaryLines,
} from '../src/shell/host/FederationCards';
import {
  matchGivenFiles,
  NOT_A_SETUP,
  readSetupText,
  savedPagePlacement,
} from '../src/shell/host/federation_restore';
import { hideLoader } from '../src/shell/host/loader_state';
import { ModelsRegistry } from '../src/shell/host/models';
import { openError } from '../src/shell/host/open_errors';
import type { Vec3 } from '../src/viewer/math/vec3';
import type { GeometryEvent } from '../src/viewer/types';
import { MM_PROJECT, stepFile } from './data_parser_fixture';
import { canvasInPage, fakeParts, info, mesh, type FakeRenderer } from './viewer_host_fakes';

let mount: HTMLElement | null = null;

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  // The small files have no storeys, which the hierarchy build says.
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  hiddenStore.reset();
});

afterEach(() => {
  if (mount) render(null, mount);
  mount = null;
  openError.value = null;
  hideLoader();
  hiddenStore.reset();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const WALL = stepFile([
  ...MM_PROJECT,
  "#40=IFCWALL('2O2Fr$t4X7Zf8NOew3FLOH',$,'South wall',$,$,$,$,$,$);",
]);

function ifcFile(name: string, text = WALL): File {
  return new File([text], name);
}

function setupFile(models: readonly SetupSource[], name = 'site.quovixfed.json'): File {
  return new File([JSON.stringify(buildFederationSetup(models))], name);
}

function events(): GeometryEvent[] {
  return [
    { type: 'start', totalEstimate: 1 },
    { type: 'batch', meshes: [mesh(40)], totalSoFar: 1, coordinateInfo: info() },
    { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
  ];
}

async function browserRoot() {
  const parts = fakeParts(events);
  const host = new CanvasHost({ parts });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
  (host as unknown as { options: { onGeometryComplete: unknown } }).options.onGeometryComplete = (
    i: number,
    inf: never,
    r: never,
  ) => root.geometryComplete(i, inf, r);
  await host.start(canvasInPage());
  return { root, renderer: () => parts.log.renderers.at(-1) as FakeRenderer };
}

/** The page point `p` (relative to the model's origin) placed as the renderer does. */
function apply(placed: { rotation: Float64Array | null; translation: Vec3 }, p: Vec3): number[] {
  const m = placed.rotation;
  return [0, 1, 2].map(
    (r) =>
      (m ? m[r]! * p[0] + m[4 + r]! * p[1] + m[8 + r]! * p[2] : p[r]!) + placed.translation[r]!,
  );
}

describe('reading a setup file', () => {
  test.each([
    ['{"kind":', /^not valid JSON: /],
    ['{"kind":"something.else","version":5,"models":[{"name":"a.ifc"}]}', NOT_A_SETUP],
    ['{"kind":"quovix.federation-setup","version":6,"models":[{"name":"a.ifc"}]}', NOT_A_SETUP],
    ['{"kind":"quovix.federation-setup","version":5,"models":[{"path":"/m/a.ifc"}]}', NOT_A_SETUP],
    ['{"kind":"quovix.federation-setup","version":5,"models":[]}', NOT_A_SETUP],
  ])('%s is refused', (text, error) => {
    const read = readSetupText(text);
    expect(read.ok).toBe(false);
    if (!read.ok) expect(read.error).toMatch(error);
  });

  test('a setup reads with its models in saved order', () => {
    const read = readSetupText(
      JSON.stringify({
        kind: 'quovix.federation-setup',
        version: 5,
        models: [
          { name: 'b.ifc', order: 1, tag: '  North   wing ' },
          { name: 'a.ifc', order: 0, hidden: true },
        ],
      }),
    );
    expect(read.ok && read.setup.models.map((m) => [m.name, m.hidden, m.tag])).toEqual([
      ['a.ifc', true, null],
      ['b.ifc', false, 'North wing'],
    ]);
  });
});

describe('matching the given files', () => {
  const setup = buildFederationSetup([
    { name: 'house.ifc', sizeBytes: 30, path: '/m/house.ifc' },
    { name: 'Site model', sizeBytes: 0, path: 'C:\\Projects\\site.ifc' },
    { name: 'annex.ifc', path: '/m/annex.ifc' },
  ]);

  test('by name, preferring the saved size, then by the saved path of a Windows setup', () => {
    const files = [
      { name: 'house.ifc', size: 12 },
      { name: 'house.ifc', size: 30 },
      { name: 'site.ifc', size: 5 },
      { name: 'notes.ifc', size: 1 },
    ];
    const m = matchGivenFiles(setup, files);
    expect(m.matched.map((x) => [x.slot.name, x.file])).toEqual([
      ['house.ifc', files[1]],
      ['Site model', files[2]],
    ]);
    expect(m.missing.map((s) => s.name)).toEqual(['annex.ifc']);
    expect(m.extra).toEqual([files[0], files[3]]);
  });

  test('the layers of an IFCX model are found by name; a missing one is listed', () => {
    const layered = buildFederationSetup([
      {
        name: 'tower.ifcx',
        layers: [
          { name: 'tower.ifcx', sizeBytes: 0, enabled: true },
          { name: 'paint.ifcx', sizeBytes: 0, enabled: false },
          { name: 'notes.ifcx', sizeBytes: 0, enabled: true },
        ],
      },
    ]);
    const m = matchGivenFiles(layered, [
      { name: 'paint.ifcx', size: 2 },
      { name: 'tower.ifcx', size: 9 },
    ]);
    expect(m.matched[0]?.layers.map((f) => f.name)).toEqual(['tower.ifcx', 'paint.ifcx']);
    expect(m.matched[0]?.missingLayers).toEqual(['notes.ifcx']);
  });
});

describe('the saved placement in the page frame', () => {
  const zero = { tx: 0, ty: 0, tz: 0, rx: 0, ry: 0, rz: 0 };
  // Page points are the file's (x, z, −y).
  test.each<[string, typeof zero & { lengthUnitScale?: number }, Vec3, Vec3, Vec3]>([
    ['identity', zero, [5, 0, 0], [1, 2, 3], [1, 2, 3]],
    // File (1, 2, 3) mm moves the model by page (0.001, 0.003, −0.002) m.
    [
      'a move in millimetres',
      { ...zero, tx: 1, ty: 2, tz: 3, lengthUnitScale: 0.001 },
      [0, 0, 0],
      [0, 0, 0],
      [0.001, 0.003, -0.002],
    ],
    // A quarter turn about the file's Z takes its X axis to its Y axis: page X to page −Z.
    ['a quarter turn about Z', { ...zero, rz: 90 }, [0, 0, 0], [1, 0, 0], [0, 0, -1]],
    // About the world's origin, not the model's: a model origin at file x = 10 ends at y = 10.
    [
      'a quarter turn of a shifted model',
      { ...zero, rz: 90 },
      [10, 0, 0],
      [0, 0, 0],
      [-10, 0, -10],
    ],
    // A quarter turn about the file's X takes its Y axis to its Z axis: page −Z to page Y.
    ['a quarter turn about X', { ...zero, rx: 90 }, [0, 0, 0], [0, 0, -1], [0, 1, 0]],
  ])('%s', (_name, placement, origin, point, expected) => {
    const placed = apply(savedPagePlacement(placement, origin), point);
    placed.forEach((v, i) => expect(v).toBeCloseTo(expected[i]!, 9));
  });
});

describe('the summary', () => {
  test.each([
    [
      { restored: 2, notSupplied: [], different: [], ignored: [] },
      ['Every model in the setup was reopened, in its saved order.'],
    ],
    [
      {
        restored: 1,
        notSupplied: ['a.ifc', 'b.ifc'],
        different: ['c.ifc'],
        ignored: ['notes.ifc'],
      },
      [
        'Not supplied: a.ifc, b.ifc.',
        'Different file than saved: c.ifc.',
        'Ignored (not in the setup): notes.ifc.',
      ],
    ],
  ])('%o reads %o', (summary, lines) => {
    expect(summaryLines(summary)).toEqual(lines);
  });
});

describe('restoring a setup in the browser', () => {
  const placement = { tx: 4, ty: 0, tz: 0, rx: 0, ry: 0, rz: 0, lengthUnitScale: 1 };

  test('dropped with its model, the setup opens it with its tag, visibility and placement', async () => {
    const fetch = vi.spyOn(globalThis, 'fetch');
    const { root, renderer } = await browserRoot();
    const house = ifcFile('house.ifc');
    const setup = setupFile([
      {
        name: 'house.ifc',
        path: '/home/u/house.ifc',
        sizeBytes: house.size,
        tag: 'Main',
        hidden: true,
        transform: placement,
      },
    ]);
    await root.open(
      [
        { kind: 'file', file: setup },
        { kind: 'file', file: house },
        { kind: 'file', file: ifcFile('notes.ifc') },
      ],
      false,
    );
    expect(openError.value).toBeNull();
    const [model] = root.registry.models.value;
    expect(root.registry.models.value).toHaveLength(1);
    expect(model).toMatchObject({ name: 'house.ifc', modelTag: 'Main', placement });
    expect(hiddenStore.isModelHidden(model!.meshIds)).toBe(true);
    const placed = {
      rotation: renderer().rotations.get(model!.modelIndex) ?? null,
      translation: renderer().translations.get(model!.modelIndex)!,
    };
    expect(apply(placed, [1, 0, 0])).toEqual([5, 0, 0]);
    expect(root.setupSummary.value).toEqual({
      restored: 1,
      notSupplied: [],
      different: [],
      ignored: ['notes.ifc'],
    });
    expect(fetch).not.toHaveBeenCalled();
  });

  test('a placement set afterwards replaces the restored one; none takes its turn away too', async () => {
    const { root, renderer } = await browserRoot();
    const turned = { ...placement, rz: 90 };
    await root.open(
      [setupFile([{ name: 'house.ifc', transform: turned }]), ifcFile('house.ifc')].map((file) => ({
        kind: 'file' as const,
        file,
      })),
      false,
    );
    const [model] = root.registry.models.value;
    const keeper = pagePlacementKeeper(root);
    // The file card reads the restored placement.
    expect(keeper.get(model!.id)).toEqual(turned);
    const placedPoint = () =>
      apply(
        {
          rotation: renderer().rotations.get(model!.modelIndex) ?? null,
          translation: renderer().translations.get(model!.modelIndex)!,
        },
        [1, 0, 0],
      ).map((v) => Math.round(v * 1e9) / 1e9 + 0);
    // A quarter turn about the file's Z: the page's X goes to the page's -Z, then 4 along X.
    expect(placedPoint()).toEqual([4, 0, -1]);
    await keeper.set(model!.id, { ...placement, tx: 0, ty: 2 });
    expect(placedPoint()).toEqual([1, 0, -2]);
    await keeper.set(model!.id, null);
    expect(renderer().rotations.get(model!.modelIndex)).toBeNull();
    expect(placedPoint()).toEqual([1, 0, 0]);
  });

  test('the next scene forgets the restored one: its hidden model and its summary', async () => {
    const { root } = await browserRoot();
    await root.open(
      [setupFile([{ name: 'a.ifc', hidden: true }]), ifcFile('a.ifc')].map((file) => ({
        kind: 'file' as const,
        file,
      })),
      false,
    );
    expect(hiddenStore.isModelHidden(root.registry.models.value[0]!.meshIds)).toBe(true);
    expect(root.setupSummary.value).not.toBeNull();
    await root.open([{ kind: 'file', file: ifcFile('b.ifc') }], false);
    expect(root.setupSummary.value).toBeNull();
    const [next] = root.registry.models.value;
    expect(next).toMatchObject({ name: 'b.ifc', offset: 0 });
    expect(hiddenStore.isHidden(next!.offset + 40)).toBe(false);
  });

  test('the models open in the setup order, whatever the order of the files', async () => {
    const { root } = await browserRoot();
    const a = ifcFile('a.ifc');
    const b = ifcFile('b.ifc');
    await root.open(
      [b, setupFile([{ name: 'a.ifc' }, { name: 'b.ifc' }]), a].map((file) => ({
        kind: 'file' as const,
        file,
      })),
      false,
    );
    expect(root.registry.models.value.map((m) => [m.name, m.modelIndex])).toEqual([
      ['a.ifc', 0],
      ['b.ifc', 1],
    ]);
  });

  test('a model of several IFCX layers opens as one stack with each layer switched as saved', async () => {
    const { root } = await browserRoot();
    const ifcx = (name: string, data: unknown[]): File =>
      new File([JSON.stringify({ header: { ifcxVersion: 'ifcx_alpha' }, data })], name);
    const tri = {
      points: [
        [0, 0, 0],
        [1, 0, 0],
        [0, 1, 0],
      ],
      faceVertexIndices: [0, 1, 2],
    };
    const shape = (code: string) => ({ 'bsi::ifc::class': { code }, 'usd::usdgeom::mesh': tri });
    const base = ifcx('base.ifcx', [
      {
        path: 'project',
        children: { Wall: 'wall' },
        attributes: { 'bsi::ifc::class': { code: 'IfcProject' } },
      },
      { path: 'wall', attributes: shape('IfcWall') },
    ]);
    const extra = ifcx('extra.ifcx', [
      { path: 'project', children: { Slab: 'slab' } },
      { path: 'slab', attributes: shape('IfcSlab') },
    ]);
    const setup = setupFile([
      {
        name: 'base.ifcx',
        layers: [
          { name: 'base.ifcx', sizeBytes: base.size, enabled: true },
          { name: 'extra.ifcx', sizeBytes: extra.size, enabled: false, id: 'slabs' },
        ],
      },
    ]);
    await root.open(
      [setup, extra, base].map((file) => ({ kind: 'file' as const, file })),
      false,
    );
    expect(openError.value).toBeNull();
    const [model] = root.registry.models.value;
    expect(root.registry.models.value).toHaveLength(1);
    expect(model!.format).toBe('ifcx');
    expect(model!.ifcxLayers.map((l) => [l.id, l.name, l.enabled])).toEqual([
      ['saved-0', 'base.ifcx', true],
      ['slabs', 'extra.ifcx', false],
    ]);
    // The switched-off layer's slab is not drawn: the wall alone has geometry.
    expect(model!.meshIds.size).toBe(1);
    expect(root.setupSummary.value).toMatchObject({ restored: 1, notSupplied: [], ignored: [] });
  });

  test('a setup given alone waits for its files; the rest are listed as not supplied', async () => {
    const { root } = await browserRoot();
    await root.open(
      [{ kind: 'file', file: setupFile([{ name: 'a.ifc' }, { name: 'b.ifc' }]) }],
      false,
    );
    expect(root.registry.models.value).toEqual([]);
    expect(root.pendingSetup.value).toMatchObject({
      fileName: 'site.quovixfed.json',
      missing: ['a.ifc', 'b.ifc'],
    });
    // Files given while it waits are its own, not a model opened on its own.
    await root.open([{ kind: 'file', file: ifcFile('a.ifc') }], true);
    expect(root.registry.models.value).toEqual([]);
    expect(root.pendingSetup.value?.missing).toEqual(['b.ifc']);
    await root.restorePending();
    expect(root.pendingSetup.value).toBeNull();
    expect(root.registry.models.value.map((m) => m.name)).toEqual(['a.ifc']);
    expect(root.setupSummary.value).toMatchObject({ restored: 1, notSupplied: ['b.ifc'] });
  });

  test('with none of its files the restore reopens nothing and says so', async () => {
    const { root } = await browserRoot();
    await root.open([{ kind: 'file', file: setupFile([{ name: 'a.ifc' }]) }], false);
    await root.restorePending();
    expect(root.registry.models.value).toEqual([]);
    expect(root.setupSummary.value).toEqual({
      restored: 0,
      notSupplied: ['a.ifc'],
      different: [],
      ignored: [],
    });
  });

  test('a file of another size than saved is reported as different', async () => {
    const { root } = await browserRoot();
    const house = ifcFile('house.ifc');
    await root.open(
      [
        { kind: 'file', file: setupFile([{ name: 'house.ifc', sizeBytes: house.size + 7 }]) },
        { kind: 'file', file: house },
      ],
      false,
    );
    expect(root.setupSummary.value).toMatchObject({ restored: 1, different: ['house.ifc'] });
  });

  test.each([
    ['not JSON', '{"kind": "quovix', /^site\.quovixfed\.json: not valid JSON: /],
    [
      'of another kind',
      '{"kind":"other","version":5,"models":[{"name":"a.ifc"}]}',
      /^site\.quovixfed\.json: not an quovix\.federation-setup file$/,
    ],
  ])('a setup file %s shows the notice and opens nothing', async (_what, text, message) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { root } = await browserRoot();
    await root.open(
      [
        { kind: 'file', file: new File([text], 'site.quovixfed.json') },
        { kind: 'file', file: ifcFile('a.ifc') },
      ],
      false,
    );
    expect(openError.value?.kind).toBe('generic');
    expect(openError.value?.message).toMatch(message);
    expect(root.registry.models.value).toEqual([]);
    expect(root.pendingSetup.value).toBeNull();
    expect(root.setupSummary.value).toBeNull();
  });
});

describe('the federation cards', () => {
  async function mounted(root: AppRoot): Promise<HTMLElement> {
    const el = document.createElement('div');
    document.body.appendChild(el);
    mount = el;
    await act(async () =>
      render(
        <>
          <PendingSetupCard root={root} />
          <SetupSummaryCard root={root} />
        </>,
        el,
      ),
    );
    return el;
  }

  test('the waiting setup names its missing files; the chosen ones complete it', async () => {
    const { root } = await browserRoot();
    await root.open([{ kind: 'file', file: setupFile([{ name: '<b>a.ifc</b>' }]) }], false);
    const el = await mounted(root);
    expect(el.querySelector('b')).toBeNull();
    expect(el.querySelector('[data-pending-missing]')?.textContent).toBe(
      'Still missing: <b>a.ifc</b>',
    );
    const input = el.querySelector<HTMLInputElement>('[data-pending-input]')!;
    const click = vi.spyOn(input, 'click').mockImplementation(() => {});
    await act(async () => el.querySelector<HTMLButtonElement>('[data-pending-choose]')!.click());
    expect(click).toHaveBeenCalled();
    Object.defineProperty(input, 'files', { value: [ifcFile('<b>a.ifc</b>')], configurable: true });
    await act(async () => {
      input.dispatchEvent(new Event('change'));
      await vi.waitFor(() => expect(root.setupSummary.value).not.toBeNull());
    });
    expect(el.querySelector('[data-pending-setup]')).toBeNull();
    expect(el.querySelector('[data-setup-summary] .host-card-title')?.textContent).toBe(
      'Federation restored — models: 1',
    );
  });
});
