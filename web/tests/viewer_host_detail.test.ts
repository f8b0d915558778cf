import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetSwitchRequest } from '../src/shell/host/canvas_host';
import { hideLoader } from '../src/shell/host/loader_state';
import type { FakeBridge } from './fake_bridge';
import { openTwoWallModels } from './viewer_host_two_walls';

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

async function twoModels() {
  const opened = await openTwoWallModels(true);
  bridge = opened.bridge;
  const { parts, registry, root } = opened;
  expect(registry.models.value.map((m) => m.name)).toEqual(['a.ifc', 'b.ifc']);
  parts.log.streams.length = 0;
  opened.bridge.calls.length = 0;
  return { root, parts, registry, bridge: opened.bridge, renderer: parts.log.renderers[0]! };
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
