// Looks grouped by colour across frames of a coloured comparison, and the GPU side's entity
// index, which follows the drawables and not the colours.

import { describe, expect, test } from 'vitest';
import { GpuScene } from '../src/viewer/renderer/gpu_scene';
import { createScene } from '../src/viewer/renderer/scene';
import type { BatchDraw } from '../src/viewer/renderer/scene_contract';
import type { Rgba } from '../src/viewer/types';
import { installGpuGlobals } from './viewer_renderer_gpu_fake';
import { box } from './viewer_scene_fixture';

/** One grey batch of six boxes, ids 1-6. */
function scene() {
  const s = createScene();
  s.addMeshes(
    [1, 2, 3, 4, 5, 6].map((id) => box(id, { at: [id * 2, 0, 0] })),
    false,
  );
  return s;
}

// Each draw as the ids it draws, with its colour and ghosting.
function groups(draws: BatchDraw[]) {
  return draws
    .map((d) => ({
      ids: d.batch.ranges
        .filter((r) => !d.partial || d.partial.indices.includes(d.batch.indices[r.firstIndex]!))
        .map((r) => r.id),
      color: d.color ? d.color.map((v) => Number(v.toFixed(3))) : null,
      ghost: d.ghost,
    }))
    .sort((a, b) => a.ids[0]! - b.ids[0]!);
}

const ORANGE: Rgba = [1, 0.6, 0.18, 1];
const FAINT: Rgba = [0.45, 0.52, 0.58, 0.32];

describe('looks of coloured entities', () => {
  test.each<[string, [number, Rgba][], number[][]]>([
    // Equal colours given as separate arrays draw together.
    [
      'equal colours set apart',
      [
        [1, [...ORANGE] as Rgba],
        [3, [...ORANGE] as Rgba],
        [5, [...ORANGE] as Rgba],
      ],
      [
        [1, 3, 5],
        [2, 4, 6],
      ],
    ],
    // Colours differing in one channel or in alpha only draw apart.
    [
      'colours one channel apart',
      [
        [1, ORANGE],
        [2, [1, 0.6, 0.19, 1]],
        [3, [1, 0.6, 0.18, 0.5]],
      ],
      [[1], [2], [3], [4, 5, 6]],
    ],
    // A ghost-like faint colour and the same colour at another alpha.
    [
      'a faint colour beside its opaque self',
      [
        [2, FAINT],
        [4, [FAINT[0], FAINT[1], FAINT[2], 1]],
        [6, FAINT],
      ],
      [[1, 3, 5], [2, 6], [4]],
    ],
  ])('%s', (_name, colours, want) => {
    const s = scene();
    for (const [id, c] of colours) s.setEntityColor(id, c);
    // Twice: the second frame takes its keys from what the first one left.
    for (let frame = 0; frame < 2; frame++)
      expect(groups(s.visibleDraws({})).map((g) => g.ids)).toEqual(want);
  });

  test('a recoloured entity leaves its old group, and ghosting keeps its own looks', () => {
    const s = scene();
    s.setEntityColor(1, ORANGE);
    s.setEntityColor(2, ORANGE);
    expect(groups(s.visibleDraws({})).map((g) => g.ids)).toEqual([
      [1, 2],
      [3, 4, 5, 6],
    ]);
    s.setEntityColor(2, [0.2, 0.8, 0.4, 1]);
    const after = groups(s.visibleDraws({}));
    expect(after.map((g) => [g.ids, g.color])).toEqual([
      [[1], ORANGE],
      [[2], [0.2, 0.8, 0.4, 1]],
      [[3, 4, 5, 6], null],
    ]);
    // X-ray with alpha 1 for the ghosts: a ghost and a plain entity of the same alpha differ.
    const ghosted = groups(s.visibleDraws({ ghostExceptIds: new Set([3]), ghostAlpha: 1 }));
    expect(ghosted.map((g) => [g.ids, g.ghost])).toEqual([
      [[1], true],
      [[2], true],
      [[3], false],
      [[4, 5, 6], true],
    ]);
  });
});

// A device whose buffers take any bytes.
function fakeDevice(): GPUDevice {
  const buffer = (d: GPUBufferDescriptor) => ({
    size: d.size,
    getMappedRange: () => new ArrayBuffer(d.size),
    unmap: () => undefined,
    destroy: () => undefined,
  });
  return { createBuffer: buffer } as unknown as GPUDevice;
}

describe('the GPU entity index', () => {
  test('follows added and removed drawables, and is kept across colour changes', () => {
    installGpuGlobals();
    const s = scene();
    const gpu = new GpuScene(fakeDevice());
    gpu.sync(s);
    const first = gpu.entityBatches.get(3)!;
    expect(first).toHaveLength(1);
    // A colour alone changes no drawable: the index is the one already built.
    s.setEntityColor(3, ORANGE);
    gpu.sync(s);
    expect(gpu.entityBatches.get(3)).toBe(first);
    expect([...gpu.entityBatches.keys()].sort()).toEqual([1, 2, 3, 4, 5, 6]);
    // New drawables and removed ones are in the next index, colours changed meanwhile or not.
    s.addMeshes([box(7, { at: [0, 4, 0] })], false);
    s.setEntityColor(7, ORANGE);
    gpu.sync(s);
    expect(gpu.entityBatches.get(7)).toHaveLength(1);
    s.removeEntities([2]);
    s.setEntityColor(4, ORANGE);
    gpu.sync(s);
    expect(gpu.entityBatches.has(2)).toBe(false);
    expect([...gpu.entityBatches.keys()].sort()).toEqual([1, 3, 4, 5, 6, 7]);
  });
});
