import { afterEach, describe, expect, test } from 'vitest';
import { invert, transformPoint } from '../src/viewer/math/mat4';
import type { Vec3 } from '../src/viewer/math/vec3';
import { pickNormal } from '../src/viewer/renderer/pick_normal';
import { WebGpuRenderer } from '../src/viewer/renderer/renderer';
import { instancePickValue } from '../src/viewer/renderer/rules';
import { createScene } from '../src/viewer/renderer/scene';
import type { SceneStore } from '../src/viewer/renderer/scene_contract';
import type {
  DecodedInstancedShard,
  MeshData,
  MeshPiece,
  RenderOptions,
} from '../src/viewer/types';
import { fakeGpu } from './viewer_renderer_gpu_fake';
import { FixedCamera, TestScene, boxMesh } from './viewer_renderer_scene';

afterEach(() => Object.defineProperty(navigator, 'gpu', { value: undefined, configurable: true }));

/** The test scene with the pick pieces of its meshes (their positions are world already). */
class PieceScene extends TestScene {
  private pieces: MeshPiece[] = [];
  override addMeshes(input: MeshData[]): void {
    super.addMeshes(input);
    for (const m of input) {
      const piece: MeshPiece = {
        expressId: m.expressId,
        modelIndex: m.modelIndex ?? 0,
        positions: m.positions,
        indices: m.indices,
      };
      if (m.origin) piece.origin = m.origin;
      this.pieces = [...this.pieces, piece];
    }
  }
  override pickPieces(): readonly MeshPiece[] {
    return this.pieces;
  }
}

function triangle(id: number, points: Vec3[]): MeshData {
  return {
    expressId: id,
    positions: Float32Array.from(points.flat()),
    normals: new Float32Array(points.length * 3),
    indices: Uint32Array.from(points.map((_, i) => i)),
    color: [1, 1, 1, 1],
  };
}

const PICK_X = 150;
const PICK_Y = 100;

/** A renderer whose pick readback reports `gpu.value` at the depth of the plane n·p = d under
 * the pick pixel, as a GPU that drew that surface there would. */
async function picking(scene: SceneStore = new PieceScene()) {
  const gpu = { value: 0, depth: 0 };
  const fake = fakeGpu({
    maps: {
      contents: (b) => {
        if (b.label !== 'pick readback') return null;
        const out = new ArrayBuffer(256);
        new Uint32Array(out, 0, 1)[0] = gpu.value;
        new Float32Array(out, 4, 1)[0] = gpu.depth;
        return out;
      },
    },
  });
  Object.defineProperty(navigator, 'gpu', { value: fake.gpu, configurable: true });
  const camera = new FixedCamera([0, 0, 10], [0, 0, 0]);
  const renderer = new WebGpuRenderer(fake.canvas, { scene, camera });
  await renderer.init();
  renderer.resize(300, 200, 1);
  const sees = (value: number, n: Vec3, d: number): void => {
    const vp = camera.getRelativeViewProjection()!;
    const inv = invert(vp)!;
    const eye = camera.getPosition();
    const nx = ((PICK_X + 0.5) / 300) * 2 - 1;
    const ny = 1 - ((PICK_Y + 0.5) / 200) * 2;
    const a = transformPoint(inv, [nx, ny, 1]);
    const b = transformPoint(inv, [nx, ny, 0.5]);
    const dir: Vec3 = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
    const o: Vec3 = [a[0] + eye[0], a[1] + eye[1], a[2] + eye[2]];
    const t =
      (d - (n[0] * o[0] + n[1] * o[1] + n[2] * o[2])) /
      (n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2]);
    const p: Vec3 = [a[0] + dir[0] * t, a[1] + dir[1] * t, a[2] + dir[2] * t];
    gpu.value = value;
    gpu.depth = transformPoint(vp, p)[2];
  };
  return { scene, renderer, sees };
}

const H = Math.SQRT1_2;
const tilted: Vec3[] = [
  [-2, -2, 2],
  [2, -2, -2],
  [0, 2, 0],
];
const cutAway: RenderOptions = {
  sectionPlane: {
    axis: 'front',
    position: 50,
    enabled: true,
    flipped: false,
    normal: [0, 0, 1],
    distance: 0,
  },
};

