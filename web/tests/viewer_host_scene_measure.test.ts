import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AppRoot, type SceneChange } from '../src/shell/host/app_root';
import { resetSwitchRequest } from '../src/shell/host/canvas_host';
import { CanvasTools } from '../src/shell/host/canvas_tools';
import { hideLoader } from '../src/shell/host/loader_state';
import type { FakeBridge } from './fake_bridge';
import { openTwoWallModels } from './viewer_host_two_walls';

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

/** Two open models, a wall measured on each, the tools following the root as the page wires them. */
async function measuredScene() {
  const opened = await openTwoWallModels(false);
  bridge = opened.bridge;
  const { registry, root } = opened;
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
