import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost, resetSwitchRequest } from '../src/shell/host/canvas_host';
import { hideLoader } from '../src/shell/host/loader_state';
import { ModelsRegistry, type IfcxLayerEntry } from '../src/shell/host/models';
import { openError } from '../src/shell/host/open_errors';
import { IfcxModelData } from '../src/viewer/ifcx/load';
import { installBridge, type FakeBridge } from './fake_bridge';
import { canvasInPage, fakeParts } from './viewer_host_fakes';

const HEADER = { ifcxVersion: 'ifcx_alpha' };
const bytesOf = (data: unknown[]): Uint8Array =>
  new TextEncoder().encode(JSON.stringify({ header: HEADER, data }));
const cls = (code: string): Record<string, unknown> => ({ 'bsi::ifc::class': { code } });
const tri = {
  points: [
    [0, 0, 0],
    [1, 0, 0],
    [0, 1, 0],
  ],
  faceVertexIndices: [0, 1, 2],
};

const BASE = bytesOf([
  { path: 'project', children: { Wall: 'wall' }, attributes: cls('IfcProject') },
  {
    path: 'wall',
    inherits: { wallType: 'type' },
    attributes: { ...cls('IfcWall'), 'usd::usdgeom::mesh': tri },
  },
  { path: 'type', attributes: cls('IfcWall') },
]);
const EXTRA = bytesOf([
  { path: 'project', children: { Slab: 'slab' } },
  { path: 'slab', attributes: { ...cls('IfcSlab'), 'usd::usdgeom::mesh': tri } },
]);

let bridge: FakeBridge | null = null;

beforeEach(() => {
  resetSwitchRequest();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  bridge?.uninstall();
  bridge = null;
  openError.value = null;
  hideLoader();
  vi.restoreAllMocks();
});

async function browserRoot() {
  const host = new CanvasHost({ parts: fakeParts(() => []) });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
  await host.start(canvasInPage());
  return root;
}

const asFile = (bytes: Uint8Array, name: string): File => new File([bytes as BlobPart], name);

describe('opening IFCX in the page', () => {
  test('a file is composed: its entities, type object and meshes make the model', async () => {
    const root = await browserRoot();
    await root.open([{ kind: 'file', file: asFile(BASE, 'base.ifcx') }], false);
    const [model] = root.registry.models.value;
    expect(model).toMatchObject({ name: 'base.ifcx', format: 'ifcx', geometryComplete: true });
    expect(model!.ifcxLayers.map((l) => [l.id, l.name, l.enabled])).toEqual([
      ['base', 'base.ifcx', true],
    ]);
    const data = model!.store!;
    const types = data.ids().map((id) => data.entity(id)!.type);
    expect(types.sort()).toEqual(['IfcProject', 'IfcWall', 'IfcWallType']);
    const wall = data.ids().find((id) => data.entity(id)!.type === 'IfcWall')!;
    expect([...model!.meshIds]).toEqual([model!.offset + wall]);
    expect(openError.value).toBeNull();
  });

  test('a desktop path is read as bytes and composed in the page', async () => {
    bridge = installBridge((cmd, args) => {
      if (cmd === 'read_ifc_bytes' && (args as { path: string }).path === '/m/base.ifcx')
        return BASE.slice().buffer;
      if (cmd === 'memory_status') return {};
      return null;
    });
    const parts = fakeParts(() => []);
    const host = new CanvasHost({ parts });
    const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), true);
    await host.start(canvasInPage());
    await root.open([{ kind: 'path', path: '/m/base.ifcx' }], false);
    const [model] = root.registry.models.value;
    expect(model).toMatchObject({ name: 'base.ifcx', format: 'ifcx', sourcePath: '/m/base.ifcx' });
    expect(model!.store).toBeInstanceOf(IfcxModelData);
    // The composed meshes are drawn; the path is not streamed as a STEP file would be.
    expect(parts.log.streams).toEqual([]);
    expect(model!.meshIds.size).toBe(1);
  });

  test.each([
    [
      'a property-only layer',
      bytesOf([{ path: 'w', attributes: { 'x::y': 1 } }]),
      { kind: 'ifcx-overlay' },
    ],
    [
      'a file that is not JSON',
      new TextEncoder().encode('{"header":'),
      {
        kind: 'generic',
        message: expect.stringMatching(/^Invalid IFCX file: JSON parse error - /),
      },
    ],
  ])('%s is refused with its notice and no model', async (_, bytes, notice) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const root = await browserRoot();
    await root.open([{ kind: 'file', file: asFile(bytes, 'layer.ifcx') }], false);
    expect(openError.value).toEqual(notice);
    expect(root.registry.models.value).toEqual([]);
  });
});

describe('changing the layers of an open model', () => {
  test('adding, switching off and on again keeps every id and redraws the meshes', async () => {
    const root = await browserRoot();
    await root.open([{ kind: 'file', file: asFile(BASE, 'base.ifcx') }], false);
    const model = root.registry.models.value[0]!;
    const base = model.ifcxLayers[0]!;
    const extra: IfcxLayerEntry = {
      id: 'layer-1',
      name: 'extra.ifcx',
      buffer: EXTRA.slice().buffer,
      enabled: true,
    };
    const idsOf = (): Record<string, number> => {
      const data = root.registry.get(model.id)!.store as IfcxModelData;
      return Object.fromEntries(data.model.pathToId);
    };
    const before = idsOf();

    expect(await root.setIfcxLayers(model.id, [base, extra])).toEqual({ ok: true });
    const added = idsOf();
    expect(root.registry.get(model.id)!.meshIds.size).toBe(2);
    expect(await root.setIfcxLayers(model.id, [base, { ...extra, enabled: false }])).toEqual({
      ok: true,
    });
    expect(idsOf()).toEqual(before);
    expect(root.registry.get(model.id)!.meshIds.size).toBe(1);
    expect(await root.setIfcxLayers(model.id, [extra, base])).toEqual({ ok: true });
    expect(idsOf()).toEqual(added);
    expect(root.registry.get(model.id)!.ifcxLayers.map((l) => l.id)).toEqual(['layer-1', 'base']);
  });

  test('a model that was replaced, or is no IFCX model, has no layers to change', async () => {
    const root = await browserRoot();
    await root.open([{ kind: 'file', file: asFile(BASE, 'base.ifcx') }], false);
    const old = root.registry.models.value[0]!;
    await root.open([{ kind: 'file', file: asFile(BASE, 'again.ifcx') }], false);
    const refused = { ok: false, error: 'Layers require an IFCX model' };
    expect(await root.setIfcxLayers(old.id, old.ifcxLayers)).toEqual(refused);
    const current = root.registry.models.value[0]!;
    expect(await root.setIfcxLayers(current.id, current.ifcxLayers)).toEqual({ ok: true });
  });

  test('a stack with nothing enabled is refused and the model stays as it was', async () => {
    const root = await browserRoot();
    await root.open([{ kind: 'file', file: asFile(BASE, 'base.ifcx') }], false);
    const model = root.registry.models.value[0]!;
    const result = await root.setIfcxLayers(model.id, [
      { ...model.ifcxLayers[0]!, enabled: false },
    ]);
    expect(result).toEqual({
      ok: false,
      error: 'Enable at least one IFCX layer (maximum 64 files)',
    });
    expect(root.registry.get(model.id)!.ifcxLayers[0]!.enabled).toBe(true);
  });
});
