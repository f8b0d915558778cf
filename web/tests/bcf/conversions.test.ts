// Viewpoints from the viewer's scene record and back, with a fake capture standing in for the
// viewer: the camera, section plane, clip box, colours and the checks on restore.
import { describe, expect, test } from 'vitest';
import {
  CLIPPING_MESSAGE,
  boxPlanes,
  componentsFrom,
  levelUp,
  parseBcfColor,
  sceneFromViewpoint,
  viewpointFromScene,
  type BcfScene,
  type CameraPose,
  type V3,
} from '../../src/viewer/saved_view/conversions';

function pose(eye: V3, target: V3, more: Partial<CameraPose> = {}): CameraPose {
  return {
    version: 1,
    coordinateSpace: 'ifc-local-z-up',
    eye,
    target,
    projection: 'perspective',
    verticalFovRadians: Math.PI / 3,
    viewport: { width: 1600, height: 900 },
    ...more,
  };
}

const ORIGIN: V3 = [100, 200, 10];
const capture = (scene: Partial<BcfScene>, cam = pose([0, 0, 10], [10, 0, 10])) =>
  viewpointFromScene({ guid: 'g', scene: { camera: cam, origin: ORIGIN, ...scene } });
const current: BcfScene = { camera: pose([0, 0, 0], [0, 5, 0]), origin: ORIGIN };

function close(a: { x: number; y: number; z: number } | undefined, b: V3) {
  expect(a).toBeDefined();
  expect(a!.x).toBeCloseTo(b[0], 9);
  expect(a!.y).toBeCloseTo(b[1], 9);
  expect(a!.z).toBeCloseTo(b[2], 9);
}

describe('capture', () => {
  test('camera: absolute eye, unit direction, level up and the viewport aspect', () => {
    const vp = capture({}, pose([1, 2, 3], [4, 6, 3]));
    const cam = vp.perspectiveCamera!;
    close(cam.cameraViewPoint, [101, 202, 13]);
    close(cam.cameraDirection, [0.6, 0.8, 0]);
    close(cam.cameraUpVector, [0, 0, 1]);
    expect(cam.fieldOfView).toBeCloseTo(60, 9);
    expect(cam.aspectRatio).toBeCloseTo(16 / 9, 12);
  });

  test.each([
    ['straight down', [0, 0, -1] as V3, [0, 1, 0] as V3],
    ['straight up', [0, 0, 1] as V3, [0, -1, 0] as V3],
  ])('looking %s takes side (1, 0, 0)', (_n, dir, up) => {
    const vp = capture({}, pose([0, 0, 0], dir));
    close(vp.perspectiveCamera!.cameraUpVector, up);
    // The up vector is the side (1, 0, 0) crossed with the direction.
    const side: V3 = [1, 0, 0];
    close(vp.perspectiveCamera!.cameraUpVector, [
      side[1] * dir[2] - side[2] * dir[1],
      side[2] * dir[0] - side[0] * dir[2],
      side[0] * dir[1] - side[1] * dir[0],
    ]);
  });

  test('orthographic scale is 2 × distance × tan(fov / 2)', () => {
    const fov = 0.7;
    const vp = capture(
      {},
      pose([0, 0, 0], [0, 8, 0], { projection: 'orthographic', verticalFovRadians: fov }),
    );
    expect(vp.perspectiveCamera).toBeUndefined();
    expect(vp.orthogonalCamera!.viewToWorldScale).toBeCloseTo(2 * 8 * Math.tan(fov / 2), 12);
  });

  test('plane [0, 0, 1, 3] is one clipping plane at (0, 0, 3) + origin facing down, and restores', () => {
    const vp = capture({ plane: [0, 0, 1, 3] });
    expect(vp.clippingPlanes).toHaveLength(1);
    close(vp.clippingPlanes![0]!.location, [100, 200, 13]);
    close(vp.clippingPlanes![0]!.direction, [0, 0, -1]);
    const { scene } = sceneFromViewpoint(vp, current);
    expect(scene.plane).toEqual([-0, -0, 1, 3].map((x) => expect.closeTo(x, 9)));
    expect(scene.clipBox).toBeNull();
  });

  test('an unnormalised tilted plane restores to the same plane', () => {
    const vp = capture({ plane: [2, 0, 2, 4] });
    const [a, b, c, d] = sceneFromViewpoint(vp, current).scene.plane!;
    // 2x + 2z = 4 is the plane with unit normal (1, 0, 1)/√2 at offset 4 / (2√2) = √2.
    expect([a, b, c, d]).toEqual(
      [Math.SQRT1_2, 0, Math.SQRT1_2, Math.SQRT2].map((x) => expect.closeTo(x, 9)),
    );
  });

  test('a clip box round-trips as six planes', () => {
    const box: [V3, V3] = [
      [-1, -2, -3],
      [4, 5, 6],
    ];
    const vp = capture({ clipBox: box });
    expect(vp.clippingPlanes).toHaveLength(6);
    const { scene } = sceneFromViewpoint(vp, current);
    expect(scene.clipBox).toEqual(box.map((p) => p.map((x) => expect.closeTo(x, 9))));
    expect(scene.plane).toBeNull();
    // With one more arbitrary plane both come back.
    const both = sceneFromViewpoint(capture({ clipBox: box, plane: [1, 1, 0, 2] }), current).scene;
    expect(both.clipBox).not.toBeNull();
    expect(both.plane![3]).toBeCloseTo(Math.SQRT2, 9);
  });

  test('lines go absolute, two points each', () => {
    const vp = capture({
      lines: [
        [0, 0, 0],
        [1, 0, 0],
        [1, 1, 1],
        [2, 2, 2],
      ],
    });
    expect(vp.lines).toHaveLength(2);
    close(vp.lines![1]!.endPoint, [102, 202, 12]);
    expect(sceneFromViewpoint(vp, current).scene.lines).toEqual([
      [0, 0, 0],
      [1, 0, 0],
      [1, 1, 1],
      [2, 2, 2],
    ]);
  });

  test('components: selection, hidden or isolated visibility and colours as AARRGGBB', () => {
    expect(
      componentsFrom({
        selected: ['A'],
        hidden: ['B'],
        colors: new Map([
          ['A', { rgb: 0xff3333 }],
          ['C', { rgb: 0xff3333 }],
          ['D', { rgb: 0x00ff00, alpha: 0x80 }],
        ]),
      }),
    ).toEqual({
      selection: [{ ifcGuid: 'A' }],
      visibility: { defaultVisibility: true, exceptions: [{ ifcGuid: 'B' }] },
      coloring: [
        { color: 'FFFF3333', components: [{ ifcGuid: 'A' }, { ifcGuid: 'C' }] },
        { color: '8000FF00', components: [{ ifcGuid: 'D' }] },
      ],
    });
    expect(
      componentsFrom({ selected: [], hidden: ['B'], isolated: ['A', 'B'] }).visibility,
    ).toEqual({
      defaultVisibility: false,
      exceptions: [{ ifcGuid: 'A' }],
    });
  });
});

