import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Vec3 } from '../src/viewer/math/vec3';
import type { HalfSpace } from '../src/viewer/raycast/clip';
import {
  CAP_COLOR,
  capWeld,
  fillEvenOdd,
  outlineLoops,
  packCaps,
  pieceCap,
  type PieceCap,
} from '../src/viewer/renderer/section_caps';
import { SectionCapLayer, type CapSource } from '../src/viewer/renderer/section_cap_layer';
import { FLAT_VERTEX_STRIDE } from '../src/viewer/renderer/scene_contract';
import { WebGpuRenderer } from '../src/viewer/renderer/renderer';
import { createScene } from '../src/viewer/renderer/scene';
import type { Box3, MeshData, MeshPiece, RenderOptions } from '../src/viewer/types';
import { fakeGpu } from './viewer_renderer_gpu_fake';
import { FixedCamera, TestScene, boxMesh } from './viewer_renderer_scene';

const WELD = 1e-5;

/** A closed box (six faces, four vertices each, as meshes with split normals come). */
function boxPiece(expressId: number, min: Vec3, max: Vec3, origin?: Vec3): MeshPiece {
  const size: Vec3 = [max[0] - min[0], max[1] - min[1], max[2] - min[2]];
  const centre: Vec3 = [(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2];
  const o = origin ?? [0, 0, 0];
  const m = boxMesh(
    expressId,
    [centre[0] - o[0], centre[1] - o[1], centre[2] - o[2]],
    size,
    [1, 1, 1, 1],
  );
  return {
    expressId,
    modelIndex: 0,
    positions: m.positions,
    indices: m.indices,
    origin: [o[0], o[1], o[2]],
  };
}

/** The side walls, from y0 to y1, of closed loops in the xz plane (a tube: an outer square and an
 * inner one). */
function wallsPiece(expressId: number, loops: [number, number][][], y0: number, y1: number) {
  const positions: number[] = [];
  const indices: number[] = [];
  for (const loop of loops) {
    loop.forEach(([x, z], i) => {
      const [x2, z2] = loop[(i + 1) % loop.length]!;
      const b = positions.length / 3;
      positions.push(x, y0, z, x2, y0, z2, x2, y1, z2, x, y1, z);
      indices.push(b, b + 1, b + 2, b, b + 2, b + 3);
    });
  }
  return {
    expressId,
    modelIndex: 0,
    positions: new Float32Array(positions),
    indices: new Uint32Array(indices),
  };
}

const square = (h: number, cx = 0, cz = 0): [number, number][] => [
  [cx - h, cz - h],
  [cx + h, cz - h],
  [cx + h, cz + h],
  [cx - h, cz + h],
];

/** Per triangle: its area and unit normal by its winding. */
function triangles(cap: PieceCap): { area: number; normal: Vec3 }[] {
  const p = cap.positions;
  const out: { area: number; normal: Vec3 }[] = [];
  for (let t = 0; t < cap.indices.length; t += 3) {
    const [a, b, c] = [cap.indices[t]!, cap.indices[t + 1]!, cap.indices[t + 2]!].map((i) => [
      p[3 * i]!,
      p[3 * i + 1]!,
      p[3 * i + 2]!,
    ]) as unknown as [Vec3, Vec3, Vec3];
    const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
    const v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
    const n: Vec3 = [
      u[1]! * v[2]! - u[2]! * v[1]!,
      u[2]! * v[0]! - u[0]! * v[2]!,
      u[0]! * v[1]! - u[1]! * v[0]!,
    ];
    const l = Math.hypot(...n);
    out.push({ area: l / 2, normal: [n[0] / l, n[1] / l, n[2] / l] });
  }
  return out;
}

const area = (cap: PieceCap): number => triangles(cap).reduce((s, t) => s + t.area, 0);

/** Whether the cap covers the point (x, z) of its horizontal plane. */
function covers(cap: PieceCap, x: number, z: number): boolean {
  const p = cap.positions;
  for (let t = 0; t < cap.indices.length; t += 3) {
    const q = [cap.indices[t]!, cap.indices[t + 1]!, cap.indices[t + 2]!].map((i) => [
      p[3 * i]!,
      p[3 * i + 2]!,
    ]);
    const s = q.map(([ax, az], k) => {
      const [bx, bz] = q[(k + 1) % 3]!;
      return (bx! - ax!) * (z - az!) - (bz! - az!) * (x - ax!);
    });
    if (s.every((v) => v >= 0) || s.every((v) => v <= 0)) return true;
  }
  return false;
}

const up = (y: number): HalfSpace => ({ n: [0, 1, 0], limit: y });
const down = (y: number): HalfSpace => ({ n: [0, -1, 0], limit: -y });

describe('the cap of one mesh', () => {
  test.each<[string, MeshPiece, HalfSpace, number, Vec3]>([
    ['a unit cube cut at half height', boxPiece(1, [0, 0, 0], [1, 1, 1]), up(0.5), 1, [0, 1, 0]],
    [
      'the same cube, the plane flipped',
      boxPiece(1, [0, 0, 0], [1, 1, 1]),
      down(0.5),
      1,
      [0, -1, 0],
    ],
    [
      'a cube far from the origin, drawn relative to its own origin',
      boxPiece(1, [4000, 0, -9000], [4001, 1, -8999], [4000.5, 0.5, -8999.5]),
      up(0.25),
      1,
      [0, 1, 0],
    ],
    [
      'a tube: the ring between its outer and inner wall',
      wallsPiece(2, [square(2), square(1)], 0, 2),
      up(1),
      16 - 4,
      [0, 1, 0],
    ],
  ])('%s', (_, piece, plane, wantArea, facing) => {
    const cap = pieceCap(piece, plane, WELD)!;
    expect(cap).not.toBeNull();
    expect(area(cap)).toBeCloseTo(wantArea, 6);
    expect(cap.normal).toEqual(facing);
    for (const t of triangles(cap)) {
      // Counter-clockwise seen from the side the plane takes away.
      for (let k = 0; k < 3; k++) expect(t.normal[k]).toBeCloseTo(facing[k]!, 9);
    }
    for (let i = 1; i < cap.positions.length; i += 3) {
      expect(cap.positions[i]).toBeCloseTo(plane.limit * plane.n[1], 9);
    }
  });

  test('the tube has a hole: its middle is open, its wall is filled', () => {
    const cap = pieceCap(wallsPiece(2, [square(2), square(1)], 0, 2), up(1), WELD)!;
    expect(covers(cap, 0, 0)).toBe(false);
    expect(covers(cap, 0.5, 0.2)).toBe(false);
    expect(covers(cap, 1.5, 0)).toBe(true);
    expect(covers(cap, -1.7, 1.7)).toBe(true);
    expect(covers(cap, 2.5, 0)).toBe(false);
  });

  test.each([
    ['above the mesh', up(3)],
    ['below the mesh', up(-0.5)],
    ['along its top face', up(1)],
  ])('a plane %s gives no cap', (_, plane) => {
    expect(pieceCap(boxPiece(1, [0, 0, 0], [1, 1, 1]), plane, WELD)).toBeNull();
  });

  test.each<[string | undefined, boolean]>([
    ['IfcOpeningElement', false],
    ['IFCOPENINGSTANDARDCASE', false],
    ['IfcVoidingFeature', false],
    ['IFCSPACE', false],
    ['IfcWall', true],
    ['IFCSLAB', true],
    // A source that names no type: the mesh is material as far as anyone knows.
    [undefined, true],
  ])('a cut mesh of type %s gets a cap: %s', (ifcType, capped) => {
    const piece = { ...boxPiece(1, [0, 0, 0], [1, 1, 1]), ...(ifcType ? { ifcType } : {}) };
    expect(pieceCap(piece, up(0.5), WELD) !== null).toBe(capped);
  });

  test('an open surface (a wall face alone) gives no cap', () => {
    const face = wallsPiece(
      3,
      [
        [
          [0, 0],
          [1, 0],
        ],
      ],
      0,
      1,
    );
    // One loop of two points is a quad there and back: make it an open strip of one face.
    const strip: MeshPiece = { ...face, indices: face.indices.slice(0, 6) };
    expect(pieceCap(strip, up(0.5), WELD)).toBeNull();
  });

  test('float noise in the vertices closes within the weld, a real gap does not', () => {
    const noisy = boxPiece(1, [0, 0, 0], [1, 1, 1]);
    const positions = Float32Array.from(noisy.positions, (v, i) => v + ((i * 7) % 5) * 2e-6);
    expect(area(pieceCap({ ...noisy, positions }, up(0.5), 1e-4)!)).toBeCloseTo(1, 4);
    const torn = Float32Array.from(noisy.positions, (v, i) => v + ((i * 7) % 5) * 2e-3);
    expect(pieceCap({ ...noisy, positions: torn }, up(0.5), 1e-4)).toBeNull();
  });
});

describe('outlines and the even-odd fill', () => {
  test('closed chains become loops, an open chain is left out', () => {
    // A triangle 0-1-2 given out of order, and a dangling chain 3-4-5.
    const loops = outlineLoops([
      [1, 2],
      [3, 4],
      [0, 1],
      [5, 4],
      [2, 0],
    ]);
    expect(loops).toHaveLength(1);
    expect([...loops[0]!].sort()).toEqual([0, 1, 2]);
  });

  const sq = (h: number) => Float64Array.from([-h, -h, h, -h, h, h, -h, h]);
  const fillArea = (loops: Float64Array[]) => {
    const { xy, indices } = fillEvenOdd(loops);
    let a = 0;
    for (let t = 0; t < indices.length; t += 3) {
      const [p, q, r] = [indices[t]!, indices[t + 1]!, indices[t + 2]!];
      a +=
        ((xy[2 * q]! - xy[2 * p]!) * (xy[2 * r + 1]! - xy[2 * p + 1]!) -
          (xy[2 * r]! - xy[2 * p]!) * (xy[2 * q + 1]! - xy[2 * p + 1]!)) /
        2;
    }
    return a;
  };
  test.each<[string, Float64Array[], number]>([
    ['one square', [sq(1)], 4],
    ['a square with a hole', [sq(3), sq(1)], 36 - 4],
    ['an island in the hole is filled again', [sq(3), sq(2), sq(1)], 36 - 16 + 4],
    ['either winding fills alike', [sq(1).reverse()], 4],
    [
      'an L with a notch reaching in',
      [Float64Array.from([0, 0, 3, 0, 3, 1, 1, 1, 1, 3, 0, 3])],
      3 + 2,
    ],
  ])('%s', (_, loops, want) => {
    // The signed area: every triangle counter-clockwise, so nothing cancels.
    expect(fillArea(loops)).toBeCloseTo(want, 9);
  });
});

describe('packing', () => {
  test('one range per element in id order, vertices relative to the first cap', () => {
    const a = pieceCap(boxPiece(7, [10, 0, 0], [11, 1, 1]), up(0.5), WELD)!;
    const b = pieceCap(boxPiece(3, [0, 0, 0], [1, 1, 1]), up(0.5), WELD)!;
    const b2 = pieceCap(boxPiece(3, [2, 0, 0], [3, 1, 1]), up(0.5), WELD)!;
    const packed = packCaps([a, b, b2])!;
    expect(packed.ranges.map((r) => r.id)).toEqual([3, 7]);
    expect(packed.ranges[0]!.indexCount).toBe(b.indices.length + b2.indices.length);
    expect(packed.ranges[1]!.firstIndex).toBe(packed.ranges[0]!.indexCount);
    expect(packed.triangleCount * 3).toBe(packed.indices.length);
    const f = new Float32Array(packed.vertexData);
    const stride = FLAT_VERTEX_STRIDE / 4;
    expect(packed.vertexData.byteLength).toBe(packed.vertexCount * FLAT_VERTEX_STRIDE);
    // Normal and element id of the first vertex.
    expect([...f.slice(3, 6)]).toEqual([0, 1, 0]);
    expect(new Uint32Array(packed.vertexData)[6]).toBe(3);
    // World = origin + relative.
    expect(packed.origin[1]).toBeCloseTo(0.5, 9);
    expect(f[stride + 1]).toBeCloseTo(0, 6);
    expect(packCaps([])).toBeNull();
  });
});

describe('building between frames', () => {
  class Source implements CapSource {
    pickGeometryRevision = 0;
    reads = 0;
    constructor(public pieces: MeshPiece[]) {}
    pickPieces(): readonly MeshPiece[] {
      this.reads++;
      return this.pieces;
    }
    bounds(): Box3 | null {
      return { min: { x: 0, y: 0, z: 0 }, max: { x: 100, y: 1, z: 1 } };
    }
  }
  const row = (n: number) =>
    Array.from({ length: n }, (_, i) => boxPiece(i + 1, [2 * i, 0, 0], [2 * i + 1, 1, 1]));

  function manual() {
    const queue: (() => void)[] = [];
    let clock = 0;
    const ready: number[] = [];
    const layer = new SectionCapLayer(() => ready.push(layer.generation), {
      sliceMs: 1,
      // Every read of the clock is a millisecond: a slice takes one mesh.
      now: () => clock++,
      schedule: (work) => {
        queue.push(work);
        return () => queue.splice(queue.indexOf(work), 1);
      },
    });
    return { layer, queue, ready };
  }

  test('a small scene is capped in the frame that asks', () => {
    // A still clock: however loaded the machine, the frame's slice is not used up by three boxes.
    const layer = new SectionCapLayer(() => {}, { now: () => 0 });
    const caps = layer.update(new Source(row(3)), up(0.5));
    expect(caps?.ranges.map((r) => r.id)).toEqual([1, 2, 3]);
    expect(layer.pending).toBe(false);
  });

  test('a large one in slices off the frame; the frame is told when they are there', () => {
    const { layer, queue, ready } = manual();
    const source = new Source(row(40));
    expect(layer.update(source, up(0.5))).toBeNull();
    expect(layer.pending).toBe(true);
    while (queue.length > 0) queue.shift()!();
    expect(ready).toEqual([1]);
    const caps = layer.update(source, up(0.5))!;
    expect(caps.ranges).toHaveLength(40);
    // The same plane and scene: nothing is cut again.
    layer.update(source, up(0.5));
    expect(source.reads).toBe(1);
    expect(layer.generation).toBe(1);
  });

  test('a new plane drops the running build: only the last plane is ever shown', () => {
    const { layer, queue, ready } = manual();
    const source = new Source(row(40));
    layer.update(source, up(0.5));
    expect(layer.update(source, up(0.25))).toBeNull();
    expect(queue).toHaveLength(1);
    while (queue.length > 0) queue.shift()!();
    expect(ready).toEqual([1]);
    const caps = layer.update(source, up(0.25))!;
    expect(caps.origin[1]).toBeCloseTo(0.25, 9);
  });

  test('a changed scene or a plane switched off drops the caps', () => {
    const layer = new SectionCapLayer(() => {}, { now: () => 0 });
    const source = new Source(row(2));
    expect(layer.update(source, up(0.5))).not.toBeNull();
    source.pieces = row(1);
    source.pickGeometryRevision++;
    expect(layer.update(source, up(0.5))!.ranges).toHaveLength(1);
    expect(layer.update(source, null)).toBeNull();
  });
});

describe('in the frame', () => {
  // The caps are cut in time slices; a still clock lets one frame finish them however loaded
  // the machine is, so each frame below shows the whole cut.
  beforeEach(() => vi.spyOn(performance, 'now').mockReturnValue(1000));
  afterEach(() => {
    vi.restoreAllMocks();
    Object.defineProperty(navigator, 'gpu', { value: undefined, configurable: true });
  });

  class CutScene extends TestScene {
    pieces: MeshPiece[] = [];
    override pickPieces(): readonly MeshPiece[] {
      return this.pieces;
    }
  }

  async function started() {
    const fake = fakeGpu({});
    Object.defineProperty(navigator, 'gpu', { value: fake.gpu, configurable: true });
    const scene = new CutScene();
    const renderer = new WebGpuRenderer(fake.canvas, {
      scene,
      camera: new FixedCamera([0.5, 10, 0.5], [0.5, 0, 0.4]),
    });
    await renderer.init();
    renderer.resize(300, 200, 1);
    scene.addMeshes([boxMesh(1, [0.5, 0.5, 0.5], [1, 1, 1], [1, 1, 1, 1])]);
    scene.addMeshes([boxMesh(2, [2.5, 0.5, 0.5], [1, 1, 1], [1, 1, 1, 1])]);
    scene.pieces = [boxPiece(1, [0, 0, 0], [1, 1, 1]), boxPiece(2, [2, 0, 0], [3, 1, 1])];
    return { fake, scene, renderer };
  }

  const plane = {
    axis: 'down' as const,
    position: 50,
    enabled: true,
    flipped: false,
    normal: [0, 1, 0] as Vec3,
    distance: 0.5,
  };
  const axisPlane = { axis: 'down' as const, position: 50, enabled: true, flipped: false };
  // Both boxes are cut alike; the count is in caps of one box.
  const perBox = pieceCap(boxPiece(1, [0, 0, 0], [1, 1, 1]), up(0.5), WELD)!.indices.length / 3;
  test.each<[string, RenderOptions, number]>([
    ['the section on', { sectionPlane: plane }, 2],
    ['an axis plane half way up', { sectionPlane: { ...axisPlane } }, 2],
    ['the axis plane flipped', { sectionPlane: { ...axisPlane, flipped: true } }, 2],
    ['the section off', { sectionPlane: { ...plane, enabled: false } }, 0],
    ['the caps switched off', { sectionPlane: plane, sectionCaps: false }, 0],
    ['one element hidden', { sectionPlane: plane, hiddenIds: new Set([2]) }, 1],
    ['an isolation of the other', { sectionPlane: plane, isolatedIds: new Set([2]) }, 1],
    ['one exempt from the section', { sectionPlane: plane, sectionExcludedIds: new Set([1]) }, 1],
    ['one seen through', { sectionPlane: plane, transparencyOverrides: new Map([[1, 0.3]]) }, 1],
  ])('%s: the caps of %i boxes are drawn', async (_, options, boxes) => {
    const { renderer } = await started();
    renderer.render(options);
    expect(renderer.getFrameStats().sectionCapTriangles).toBe(boxes * perBox);
  });

  test('a selected element has its cap tinted too: one draw more', async () => {
    const { renderer } = await started();
    renderer.render({ sectionPlane: plane });
    const plain = renderer.getFrameStats().drawCalls;
    renderer.render({ sectionPlane: plane, selectedIds: new Set([2]) });
    // The element's own highlight and its cap's.
    expect(renderer.getFrameStats().drawCalls).toBe(plain + 2);
  });

  test('the caps are drawn in the cap colour, without their own plane cutting them', async () => {
    const { fake, renderer } = await started();
    fake.calls.length = 0;
    renderer.render({ sectionPlane: plane });
    const pipelines = fake.calls.filter((c) => c.startsWith('setPipeline'));
    // Batches clipped by the plane, then the caps on the pipeline without the clip test.
    expect(pipelines.at(-1)).toContain('flat-opaque-unclipped');
    expect(CAP_COLOR.map((c) => Math.round(c * 255))).toEqual([230, 166, 76, 255]);
  });
});

describe('caps of a scene that changes', () => {
  /** A box as the page's engine delivers it, in its own column at x = 2i. */
  const mesh = (id: number, ifcType = 'IFCWALL'): MeshData => ({
    ...boxMesh(id, [2 * id + 0.5, 0.5, 0.5], [1, 1, 1], [1, 1, 1, 1]),
    ifcType,
  });
  const ids = (caps: { ranges: readonly { id: number }[] } | null) =>
    caps ? caps.ranges.map((r) => r.id) : null;

  /** A layer whose every clock read is a millisecond (a slice cuts one mesh) and whose idle
   * slices run when the test says. */
  function manual() {
    const queue: (() => void)[] = [];
    let clock = 0;
    const layer = new SectionCapLayer(() => {}, {
      sliceMs: 1,
      now: () => clock++,
      schedule: (work) => {
        queue.push(work);
        return () => queue.splice(queue.indexOf(work), 1);
      },
    });
    /** Runs up to `n` idle slices; how many ran. */
    const idle = (n = Infinity): number => {
      let ran = 0;
      while (ran < n && queue.length > 0) {
        queue.shift()!();
        ran++;
      }
      return ran;
    };
    return { layer, idle };
  }

  test('a shown opening gets no cap, its wall does', () => {
    const scene = createScene();
    scene.addMeshes([mesh(1, 'IfcWall'), mesh(2, 'IfcOpeningElement'), mesh(3, 'IfcSpace')], false);
    const caps = new SectionCapLayer(() => {}, { now: () => 0 }).update(scene, up(0.5));
    expect(ids(caps)).toEqual([1]);
  });

  test('the scene hands an unchanged mesh out as the same piece, a moved one anew', () => {
    const scene = createScene();
    scene.addMeshes([mesh(1)], true);
    const [first] = scene.pickPieces();
    scene.addMeshes([mesh(2)], true);
    expect(scene.pickPieces()[0]).toBe(first);
    expect(scene.pickPieces()[0]!.ifcType).toBe('IFCWALL');
    scene.setModelTranslation(0, [0, 0, 5]);
    expect(scene.pickPieces()[0]).not.toBe(first);
    expect(scene.pickPieces()[0]!.origin![2]).toBeCloseTo(first!.origin![2] + 5, 9);
  });

  test('meshes streaming in faster than the idle time cuts them: caps finish soon after the load', () => {
    const { layer, idle } = manual();
    const scene = createScene();
    // A large slab first, so the bounds (and with them the weld) hold while the rest arrives.
    scene.addMeshes([{ ...boxMesh(1000, [60, 0.5, 0.5], [120, 1, 1], [1, 1, 1, 1]) }], true);
    const frames = 12;
    const perFrame = 5;
    const idlePerFrame = 3;
    let idleSlices = 0;
    for (let f = 0; f < frames; f++) {
      scene.addMeshes(
        Array.from({ length: perFrame }, (_, k) => mesh(1 + f * perFrame + k)),
        true,
      );
      layer.update(scene, up(0.5));
      idleSlices += idle(idlePerFrame);
    }
    // Each frame and its idle time cut four meshes: only the backlog is left, not the scene.
    const total = frames * perFrame + 1;
    const backlog = total - frames * (idlePerFrame + 1);
    const after = idle();
    expect(after).toBeLessThanOrEqual(backlog);
    expect(layer.pending).toBe(false);
    expect(layer.update(scene, up(0.5))!.ranges).toHaveLength(total);
    expect(idleSlices + after).toBeLessThanOrEqual(total);
  });

  test('a scene that grows keeps its caps up while the new meshes are cut', () => {
    const { layer, idle } = manual();
    const scene = createScene();
    scene.addMeshes([{ ...boxMesh(1000, [60, 0.5, 0.5], [120, 1, 1], [1, 1, 1, 1]) }], true);
    const seen: (number[] | null)[] = [];
    for (let f = 0; f < 4; f++) {
      scene.addMeshes([mesh(1 + 3 * f), mesh(2 + 3 * f), mesh(3 + 3 * f)], true);
      seen.push(ids(layer.update(scene, up(0.5))));
      idle();
    }
    // The first frame has nothing to show yet; every later one shows the caps of the frame
    // before until the new ones are cut.
    expect(seen[0]).toBeNull();
    expect(seen[1]).toEqual([1, 2, 3, 1000]);
    expect(seen[3]).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 1000]);
    expect(ids(layer.update(scene, up(0.5)))).toHaveLength(13);
  });

  // What the frame right after the change shows: the caps left (all cut already), or nothing
  // while the moved meshes are cut again; never a cap of a mesh that left or moved.
  test.each<[string, (scene: ReturnType<typeof createScene>) => void, number[] | null, number[]]>([
    ['an element removed', (s) => s.removeEntities([2]), [1, 3, 4], [1, 3, 4]],
    ['the model moved', (s) => s.setModelTranslation(0, [0, 0.25, 0]), null, [1, 2, 3, 4]],
    ['the scene cleared', (s) => s.clear(), null, []],
  ])('%s: the stale caps go at once', (_, change, atOnce, after) => {
    const { layer, idle } = manual();
    const scene = createScene();
    scene.addMeshes([mesh(1), mesh(2), mesh(3), mesh(4)], false);
    layer.update(scene, up(0.5));
    idle();
    expect(ids(layer.update(scene, up(0.5)))).toEqual([1, 2, 3, 4]);
    change(scene);
    expect(ids(layer.update(scene, up(0.5)))).toEqual(atOnce);
    idle();
    expect(ids(layer.update(scene, up(0.5))) ?? []).toEqual(after);
  });

  test.each([
    [1, 1 / 65536],
    [15, 1 / 65536],
    [100, 2 ** -13],
    [120, 2 ** -13],
    [200, 2 ** -12],
    [Number.NaN, 1 / 65536],
  ])('the weld of a %s m model is %s: bounds growing a little keep it', (diagonal, weld) => {
    expect(capWeld(diagonal)).toBe(weld);
  });
});
