import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { readNativeStore } from '../src/data/native_reader/reader';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost, resetSwitchRequest } from '../src/shell/host/canvas_host';
import { looksCorrupt, nextCorruptList } from '../src/shell/host/corrupt_check';
import { hideLoader } from '../src/shell/host/loader_state';
import { ModelsRegistry } from '../src/shell/host/models';
import { openError } from '../src/shell/host/open_errors';
import { CorruptNotice } from '../src/shell/host/Overlays';
import type { GeometryEvent } from '../src/viewer/types';
import { installBridge, type FakeBridge } from './fake_bridge';
import { haveRealModels, openNativeFixture } from './house_fixture';
import { encodeStore } from './native_reader_encode';
import { canvasInPage, fakeParts, info, mesh } from './viewer_host_fakes';

type Entry = [string, number[]];

function storeOf(types: Entry[]): Uint8Array {
  const entities = types.flatMap(([type, ids]) => ids.map((id) => ({ id, type, geometry: false })));
  return encodeStore({ entities, types });
}

const SHAPES_ONLY: Entry[] = [
  ['IFCPRODUCTDEFINITIONSHAPE', [10]],
  ['IFCSHAPEREPRESENTATION', [11]],
  ['IFCBUILDINGSTOREY', [5]],
];
const WALL_MODEL: Entry[] = [...SHAPES_ONLY, ['IFCWALL', [40]]];

describe('the corrupt rule', () => {
  test.each<[string, Entry[], boolean]>([
    ['shapes without any element', SHAPES_ONLY, true],
    ['triangulated face sets alone', [['IFCTRIANGULATEDFACESET', [7]]], true],
    ['shapes with a wall', WALL_MODEL, false],
    // Subtypes count through the schema tables, not a fixed list of names.
    ['shapes with a pump', [...SHAPES_ONLY, ['IFCPUMP', [41]]], false],
    ['shapes with a furniture piece', [...SHAPES_ONLY, ['IFCFURNITURE', [42]]], false],
    ['shapes with an opening only', [...SHAPES_ONLY, ['IFCOPENINGELEMENT', [43]]], false],
    ['no shapes and no elements', [['IFCPROJECT', [1]]], false],
  ])('%s', async (_name, types, corrupt) => {
    const store = readNativeStore(storeOf(types).slice().buffer, '/m/x.ifc', 100);
    expect(await looksCorrupt(store)).toBe(corrupt);
  });

  test('a model without entity data is never judged', async () => {
    expect(await looksCorrupt(null)).toBe(false);
  });

  test.each<[readonly string[], string, boolean, boolean, readonly string[]]>([
    [['a.ifc'], 'b.ifc', true, true, ['a.ifc', 'b.ifc']],
    [['a.ifc'], 'b.ifc', false, true, ['a.ifc']],
    [['a.ifc'], 'b.ifc', true, false, ['b.ifc']],
    [['a.ifc'], 'b.ifc', false, false, []],
  ])('list %j after %s (corrupt %s, add %s)', (list, name, corrupt, add, expected) => {
    expect(nextCorruptList(list, name, corrupt, add)).toEqual(expected);
  });

  test.skipIf(!haveRealModels)('the sample house is sound', async () => {
    const house = await openNativeFixture('IfcOpenHouse_IFC4');
    try {
      expect(await looksCorrupt(house.data)).toBe(false);
    } finally {
      house.close();
    }
  });
});

let bridge: FakeBridge | null = null;
let mount: HTMLElement | null = null;

beforeEach(() => {
  resetSwitchRequest();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  if (mount) render(null, mount);
  mount?.remove();
  mount = null;
  bridge?.uninstall();
  bridge = null;
  openError.value = null;
  hideLoader();
  vi.restoreAllMocks();
});

const events = (): GeometryEvent[] => [
  { type: 'start', totalEstimate: 1 },
  { type: 'batch', meshes: [mesh(40)], totalSoFar: 1, coordinateInfo: info() },
  { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
];

async function rootWith(stores: Record<string, Entry[]>): Promise<AppRoot> {
  bridge = installBridge((cmd, args) => {
    const path = String((args as { path?: unknown } | undefined)?.path);
    if (cmd === 'ifc_file_size') return 1024;
    if (cmd === 'get_native_store') return storeOf(stores[path] ?? []).slice().buffer;
    if (cmd === 'memory_status') return {};
    return null;
  });
  const host = new CanvasHost({ parts: fakeParts(events) });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), true);
  await host.start(canvasInPage());
  return root;
}

describe('the corrupt notice', () => {
  test('lists shape-only models, stays for an added sound one, clears on a replacing open', async () => {
    const root = await rootWith({ '/m/bad.ifc': SHAPES_ONLY, '/m/good.ifc': WALL_MODEL });
    await root.open([{ kind: 'path', path: '/m/bad.ifc' }], false);
    expect(root.corruptModels.value).toEqual(['bad.ifc']);
    await root.open([{ kind: 'path', path: '/m/good.ifc' }], true);
    expect(root.corruptModels.value).toEqual(['bad.ifc']);

    const el = document.createElement('div');
    document.body.appendChild(el);
    mount = el;
    await act(async () => render(<CorruptNotice root={root} />, el));
    expect(el.textContent).toContain('This IFC looks corrupt');
    expect(el.textContent).toContain('bad.ifc');

    await root.open([{ kind: 'path', path: '/m/good.ifc' }], false);
    expect(root.corruptModels.value).toEqual([]);
    await act(async () => {});
    expect(el.querySelector('[data-corrupt-notice]')).toBeNull();
  });

  test('"Got it" dismisses the notice', async () => {
    const root = await rootWith({ '/m/bad.ifc': SHAPES_ONLY });
    await root.open([{ kind: 'path', path: '/m/bad.ifc' }], false);
    const el = document.createElement('div');
    document.body.appendChild(el);
    mount = el;
    await act(async () => render(<CorruptNotice root={root} />, el));
    await act(async () => el.querySelector('button')!.click());
    expect(root.corruptModels.value).toEqual([]);
    expect(el.querySelector('[data-corrupt-notice]')).toBeNull();
  });
});
