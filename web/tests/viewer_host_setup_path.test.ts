import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { hiddenStore } from '../src/data/stores/hidden';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost, resetSwitchRequest } from '../src/shell/host/canvas_host';
import { pairFoundMembers, readFoundSetup } from '../src/shell/host/federation_restore';
import { hideLoader } from '../src/shell/host/loader_state';
import { ModelsRegistry } from '../src/shell/host/models';
import { openError } from '../src/shell/host/open_errors';
import { installPageHooks } from '../src/shell/host/page_hooks';
import { parseFederationSetup, type FederationSetup } from '../src/panels/federation/setup';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';
import { boxPrimitive, glbBytes, gltfDocument } from './viewer_gltf_fixtures';
import { canvasInPage, fakeParts } from './viewer_host_fakes';
import { WALL_STORE, wallEvents } from './viewer_host_two_walls';

const SETUP_PATH = '/s/site.quovixfed.json';

const ifcx = (data: unknown[]): Uint8Array =>
  new TextEncoder().encode(JSON.stringify({ header: { ifcxVersion: 'ifcx_alpha' }, data }));
const cls = (code: string) => ({ 'bsi::ifc::class': { code } });
const tri = {
  points: [
    [0, 0, 0],
    [1, 0, 0],
    [0, 1, 0],
  ],
  faceVertexIndices: [0, 1, 2],
};
const BASE_LAYER = ifcx([
  { path: 'project', children: { Wall: 'wall' }, attributes: cls('IfcProject') },
  { path: 'wall', attributes: { ...cls('IfcWall'), 'usd::usdgeom::mesh': tri } },
]);
const EXTRA_LAYER = ifcx([
  { path: 'project', children: { Slab: 'slab' } },
  { path: 'slab', attributes: { ...cls('IfcSlab'), 'usd::usdgeom::mesh': tri } },
]);

const slot = (name: string, extra: Record<string, unknown> = {}) => ({
  order: 0,
  name,
  sizeBytes: 0,
  contentKey: null,
  hidden: false,
  tag: null,
  path: `/old/${name}`,
  layers: null,
  transform: null,
  ...extra,
});

const setupText = (models: Record<string, unknown>[]): string =>
  JSON.stringify({
    kind: 'quovix.federation-setup',
    version: 5,
    savedAt: '2026-12-20T10:00:00Z',
    models: models.map((m, i) => ({ ...m, order: i })),
  });

const found = (path: string, name: string, layers: unknown[] = []) => ({
  path,
  name,
  hidden: false,
  tag: '',
  layers,
  transform: null,
});

let bridge: FakeBridge | null = null;

beforeEach(() => {
  resetSwitchRequest();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  bridge?.uninstall();
  bridge = null;
  openError.value = null;
  hiddenStore.reset();
  hideLoader();
  vi.restoreAllMocks();
});

/**
 * A desktop holding `files` (bytes by path) whose `federation_read` answers `reply`; every other
 * path is one the desktop does not let the page read.
 */
function desktop(
  files: Record<string, Uint8Array | string>,
  reply: unknown,
  extra?: Handler,
): FakeBridge {
  return installBridge((cmd, args, headers) => {
    const own = extra?.(cmd, args, headers);
    if (own !== null && own !== undefined) return own;
    const path = String((args as { path?: unknown } | undefined)?.path);
    const file = files[path];
    if (cmd === 'read_ifc_bytes' || cmd === 'ifc_file_size') {
      if (file === undefined) throw `path not allowed: ${path}`;
      const bytes = typeof file === 'string' ? new TextEncoder().encode(file) : file;
      return cmd === 'ifc_file_size' ? bytes.byteLength : bytes.slice().buffer;
    }
    if (cmd === 'federation_read') return reply;
    if (cmd === 'get_native_store') return WALL_STORE.slice().buffer;
    if (cmd === 'memory_status') return {};
    if (cmd === 'get_native_instanced_shard') return new ArrayBuffer(0);
    return null;
  });
}

async function desktopRoot() {
  const parts = fakeParts(wallEvents);
  const registry = new ModelsRegistry(new FederationRegistry());
  const host = new CanvasHost({ parts });
  const root = new AppRoot(host, registry, true);
  (host as unknown as { options: { onGeometryComplete: unknown } }).options.onGeometryComplete = (
    i: number,
    inf: never,
    r: never,
  ) => root.geometryComplete(i, inf, r);
  await host.start(canvasInPage());
  return { root, registry, parts, renderer: parts.log.renderers[0]! };
}

