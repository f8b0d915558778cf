import { afterEach, expect, test, vi } from 'vitest';
import { WebGpuRenderer } from '../src/viewer/renderer/renderer';
import type { RenderOptions } from '../src/viewer/types';
import { fakeGpu } from './viewer_renderer_gpu_fake';
import { FixedCamera, TestScene, boxMesh } from './viewer_renderer_scene';

afterEach(() => {
  Object.defineProperty(navigator, 'gpu', { value: undefined, configurable: true });
  vi.unstubAllGlobals();
});

/** What a frame sent to the device: its uniform bytes, the pipelines it drew with, its calls. */
async function frames() {
  vi.stubGlobal('requestAnimationFrame', () => 0);
  const fake = fakeGpu();
  Object.defineProperty(navigator, 'gpu', { value: fake.gpu, configurable: true });
  const scene = new TestScene();
  scene.addMeshes([
    boxMesh(1, [-1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
    boxMesh(2, [1, 0, 0], [1, 1, 1], [1, 1, 1, 1]),
  ]);
  const renderer = new WebGpuRenderer(fake.canvas, { scene, camera: new FixedCamera() });
  await renderer.init();
  renderer.resize(300, 200, 1);
  renderer.render({});
  return (options: RenderOptions) => {
    fake.writes.length = 0;
    fake.calls.length = 0;
    renderer.render(options);
    return {
      uniforms: fake.writes
        .filter((w) => w.label === 'draws' || w.label === 'frame')
        .map((w) => [w.label, [...w.bytes]]),
      pipelines: fake.pipelinesSet,
      drawCalls: renderer.getFrameStats().drawCalls,
    };
  };
}

// Meshes reach the renderer already turned into the page's frame by the loader, and the selection
// highlight follows the selected element ids; the building rotation and a selected geometry item
// ride along in the options without drawing anything differently.
test.each<[string, RenderOptions, RenderOptions]>([
  ['a building rotation', {}, { buildingRotation: 0.7 }],
  [
    'a building rotation with a selection',
    { selectedId: 1 },
    { selectedId: 1, buildingRotation: -2 },
  ],
  [
    'a selected item id beside the selected element',
    { selectedId: 1 },
    { selectedId: 1, selectedItemId: 42 },
  ],
  ['a selected item id without a selected element', {}, { selectedItemId: 1 }],
])('%s leaves the frame as it is', async (_name, base, withField) => {
  const frame = await frames();
  const expected = frame(base);
  expect(expected.uniforms.length).toBeGreaterThan(0);
  expect(frame(withField)).toEqual(expected);
});
