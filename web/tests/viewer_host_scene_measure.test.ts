import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { AppRoot, type SceneChange } from '../src/viewer/host/app_root';
import { CanvasHost, resetSwitchRequest } from '../src/viewer/host/canvas_host';
import { CanvasTools } from '../src/viewer/host/canvas_tools';
import { hideLoader } from '../src/viewer/host/loader_state';
import { ModelsRegistry } from '../src/viewer/host/models';
import type { GeometryEvent } from '../src/viewer/types';
import { installBridge, type FakeBridge } from './fake_bridge';
import { encodeStore } from './native_reader_encode';
import { canvasInPage, fakeParts, info, mesh } from './viewer_host_fakes';

let bridge: FakeBridge | null = null;
let tools: CanvasTools | null = null;

beforeEach(() => {
  resetSwitchRequest();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  tools?.dispose();
  tools = null;
  bridge?.uninstall();
  bridge = null;
  hideLoader();
  vi.restoreAllMocks();
});

const STORE = encodeStore({
  entities: [{ id: 40, type: 'IFCWALL', geometry: true }],
  types: [['IFCWALL', [40]]],
});

const events = (): GeometryEvent[] => [
  { type: 'start', totalEstimate: 1 },
  { type: 'batch', meshes: [mesh(40)], totalSoFar: 1, coordinateInfo: info() },
  { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
];

/** Two open models, a wall measured on each, the tools following the root as the page wires them. */
async function measuredScene() {
  bridge = installBridge((cmd) => {
    if (cmd === 'ifc_file_size') return 1024;
    if (cmd === 'get_native_store') return STORE.slice().buffer;
    if (cmd === 'memory_status') return {};
    return null;
  });
  const parts = fakeParts(events);
  const registry = new ModelsRegistry(new FederationRegistry());
  let root: AppRoot | null = null;
  const host = new CanvasHost({ parts, detail: () => root!.detail.peek() });
  root = new AppRoot(host, registry, true);
  await host.start(canvasInPage());
  await root.open(
    [
      { kind: 'path', path: '/m/a.ifc' },
      { kind: 'path', path: '/m/b.ifc' },
    ],
    false,
  );
  const made = new CanvasTools(() => registry.models.value);
  tools = made;
  const changes: SceneChange[] = [];
  root.onSceneChange((c) => changes.push(c));
  root.onSceneChange((c) => made.sceneChanged(c));
  const store = made.measureStore;
  for (const [i, model] of registry.models.value.entries()) {
    store.start('distance');
    store.addPoint([i, 0, 0], model.offset + 40);
    store.addPoint([i, 1, 0], model.offset + 40);
    store.finishChain();
  }
  const measured = () => store.state.value.chains.map((c) => c.pts[0]![0]);
  expect(measured()).toEqual([0, 1]);
  return { root, registry, store, measured, changes };
}

describe('the scene takes its measurements along', () => {
  test('removing a model drops the measurements on it, and only those', async () => {
    const { root, registry, measured, changes } = await measuredScene();
    const b = registry.models.value[1]!;
    const range = registry.ids.getRange(b.id)!;
    await root.removeModel(b.id);
    expect(changes).toEqual([{ kind: 'removed', offset: range.offset, lastId: range.lastId }]);
    expect(measured()).toEqual([0]);
  });

  test('a replacing open clears every measurement, for good', async () => {
    const { root, store, measured, changes } = await measuredScene();
    await root.open([{ kind: 'path', path: '/m/c.ifc' }], false);
    expect(changes).toEqual([{ kind: 'replaced' }]);
    expect(measured()).toEqual([]);
    expect(store.state.value.canUndo).toBe(false);
  });

  test.each([
    ['adding a model', (root: AppRoot) => root.open([{ kind: 'path', path: '/m/c.ifc' }], true)],
    ['a detail reload', (root: AppRoot) => root.setDetail('high')],
  ])('%s keeps the measurements', async (_, change) => {
    const { root, measured, changes } = await measuredScene();
    await change(root);
    expect(changes).toEqual([]);
    expect(measured()).toEqual([0, 1]);
  });
});
