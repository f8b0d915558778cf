import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { AppRoot } from '../src/viewer/host/app_root';
import { CanvasHost, resetSwitchRequest } from '../src/viewer/host/canvas_host';
import { hideLoader } from '../src/viewer/host/loader_state';
import { ModelsRegistry } from '../src/viewer/host/models';
import type { GeometryEvent } from '../src/viewer/types';
import { installBridge, type FakeBridge } from './fake_bridge';
import { encodeStore } from './native_reader_encode';
import { canvasInPage, fakeParts, info, mesh } from './viewer_host_fakes';

let bridge: FakeBridge | null = null;

beforeEach(() => {
  resetSwitchRequest();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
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

async function twoModels() {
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
    true,
  );
  expect(registry.models.value.map((m) => m.name)).toEqual(['a.ifc', 'b.ifc']);
  parts.log.streams.length = 0;
  bridge.calls.length = 0;
  return { root, parts, registry, bridge, renderer: parts.log.renderers[0]! };
}

describe('a detail change', () => {
  test('reloads every model in order, the first clearing the scene, at the new level', async () => {
    const { root, parts, renderer, bridge } = await twoModels();
    const cleared = renderer.cleared;
    await root.setDetail('high');
    expect(root.detail.value).toBe('high');
    expect(parts.log.streams.map((s) => s.path)).toEqual(['/m/a.ifc', '/m/b.ifc']);
    expect(renderer.cleared).toBe(cleared + 1);
    const levels = bridge.calls.filter((c) => c.cmd === 'set_native_detail').map((c) => c.args);
    expect(levels).toEqual([{ level: 'high' }, { level: 'high' }]);
    expect(root.busy.value).toBe(false);
  });

  test('the same level again reloads nothing', async () => {
    const { root, parts } = await twoModels();
    await root.setDetail('medium');
    expect(parts.log.streams).toEqual([]);
  });

  test('is skipped with the warning while an IFCX model is open', async () => {
    const { root, parts, registry } = await twoModels();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    registry.update(registry.models.value[1]!.id, { format: 'ifcx' });
    await root.setDetail('low');
    expect(parts.log.streams).toEqual([]);
    expect(warn).toHaveBeenCalledWith(
      '[load] geometry reprocess skipped: scene contains an IFC5 (.ifcx) model',
    );
  });
});
