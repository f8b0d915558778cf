import { afterEach, describe, expect, test } from 'vitest';
import { WebGpuRenderer } from '../src/viewer/renderer/renderer';
import { createScene } from '../src/viewer/renderer/scene';
import type { DecodedInstancedShard } from '../src/viewer/types';
import { fakeGpu } from './viewer_renderer_gpu_fake';
import { FixedCamera, boxMesh } from './viewer_renderer_scene';

afterEach(() => Object.defineProperty(navigator, 'gpu', { value: undefined, configurable: true }));

async function started() {
  const fake = fakeGpu();
  Object.defineProperty(navigator, 'gpu', { value: fake.gpu, configurable: true });
  const scene = createScene();
  const renderer = new WebGpuRenderer(fake.canvas, { scene, camera: new FixedCamera([0, 2, 12]) });
  await renderer.init();
  renderer.resize(300, 200, 1);
  return { fake, scene, renderer };
}

/** Four occurrences of one box template along X, ids 301-304. */
function row(): DecodedInstancedShard {
  const t = boxMesh(0, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1]);
  const at = (x: number) => Float32Array.from([1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
  return {
    version: 2,
    templates: [
      { positions: t.positions, normals: t.normals, indices: t.indices, origin: [0, 0, 0] },
    ],
    instances: [0, 1, 2, 3].map((i) => ({
      templateIndex: 0,
      entityId: 301 + i,
      color: [0.5, 0.5, 0.5, 1] as [number, number, number, number],
      transform: at(i * 2 - 3),
    })),
  };
}

describe('with the real scene', () => {
  test('occurrences draw in one call, split around a hidden one, and regroup after', async () => {
    const { renderer } = await started();
    renderer.addInstancedShard(row(), 0);
    renderer.render({});
    expect(renderer.getFrameStats()).toMatchObject({ drawCalls: 1, instancesDrawn: 4 });
    renderer.render({ hiddenIds: new Set([302]) });
    expect(renderer.getFrameStats()).toMatchObject({ drawCalls: 2, instancesDrawn: 3 });
    renderer.render({});
    expect(renderer.getFrameStats()).toMatchObject({ drawCalls: 1, instancesDrawn: 4 });
  });

  test('an occurrence with a colour override or X-ray is drawn in its own group', async () => {
    const { renderer } = await started();
    renderer.addInstancedShard(row(), 0);
    renderer.setEntityColor(304, [1, 0, 0, 1]);
    renderer.render({});
    // 301-303 in one run, 304 with the override colour.
    expect(renderer.getFrameStats()).toMatchObject({ drawCalls: 2, instancesDrawn: 4 });
    renderer.setEntityColor(304, null);
    renderer.render({ ghostExceptIds: new Set([301]) });
    expect(renderer.getFrameStats()).toMatchObject({ drawCalls: 2, instancesDrawn: 4 });
  });

  test('isolating part of a batch draws a partial; clearing it releases the GPU copy', async () => {
    const { renderer } = await started();
    renderer.addMeshes(
      [1, 2, 3, 4].map((id) => boxMesh(id, [id * 1.5 - 4, 0, 0], [1, 1, 1], [0.5, 0.5, 0.5, 1])),
      false,
    );
    renderer.render({});
    const whole = renderer.gpuBytes();
    expect(renderer.getFrameStats()).toMatchObject({ batchesDrawn: 1, drawCalls: 1 });
    renderer.render({ isolatedIds: new Set([1, 2]) });
    expect(renderer.getFrameStats()).toMatchObject({ batchesDrawn: 1, drawCalls: 1 });
    expect(renderer.gpuBytes()).toBe(whole + 2 * 36 * 4);
    renderer.render({});
    expect(renderer.gpuBytes()).toBe(whole);
  });

  test('removed meshes and occurrences free their GPU buffers', async () => {
    const { fake, renderer } = await started();
    renderer.addMeshes([boxMesh(1, [0, 0, 0], [1, 1, 1], [0.5, 0.5, 0.5, 1])], false);
    renderer.addInstancedShard(row(), 0);
    renderer.render({});
    expect(renderer.gpuBytes()).toBeGreaterThan(0);
    fake.calls.length = 0;
    renderer.clearScene();
    renderer.render({});
    expect(renderer.gpuBytes()).toBe(0);
    expect(fake.calls.filter((c) => c === 'buffer.destroy').length).toBeGreaterThanOrEqual(5);
  });
});