describe('the normal of a pick', () => {
  test.each<[string, MeshData[], [Vec3, number], RenderOptions, Vec3]>([
    ['a tilted triangle', [triangle(7, tilted)], [[H, 0, H], 0], {}, [H, 0, H]],
    [
      'the same triangle wound the other way (not turned toward the eye)',
      [triangle(7, [...tilted].reverse())],
      [[H, 0, H], 0],
      {},
      [-H, 0, -H],
    ],
    [
      'a whole box: its front wall',
      [boxMesh(7, [0, 0, 0], [4, 4, 4], [1, 1, 1, 1])],
      [[0, 0, 1], 2],
      {},
      [0, 0, 1],
    ],
    [
      'a box cut open: the back wall seen through the cut',
      [boxMesh(7, [0, 0, 0], [4, 4, 4], [1, 1, 1, 1])],
      [[0, 0, 1], -2],
      cutAway,
      [0, 0, -1],
    ],
    [
      'a triangle without area',
      [
        triangle(7, [
          [-2, 0, 0],
          [0, 0, 0],
          [2, 0, 0],
        ]),
      ],
      [[0, 0, 1], 0],
      {},
      [0, 0, 1],
    ],
  ])('%s', async (_name, meshes, [n, d], options, expected) => {
    const { scene, renderer, sees } = await picking();
    scene.addMeshes(meshes, false);
    renderer.render(options);
    sees(1, n, d);
    const hit = await renderer.pick(PICK_X, PICK_Y);
    expect(hit).toMatchObject({ expressId: 7, kind: 'mesh' });
    const normal = hit!.normal!;
    expect(Math.hypot(...normal)).toBeCloseTo(1, 9);
    normal.forEach((v, k) => expect(v).toBeCloseTo(expected[k]!, 6));
  });

  test('an occurrence turned by its transform reports its turned face (the real scene)', async () => {
    const { scene, renderer, sees } = await picking(createScene());
    const box = boxMesh(0, [0, 0, 0], [1, 1, 1], [1, 1, 1, 1]);
    // 30° about Y: the template's +z face now faces (sin 30°, 0, cos 30°).
    const c = Math.cos(Math.PI / 6);
    const s = Math.sin(Math.PI / 6);
    const shard: DecodedInstancedShard = {
      version: 2,
      templates: [
        { positions: box.positions, normals: box.normals, indices: box.indices, origin: [0, 0, 0] },
      ],
      instances: [
        {
          templateIndex: 0,
          entityId: 501,
          color: [1, 1, 1, 1],
          transform: Float32Array.from([c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1]),
        },
      ],
    };
    renderer.addInstancedShard(shard, 0);
    renderer.render({});
    sees(instancePickValue(501), [s, 0, c], 0.5);
    const hit = await renderer.pick(PICK_X, PICK_Y);
    expect(hit).toMatchObject({ expressId: 501, kind: 'instance' });
    [s, 0, c].forEach((v, k) => expect(hit!.normal![k]).toBeCloseTo(v, 5));
    expect(scene.pickPieces()).toHaveLength(1);
  });

  test('a point of a cloud, and an entity without pick geometry, have a point but no normal', async () => {
    const { scene, renderer, sees } = await picking();
    scene.addMeshes([boxMesh(7, [0, 0, 0], [4, 4, 4], [1, 1, 1, 1])], false);
    renderer.render({});
    sees((0x80000000 | 9) >>> 0, [0, 0, 1], 2);
    expect(await renderer.pick(PICK_X, PICK_Y)).toMatchObject({
      kind: 'point',
      expressId: 9,
      normal: null,
    });
    // A mesh the scene keeps no pick pieces for (TestScene.addMeshes bypasses the pieces).
    TestScene.prototype.addMeshes.call(scene, [boxMesh(8, [0, 0, 0], [4, 4, 4], [1, 1, 1, 1])]);
    sees(2, [0, 0, 1], 2);
    const hit = await renderer.pick(PICK_X, PICK_Y);
    expect(hit).toMatchObject({ expressId: 8, normal: null });
    expect(hit!.point).not.toBeNull();
  });
});

describe('pickNormal when the ray slips past the triangles', () => {
  // Clockwise seen from +z, so its normal (0, 0, −1) differs from the no-area answer.
  const face = (): MeshPiece => ({
    expressId: 1,
    modelIndex: 0,
    positions: Float32Array.from([0, 0, 0, 0, 1, 0, 1, 0, 0]),
    indices: Uint32Array.from([0, 1, 2]),
  });
  const withSliver = (): MeshPiece => ({
    expressId: 1,
    modelIndex: 0,
    // The face, then a no-area sliver lying on its edge x = 0.
    positions: Float32Array.from([0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0.25, 0, 0, 0.5, 0, 0, 0.75, 0]),
    indices: Uint32Array.from([3, 4, 5, 0, 1, 2]),
  });
  const down = (x: number, y: number) => ({
    ray: { origin: [x, y, 10] as Vec3, direction: [0, 0, -1] as Vec3 },
    point: [x, y, 0] as Vec3,
  });

  test.each<[string, MeshPiece, number, number, Vec3 | null]>([
    ['a ray through the face', face(), 0.3, 0.05, [0, 0, -1]],
    ['a ray 1 cm outside its edge, within reach', face(), -0.01, 0.05, [0, 0, -1]],
    ['a sliver on that edge does not hide the face', withSliver(), -0.01, 0.05, [0, 0, -1]],
    ['a ray 1 cm outside, beyond reach', face(), -0.01, 0.001, null],
  ])('%s', (_name, piece, x, tolerance, expected) => {
    const { ray, point } = down(x, 0.5);
    expect(pickNormal([piece], ray, point, tolerance, null)).toEqual(expected);
  });

  test('a hit far behind the depth point (the back of the entity) does not answer', () => {
    // The GPU saw the entity at z = 5; its only triangle lies at z = 0, far behind.
    const ray = { origin: [0.3, 0.5, 10] as Vec3, direction: [0, 0, -1] as Vec3 };
    expect(pickNormal([face()], ray, [0.3, 0.5, 5], 0.05, null)).toBeNull();
  });
});
