// The stage both scripts of this page draw on: the real scene store, renderer and camera on the
// canvas, the camera put at a pose the scripts change as they need.

import { WebGpuRenderer } from '../../src/viewer/renderer/renderer';
import { createScene } from '../../src/viewer/renderer/scene';
import type { MeshData, Rgba } from '../../src/viewer/types';
import { FixedCamera } from '../../tests/viewer_renderer_scene';

export function gpuStage(width: number, height: number) {
  const canvas = document.getElementById('view') as HTMLCanvasElement;
  const scene = createScene();
  const camera = new FixedCamera([0, 5, 12], [0, 0, 0]);
  const renderer = new WebGpuRenderer(canvas, { scene, camera });
  renderer.resize(width, height, 1);
  return { canvas, scene, camera, renderer };
}

/** An n × n wavy tile of 2 n² triangles, 2 m wide, at (x, z). */
function gridMesh(id: number, n: number, x0: number, z0: number, color: Rgba): MeshData {
  const positions = new Float32Array((n + 1) * (n + 1) * 3);
  const normals = new Float32Array(positions.length);
  const indices = new Uint32Array(n * n * 6);
  for (let j = 0; j <= n; j++) {
    for (let i = 0; i <= n; i++) {
      const k = (j * (n + 1) + i) * 3;
      const x = (i / n) * 2;
      const z = (j / n) * 2;
      positions[k] = x0 + x;
      positions[k + 1] = 0.1 * Math.sin(x * 6) * Math.cos(z * 6);
      positions[k + 2] = z0 + z;
      normals[k + 1] = 1;
    }
  }
  let t = 0;
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      const a = j * (n + 1) + i;
      indices.set([a, a + 1, a + n + 2, a, a + n + 2, a + n + 1], t);
      t += 6;
    }
  }
  return { expressId: id, positions, normals, indices, color };
}

/**
 * Replaces the scene by tiles of 20,000 triangles on a square grid, at least `triangles` in all,
 * one batch a tile, and puts the camera looking down on all of them.
 */
export function layGrid(
  { renderer, camera }: ReturnType<typeof gpuStage>,
  triangles: number,
  colorOf: (id: number) => Rgba,
): void {
  renderer.clearScene();
  const n = 100;
  const count = Math.ceil(triangles / (2 * n * n));
  const side = Math.ceil(Math.sqrt(count));
  for (let k = 0; k < count; k++) {
    const x = (k % side) * 2.2 - side * 1.1;
    const z = Math.floor(k / side) * 2.2 - side * 1.1;
    renderer.addMeshes([gridMesh(k + 1, n, x, z, colorOf(k + 1))], false);
  }
  camera.setPose([0, side * 2.2, side * 2.4], [0, 0, 0]);
}
