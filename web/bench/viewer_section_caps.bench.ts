// What section caps cost on a model of 10,000 meshes: boxes of 12 triangles and storey slabs of
// finer tessellation over four storeys, cut by a horizontal plane through one storey's walls. The
// build runs in slices off the frame; a frame with unchanged caps only picks the visible ranges.
import { test } from 'vitest';
import type { MeshPiece } from '../src/viewer/types';
import { SectionCapLayer, CAP_SLICE_MS } from '../src/viewer/renderer/section_cap_layer';
import { indexRuns } from '../src/viewer/renderer/rules';
import type { HalfSpace } from '../src/viewer/raycast/clip';

const MESHES = 10_000;
const STOREYS = 4;
const STOREY_HEIGHT = 3;

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(3)} ${unit}`);
}

/** A box with `n` × `n` quads per face, relative to its own origin. */
function box(expressId: number, min: number[], size: number[], n: number): MeshPiece {
  const positions: number[] = [];
  const indices: number[] = [];
  for (let axis = 0; axis < 3; axis++) {
    for (const side of [0, 1]) {
      const base = positions.length / 3;
      for (let i = 0; i <= n; i++) {
        for (let j = 0; j <= n; j++) {
          const p = [0, 0, 0];
          const a = (axis + 1) % 3;
          const b = (axis + 2) % 3;
          p[axis] = side * size[axis]!;
          p[a] = (i / n) * size[a]!;
          p[b] = (j / n) * size[b]!;
          positions.push(p[0]!, p[1]!, p[2]!);
        }
      }
      for (let i = 0; i < n; i++) {
        for (let j = 0; j < n; j++) {
          const q = base + i * (n + 1) + j;
          const r = q + n + 1;
          indices.push(q, r, r + 1, q, r + 1, q + 1);
        }
      }
    }
  }
  return {
    expressId,
    modelIndex: 0,
    positions: new Float32Array(positions),
    indices: new Uint32Array(indices),
    origin: [min[0]!, min[1]!, min[2]!],
  };
}

function model(): MeshPiece[] {
  const pieces: MeshPiece[] = [];
  const perStorey = MESHES / STOREYS;
  const side = Math.ceil(Math.sqrt(perStorey));
  for (let s = 0; s < STOREYS; s++) {
    for (let k = 0; k < perStorey; k++) {
      const x = (k % side) * 1.5;
      const z = Math.floor(k / side) * 1.5;
      const y = s * STOREY_HEIGHT;
      // One mesh in ten a finely tessellated slab, the rest walls and columns.
      const slab = k % 10 === 0;
      pieces.push(
        slab
          ? box(pieces.length + 1, [x, y, z], [1.4, 0.3, 1.4], 8)
          : box(pieces.length + 1, [x, y + 0.3, z], [1.2, 2.7, 0.2], 1),
      );
    }
  }
  return pieces;
}

test('section caps on 10,000 meshes', () => {
  const pieces = model();
  const source = {
    pickGeometryRevision: 1,
    pickPieces: () => pieces,
    bounds: () => ({ min: { x: 0, y: 0, z: 0 }, max: { x: 75, y: 12, z: 75 } }),
  };
  const plane: HalfSpace = { n: [0, 1, 0], limit: STOREY_HEIGHT + 1.5 };
  const triangles = pieces.reduce((n, p) => n + p.indices.length / 3, 0);
  report('section caps model meshes', pieces.length, 'meshes');
  report('section caps model triangles', triangles, 'triangles');

  // The whole build at once, as a bound on the work.
  const whole = new SectionCapLayer(() => {}, { sliceMs: Infinity });
  const t0 = performance.now();
  const caps = whole.update(source, plane)!;
  report('section caps build whole', performance.now() - t0);
  report('section caps cut meshes', caps.ranges.length, 'meshes');
  report('section caps triangles', caps.triangleCount, 'triangles');

  // In slices, as the renderer runs it: the longest slice is what a frame can wait for.
  const queue: (() => void)[] = [];
  let done = false;
  const sliced = new SectionCapLayer(() => (done = true), {
    schedule: (work) => {
      queue.push(work);
      return () => {};
    },
  });
  let longest = 0;
  let slices = 0;
  const s0 = performance.now();
  let t = performance.now();
  sliced.update(source, plane);
  longest = performance.now() - t;
  slices++;
  while (queue.length > 0) {
    t = performance.now();
    queue.shift()!();
    longest = Math.max(longest, performance.now() - t);
    slices++;
  }
  report('section caps build sliced', performance.now() - s0);
  report('section caps slices', slices, `slices of ${CAP_SLICE_MS} ms`);
  report('section caps longest slice', longest);
  if (!done) throw new Error('the sliced build never finished');

  // A frame with the caps built: the key is unchanged, the visible ranges are picked.
  const hidden = new Set<number>();
  for (let i = 1; i <= MESHES; i += 7) hidden.add(i);
  const frames = 200;
  const f0 = performance.now();
  let runs = 0;
  for (let i = 0; i < frames; i++) {
    const c = sliced.update(source, plane)!;
    runs += indexRuns(
      c.ranges,
      (id) => !hidden.has(id),
      () => false,
    ).length;
  }
  report('section caps per frame, unchanged', (performance.now() - f0) / frames);
  report('section caps draw runs', runs / frames, 'runs');

  // Streaming: the meshes arrive in 100 batches, a frame after each with one idle slice
  // between; what is left to cut when the load ends, and how long the last caps take.
  const batches = 100;
  let arrived = 0;
  const streaming = {
    pickGeometryRevision: 0,
    pickPieces: () => pieces.slice(0, arrived),
    bounds: source.bounds,
  };
  const idle: (() => void)[] = [];
  const streamed = new SectionCapLayer(() => {}, {
    schedule: (work) => {
      idle.push(work);
      return () => idle.splice(idle.indexOf(work), 1);
    },
  });
  const st0 = performance.now();
  for (let b = 1; b <= batches; b++) {
    arrived = Math.round((pieces.length * b) / batches);
    streaming.pickGeometryRevision = b;
    streamed.update(streaming, plane);
    idle.shift()?.();
  }
  report('section caps streaming, load frames and idle', performance.now() - st0);
  let tail = 0;
  const tt0 = performance.now();
  while (idle.length > 0) {
    idle.shift()!();
    tail++;
  }
  report('section caps streaming, after the load', performance.now() - tt0);
  report('section caps streaming, slices after the load', tail, 'slices');
  if (streamed.update(streaming, plane)?.ranges.length !== caps.ranges.length)
    throw new Error('the streamed caps differ from the whole build');
});