describe('restore', () => {
  test('perspective: eye relative to the origin, target at the current distance', () => {
    const vp = capture({}, pose([1, 2, 3], [1, 2, 13]));
    const { scene, rotated } = sceneFromViewpoint(vp, current);
    expect(scene.camera.eye.map((x) => Math.round(x * 1e9) / 1e9)).toEqual([1, 2, 3]);
    // The current camera is 5 from its target.
    expect(scene.camera.target.map((x) => Math.round(x * 1e9) / 1e9)).toEqual([1, 2, 8]);
    expect(rotated).toBe(false);
  });

  test('orthographic: distance = scale / (2 tan(fov / 2)) with the current field of view', () => {
    const vp = capture({}, pose([0, 0, 0], [0, 8, 0], { projection: 'orthographic' }));
    const { scene } = sceneFromViewpoint(vp, current);
    expect(scene.camera.projection).toBe('orthographic');
    expect(scene.camera.target[1]).toBeCloseTo(8, 9);
  });

  test.each([
    [0.999, false],
    [0.99, true],
  ])('an up vector at dot %s is rotated: %s', (d, rotated) => {
    const vp = capture({}, pose([0, 0, 0], [1, 0, 0]));
    // Tilt the level up (0, 0, 1) towards +y so that its dot with the level one is d.
    vp.perspectiveCamera!.cameraUpVector = { x: 0, y: Math.sqrt(1 - d * d), z: d };
    expect(sceneFromViewpoint(vp, current).rotated).toBe(rotated);
  });

  test.each([
    [
      'two non-parallel arbitrary planes',
      (vp: ReturnType<typeof capture>) => {
        vp.clippingPlanes = [
          { location: { x: 0, y: 0, z: 0 }, direction: { x: 1, y: 1, z: 0 } },
          { location: { x: 0, y: 0, z: 0 }, direction: { x: 0, y: 1, z: 1 } },
        ];
      },
      CLIPPING_MESSAGE,
    ],
    [
      'a box with a face missing',
      (vp: ReturnType<typeof capture>) => {
        vp.clippingPlanes = boxPlanes([0, 0, 0], [1, 1, 1], [0, 0, 0]).slice(1);
      },
      CLIPPING_MESSAGE,
    ],
    [
      'a zero direction',
      (vp: ReturnType<typeof capture>) => {
        vp.perspectiveCamera!.cameraDirection = { x: 0, y: 0, z: 1e-9 };
      },
      'Invalid BCF direction',
    ],
    [
      'a non-finite eye',
      (vp: ReturnType<typeof capture>) => {
        vp.perspectiveCamera!.cameraViewPoint = { x: NaN, y: 0, z: 0 };
      },
      'Invalid BCF coordinates',
    ],
    [
      'a field of view of 180',
      (vp: ReturnType<typeof capture>) => {
        vp.perspectiveCamera!.fieldOfView = 180;
      },
      'Invalid BCF field of view',
    ],
    [
      'an orthographic scale of 0',
      (vp: ReturnType<typeof capture>) => {
        const cam = vp.perspectiveCamera!;
        vp.perspectiveCamera = undefined;
        vp.orthogonalCamera = { ...cam, viewToWorldScale: 0 };
      },
      'Invalid BCF orthographic scale',
    ],
  ])('%s fails', (_name, spoil, message) => {
    const vp = capture({});
    spoil(vp);
    expect(() => sceneFromViewpoint(vp, current)).toThrow(message);
  });

  test.each([
    ['FF3333', { rgb: 0xff3333, alpha: 255 }],
    ['80ff3333', { rgb: 0xff3333, alpha: 0x80 }],
    ['FFF', null],
    ['GG3333', null],
    ['FF33331', null],
  ])('colour %s', (text, want) => {
    if (want) expect(parseBcfColor(text)).toEqual(want);
    else expect(() => parseBcfColor(text)).toThrow('Invalid BCF component color');
  });

  test('the level up of a horizontal view is +Z', () => {
    expect(levelUp([0, 1, 0]).map((x) => x + 0)).toEqual([0, 0, 1]);
  });
});
