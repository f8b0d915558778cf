// The renderer's CPU cost of a frame (culling, sorting, uniforms, encoding), on a stand-in device
// so the GPU does not count: 2,000 meshes in 32 m chunks of eight colours, a thousand kilometres
// from the origin, drawn whole, with half of them isolated, with a selection and with shadows.
import { test } from 'vitest';
import { WebGpuRenderer } from '../src/viewer/renderer/renderer';
import { createScene } from '../src/viewer/renderer/scene';
import type { MeshData, RenderOptions, Rgba } from '../src/viewer/types';
import { fakeGpu } from '../tests/viewer_renderer_gpu_fake';
import { FixedCamera } from '../tests/viewer_renderer_scene';
import { grid } from '../tests/viewer_scene_fixture';

const MESHES = 2_000;
const FRAMES = 30;

function meshes(): MeshData[] {
  const colours: Rgba[] = Array.from({ length: 8 }, (_, i) => [i / 8, 0.5, 1 - i / 8, 1]);
  return Array.from({ length: MESHES }, (_, i) =>
    grid(i + 1, 16, {
      at: [(i % 45) * 4.4, (i % 7) * 3, Math.floor(i / 45) * 4.4],
      size: 4,
      color: colours[i % 8]!,
      origin: [1e6, 0, -1e6],
    }),
  );
}

test('renderer frame cost on the CPU', async () => {
  const fake = fakeGpu();
  Object.defineProperty(navigator, 'gpu', { value: fake.gpu, configurable: true });
  const scene = createScene();
  scene.setSpatialChunking({ cellSize: 32 });
  const camera = new FixedCamera([1e6 + 100, 120, -1e6 + 300], [1e6 + 100, 0, -1e6 + 100]);
  const renderer = new WebGpuRenderer(fake.canvas, { scene, camera });
  await renderer.init();
  renderer.resize(1280, 800, 1);
  renderer.addMeshes(meshes(), false);
  const half = new Set(Array.from({ length: MESHES / 2 }, (_, i) => i * 2 + 1));
  const cases: [string, RenderOptions][] = [
    ['whole', {}],
    ['isolated_half', { isolatedIds: half }],
    ['selected_100', { selectedIds: new Set(Array.from({ length: 100 }, (_, i) => i + 1)) }],
    ['shadows', { sunShadows: { enabled: true } }],
  ];
  for (const [name, options] of cases) {
    renderer.render(options);
    const t0 = performance.now();
    for (let i = 0; i < FRAMES; i++) renderer.render(options);
    const ms = (performance.now() - t0) / FRAMES;
    const s = renderer.getFrameStats();
    console.log(`renderer_cpu_frame_ms_${name}: ${ms.toFixed(2)} ms`);
    console.log(`renderer_draw_calls_${name}: ${s.drawCalls}`);
  }
  renderer.destroy();
});