const names = (registry: ModelsRegistry) => registry.models.value.map((m) => m.name);

describe('a setup the desktop names by path', () => {
  test('opens in place of the scene from the files the desktop found, with its settings', async () => {
    const text = setupText([
      slot('a.ifc', { tag: 'north', sizeBytes: 11 }),
      slot('b.ifc', {
        hidden: true,
        sizeBytes: 5,
        transform: { tx: 1, ty: 0, tz: 0, rx: 0, ry: 0, rz: 0 },
      }),
      slot('gone.ifc'),
    ]);
    bridge = desktop(
      {
        [SETUP_PATH]: text,
        '/m/old.ifc': 'x',
        '/s/a.ifc': 'eleven byte',
        '/s/sub/b.ifc': 'six b.',
      },
      {
        models: [found('/s/a.ifc', 'a.ifc'), found('/s/sub/b.ifc', 'b.ifc')],
        missing: ['gone.ifc'],
      },
    );
    const { root, registry, parts } = await desktopRoot();
    await root.open([{ kind: 'path', path: '/m/old.ifc' }], false);
    parts.log.streams.length = 0;
    await root.open([{ kind: 'path', path: SETUP_PATH }], false);
    expect(bridge.calls.find((c) => c.cmd === 'federation_read')?.args).toEqual({
      path: SETUP_PATH,
    });
    expect(names(registry)).toEqual(['a.ifc', 'b.ifc']);
    expect(parts.log.streams.map((s) => s.path)).toEqual(['/s/a.ifc', '/s/sub/b.ifc']);
    const [a, b] = registry.models.value;
    expect(a!.modelTag).toBe('north');
    expect(b!.placement).toMatchObject({ tx: 1 });
    expect(hiddenStore.isHidden(b!.offset + 40)).toBe(true);
    expect(hiddenStore.isHidden(a!.offset + 40)).toBe(false);
    // b.ifc is six bytes now, five when saved.
    expect(root.setupSummary.value).toEqual({
      restored: 2,
      notSupplied: ['gone.ifc'],
      different: ['b.ifc'],
      ignored: [],
    });
    expect(openError.value).toBeNull();
  });

  test('the page hook takes a setup path as a setup, not as a model', async () => {
    const text = setupText([slot('a.ifc')]);
    bridge = desktop(
      { [SETUP_PATH]: text, '/s/a.ifc': 'a' },
      { models: [found('/s/a.ifc', 'a.ifc')], missing: [] },
    );
    const { root, registry } = await desktopRoot();
    const remove = installPageHooks(root);
    try {
      window.__quovixOpenPaths?.([SETUP_PATH]);
      await vi.waitFor(() => expect(root.setupSummary.value?.restored).toBe(1));
      expect(names(registry)).toEqual(['a.ifc']);
    } finally {
      remove();
    }
  });

  test('a layered IFCX member is composed from its layers read through the desktop', async () => {
    const layers = [
      { id: 'base', name: 'base.ifcx', sizeBytes: 0, enabled: true },
      { id: 'extra', name: 'extra.ifcx', sizeBytes: 0, enabled: false },
    ];
    bridge = desktop(
      { [SETUP_PATH]: setupText([slot('base.ifcx', { layers })]), '/s/base.ifcx': BASE_LAYER },
      {
        models: [
          found('/s/base.ifcx', 'base.ifcx', [
            { id: 'base', path: '/s/base.ifcx', name: 'base.ifcx', enabled: true },
            { id: 'extra', path: '/s/l/extra.ifcx', name: 'extra.ifcx', enabled: false },
          ]),
        ],
        missing: [],
      },
      (cmd, args) =>
        cmd === 'read_ifc_bytes' && (args as { path: string }).path === '/s/l/extra.ifcx'
          ? EXTRA_LAYER.slice().buffer
          : null,
    );
    const { root, registry, parts, renderer } = await desktopRoot();
    await root.open([{ kind: 'path', path: SETUP_PATH }], false);
    const [model] = registry.models.value;
    expect(model).toMatchObject({ name: 'base.ifcx', format: 'ifcx' });
    expect(model!.ifcxLayers.map((l) => [l.id, l.enabled])).toEqual([
      ['base', true],
      ['extra', false],
    ]);
    // The composed meshes are drawn as built here; nothing streams from the desktop.
    expect(parts.log.streams).toEqual([]);
    expect(renderer.meshes.length).toBeGreaterThan(0);
  });

  test.each([
    ['the setup cannot be read', {}, 'path not allowed: /s/site.quovixfed.json'],
    ['it is not JSON', { [SETUP_PATH]: '{"kind":' }, /: not valid JSON: /],
    [
      'it is another kind of file',
      { [SETUP_PATH]: JSON.stringify({ kind: 'other', version: 5, models: [] }) },
      'not an quovix.federation-setup file',
    ],
    [
      'the desktop refuses its members',
      { [SETUP_PATH]: setupText([slot('a.ifc')]) },
      'Missing IFCX layer: extra.ifcx',
    ],
  ])('is refused with the reason when %s; the scene stays', async (_, files, reason) => {
    bridge = desktop({ ...files, '/m/old.ifc': 'x' }, null, (cmd) => {
      if (cmd === 'federation_read') throw 'Missing IFCX layer: extra.ifcx';
      return null;
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { root, registry } = await desktopRoot();
    await root.open([{ kind: 'path', path: '/m/old.ifc' }], false);
    await root.open([{ kind: 'path', path: SETUP_PATH }], false);
    expect(openError.value?.kind).toBe('generic');
    expect(openError.value?.message?.startsWith('site.quovixfed.json: ')).toBe(true);
    expect(openError.value?.message).toMatch(reason);
    expect(warn).toHaveBeenCalled();
    expect(names(registry)).toEqual(['old.ifc']);
  });
});

describe('a glTF path in the desktop', () => {
  test('is read through the desktop and imported as a glTF model', async () => {
    const glb = await glbBytes(gltfDocument([{ name: 'Slab', primitives: [boxPrimitive()] }]));
    bridge = desktop({ '/m/parts.glb': glb }, null);
    const { root, registry, parts, renderer } = await desktopRoot();
    await root.open([{ kind: 'path', path: '/m/parts.glb' }], false);
    const [model] = registry.models.value;
    expect(model).toMatchObject({ name: 'parts.glb', format: 'glb', geometryComplete: true });
    expect(model!.meshIds.size).toBe(1);
    expect(parts.log.streams).toEqual([]);
    expect(renderer.meshes).toHaveLength(1);
    expect(openError.value).toBeNull();
    // A detail reload draws the imported meshes again instead of reading the file.
    bridge.calls.length = 0;
    await root.setDetail('high');
    expect(bridge.calls.filter((c) => c.cmd === 'read_ifc_bytes')).toEqual([]);
    expect(registry.models.value[0]!.meshIds.size).toBe(1);
  });

  test('that is no glTF shows the glTF notice and opens nothing', async () => {
    bridge = desktop({ '/m/parts.gltf': '{"asset": {"version": "1.0"}}' }, null);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { root, registry } = await desktopRoot();
    await root.open([{ kind: 'path', path: '/m/parts.gltf' }], false);
    await settle();
    expect(openError.value?.kind).toBe('glb-failed');
    expect(registry.models.value).toEqual([]);
  });
});

describe('the desktop answer for a setup read by path', () => {
  const setup = parseFederationSetup(
    JSON.parse(setupText([slot('a.ifc'), slot('b.ifc'), slot('a.ifc')])),
  ) as FederationSetup;

  test.each([
    ['no object', null],
    ['no models list', { missing: [] }],
    ['a member without a path', { models: [{ name: 'a.ifc', layers: [] }] }],
    ['a layer without a path', { models: [found('/a', 'a.ifc', [{ id: 'x', name: 'l' }])] }],
  ])('%s is no answer', (_, value) => {
    expect(readFoundSetup(value)).toBeNull();
  });

  test('members pair with the setup models of their name, in order; the rest are missing', () => {
    const reply = readFoundSetup({
      models: [found('/s/a2.ifc', 'a.ifc'), found('/s/x.ifc', 'stray.ifc')],
      missing: ['b.ifc'],
    })!;
    const pairing = pairFoundMembers(setup, reply.models);
    expect(pairing.matched.map((m) => [m.slot.order, m.member.path])).toEqual([[0, '/s/a2.ifc']]);
    expect(pairing.missing.map((s) => [s.order, s.name])).toEqual([
      [1, 'b.ifc'],
      [2, 'a.ifc'],
    ]);
  });
});
