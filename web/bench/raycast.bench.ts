// How long picking and snapping take on a large scene: about a million triangles in 1,024 finely
// tessellated boxes on a 32 × 32 grid, seen from above at an angle.
import { test } from 'vitest';
import type { MeshPiece } from '../src/viewer/types';
import { FakeCamera, FakeScene, CANVAS, seeded } from '../tests/raycast_scene';
import { RaycastEngine } from '../src/viewer/raycast/engine';
import { buildPieceGeometry } from '../src/viewer/raycast/geometry_cache';

const GRID = 32;
const DIVISIONS = 9; // per face side: 6 × 9 × 9 × 2 = 972 triangles a box

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(3)} ${unit}`);
}

/** A box of side `size` at `at`, each face a grid of DIVISIONS² quads. */
function tessellatedBox(expressId: number, at: [number, number, number], size: number): MeshPiece {
  const positions: number[] = [];
  const indices: number[] = [];
  const n = DIVISIONS;
  for (let axis = 0; axis < 3; axis++) {
    for (const side of [0, 1]) {
      const base = positions.length / 3;
      for (let i = 0; i <= n; i++) {
        for (let j = 0; j <= n; j++) {
          const p = [0, 0, 0];
          p[axis] = side * size;
          p[(axis + 1) % 3] = (i / n) * size;
          p[(axis + 2) % 3] = (j / n) * size;
          positions.push(p[0]! + at[0], p[1]! + at[1], p[2]! + at[2]);
        }
      }
      for (let i = 0; i < n; i++) {
        for (let j = 0; j < n; j++) {
          const a = base + i * (n + 1) + j;
          const b = a + n + 1;
          if (side) indices.push(a, b, b + 1, a, b + 1, a + 1);
          else indices.push(a, a + 1, b + 1, a, b + 1, b);
        }
      }
    }
  }
  return {
    expressId,
    modelIndex: 0,
    positions: new Float32Array(positions),
    indices: new Uint32Array(indices),
  };
}

test('pick and snap latency on a million triangles', () => {
  const pieces: MeshPiece[] = [];
  for (let x = 0; x < GRID; x++) {
    for (let z = 0; z < GRID; z++) {
      pieces.push(tessellatedBox(1 + pieces.length, [x * 6, 0, z * 6], 4 + ((x * 7 + z) % 3)));
    }
  }
  const scene = new FakeScene(pieces);
  const camera = new FakeCamera();
  camera.setPose([96, 150, 10], [96, 0, 96]);
  const engine = new RaycastEngine({ scene, camera, canvasSize: () => CANVAS });
  report('raycast_scene_triangles', scene.triangleCount(), 'triangles');

  let t = performance.now();
  engine.raycastScene(CANVAS.width / 2, CANVAS.height / 2);
  report('raycast_first_pick_with_index_build', performance.now() - t);

  const random = seeded(11);
  const pixels = Array.from(
    { length: 300 },
    () => [random() * CANVAS.width, random() * CANVAS.height] as const,
  );
  let hits = 0;
  t = performance.now();
  for (const [x, y] of pixels) if (engine.raycastScene(x, y)) hits++;
  report('raycast_pick_mean', (performance.now() - t) / pixels.length);
  report('raycast_pick_hit_share', (100 * hits) / pixels.length, '%');

  // Cold snaps build each piece's snap geometry once; warm ones reuse it, as cursor moves do.
  engine.snapDetector.clearCache();
  t = performance.now();
  for (const [x, y] of pixels)
    engine.raycastSceneMagnetic(x, y, null, { snapOptions: { screenSnapRadius: 30 } });
  report('raycast_snap_cold_mean', (performance.now() - t) / pixels.length);
  t = performance.now();
  for (const [x, y] of pixels)
    engine.raycastSceneMagnetic(x, y, null, { snapOptions: { screenSnapRadius: 30 } });
  report('raycast_snap_warm_mean', (performance.now() - t) / pixels.length);

  const clip = { sectionPlane: { normal: [0, 1, 0] as const, distance: 2.5, flipped: false } };
  t = performance.now();
  for (const [x, y] of pixels) engine.raycastSceneMagnetic(x, y, null, { clip });
  report('raycast_snap_section_cold_mean', (performance.now() - t) / pixels.length);
  t = performance.now();
  for (const [x, y] of pixels) engine.raycastSceneMagnetic(x, y, null, { clip });
  report('raycast_snap_section_warm_mean', (performance.now() - t) / pixels.length);
});

test('snap geometry of one large piece', () => {
  // A terrain-like sheet of 300 × 300 quads (180,000 triangles): welding and edge finding once.
  const n = 300;
  const positions: number[] = [];
  const indices: number[] = [];
  for (let i = 0; i <= n; i++)
    for (let j = 0; j <= n; j++) positions.push(i, Math.sin(i / 9) * Math.cos(j / 7), j);
  for (let i = 0; i < n; i++) {
    for (let j = 0; j < n; j++) {
      const a = i * (n + 1) + j;
      const b = a + n + 1;
      indices.push(a, b, b + 1, a, b + 1, a + 1);
    }
  }
  const piece: MeshPiece = {
    expressId: 1,
    modelIndex: 0,
    positions: new Float32Array(positions),
    indices: new Uint32Array(indices),
  };
  buildPieceGeometry(piece);
  const t = performance.now();
  const g = buildPieceGeometry(piece);
  report('raycast_snap_geometry_180k_triangles', performance.now() - t);
  report('raycast_snap_geometry_180k_edges', g.edges.length, 'edges');
});
