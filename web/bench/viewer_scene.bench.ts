// How long the renderer's scene takes to build batches of a million triangles, and what they
// hold: 2,000 meshes of 512 triangles on a 200 m square a thousand kilometres from the origin, in
// eight colours. Flat, quantised with 32 m chunks, streamed and finished in groups of 8, and the
// first and a repeated frame of an isolation of half the elements.
import { test } from 'vitest';
import { createScene, type Scene } from '../src/viewer/renderer/scene';
import type { MeshData, Rgba } from '../src/viewer/types';
import { grid } from '../tests/viewer_scene_fixture';

const MESHES = 2_000;
const GRID = 16;

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(unit === 'ms' || unit === 'MB' ? 1 : 0)} ${unit}`);
}

function time(fn: () => void): number {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
}

function meshes(): MeshData[] {
  const colours: Rgba[] = Array.from({ length: 8 }, (_, i) => [i / 8, 0.5, 1 - i / 8, 1]);
  return Array.from({ length: MESHES }, (_, i) =>
    grid(i + 1, GRID, {
      at: [(i % 45) * 4.4, (i % 7) * 3, Math.floor(i / 45) * 4.4],
      size: 4,
      color: colours[i % 8]!,
      origin: [1e6, 0, -1e6],
    }),
  );
}

const megabytes = (bytes: number) => bytes / (1024 * 1024);

function sizes(prefix: string, scene: Scene): void {
  const s = scene.stats();
  report(`${prefix}_batches`, s.batches, 'batches');
  report(`${prefix}_batch_mb`, megabytes(s.batchBytes), 'MB');
}

test('scene batch benchmarks', async () => {
  const input = meshes();
  const triangles = input.reduce((n, m) => n + m.indices.length / 3, 0);
  report('scene_triangles', triangles, 'triangles');

  const flat = createScene();
  report(
    'scene_build_flat_1m',
    time(() => {
      flat.addMeshes(input, false);
      flat.batches();
    }),
  );
  sizes('scene_flat', flat);
  report('scene_mesh_copies_mb', megabytes(flat.stats().meshBytes), 'MB');

  const quantised = createScene();
  quantised.setQuantized(true);
  quantised.setSpatialChunking({ cellSize: 32 });
  report(
    'scene_build_quantized_chunked_1m',
    time(() => {
      quantised.addMeshes(input, false);
      quantised.batches();
    }),
  );
  sizes('scene_quantized_chunked', quantised);

  const streamed = createScene();
  streamed.setSpatialChunking({ cellSize: 32 });
  report(
    'scene_stream_fragments_1m',
    time(() => {
      for (let i = 0; i < input.length; i += 100) streamed.addMeshes(input.slice(i, i + 100), true);
    }),
  );
  report('scene_stream_fragment_count', streamed.stats().fragments, 'fragments');
  const t0 = performance.now();
  await streamed.finalizeStreaming(8);
  report('scene_finalize_groups_of_8', performance.now() - t0);
  sizes('scene_streamed_chunked', streamed);

  const half = new Set(input.filter((_, i) => i % 2 === 0).map((m) => m.expressId));
  report(
    'scene_isolate_half_first_frame',
    time(() => flat.visibleDraws({ isolatedIds: half })),
  );
  report(
    'scene_isolate_half_next_frame',
    time(() => flat.visibleDraws({ isolatedIds: half })),
  );
  report(
    'scene_pick_pieces',
    time(() => flat.pickPieces()),
  );
  report(
    'scene_bounds',
    time(() => flat.bounds()),
  );
});
