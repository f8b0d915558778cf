import { describe, expect, test } from 'vitest';
import { buildClippedView } from '../src/viewer/raycast/clipped_view';
import { ClipResolver, type ClipState } from '../src/viewer/raycast/clip';
import { buildPieceGeometry } from '../src/viewer/raycast/geometry_cache';
import {
  classPasses,
  type PointCloudSet,
  type PointCloudSpatialIndex,
} from '../src/viewer/raycast/point_clouds';
import { screenRadiusToWorld, SnapDetector } from '../src/viewer/raycast/snap_detector';
import type { EdgeLockInput, SnapTarget } from '../src/viewer/raycast/types';
import type { Vec3 } from '../src/viewer/math/vec3';
import { multiply, translation, type Mat4 } from '../src/viewer/math/mat4';
import { boxPiece, FakeCamera, joinPieces, makeEngine, trianglesPiece } from './raycast_scene';

// A beam 100 long, 10 high and deep. Looking down from 10 above its top (y = 10), 20 px make
// r = 1, so edges snap within E = 3 and corners within K = 6.
const BEAM = () => boxPiece(8, [0, 0, 0], [100, 10, 10]);

function beam() {
  const s = makeEngine([BEAM()]);
  const cast = (
    x: number,
    z: number,
    lock: EdgeLockInput | null = null,
    clip: ClipState = {},
    height = 10,
  ) => {
    s.aim([x, 10 + height, z], [x, 10, z]);
    return s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, lock, { clip });
  };
  return { ...s, cast };
}

const close = (a: Vec3 | undefined, b: Vec3) => {
  expect(a).toBeDefined();
  a!.forEach((v, k) => expect(v).toBeCloseTo(b[k]!, 6));
};

describe('magnetic snap on a box', () => {
  test.each<[number, string, Vec3, number, number?]>([
    // Near an end of the front top edge: its corner, where three edges meet, wins outright.
    [3, 'vertex', [0, 10, 0], 1],
    [5, 'vertex', [0, 10, 0], 1],
    [97, 'vertex', [100, 10, 0], 1],
    // Still within 0.08 of the edge's length of the end, but farther than K = 6 from it.
    [7, 'edge', [7, 10, 0], 0.999 * (1 - 0.5 / 3)],
    [50, 'edge', [50, 10, 0], 0.999 * (1 - 0.5 / 3)],
    // From 30 above (r = 3, K = 18) the corner reaches as far as 0.08 of the edge's length.
    [7, 'vertex', [0, 10, 0], 1, 30],
    [9, 'edge', [9, 10, 0], 0.999 * (1 - 0.5 / 9), 30],
  ])(
    '0.5 from the edge at x = %s gives a %s target at %j',
    (x, type, position, confidence, height = 10) => {
      const { cast } = beam();
      const r = cast(x, 0.5, null, {}, height);
      expect(r.intersection?.expressId).toBe(8);
      expect(r.snapTarget?.type).toBe(type);
      close(r.snapTarget?.position, position);
      expect(r.snapTarget!.confidence).toBeCloseTo(confidence, 9);
      expect(r.edgeLock).toMatchObject({
        shouldLock: true,
        shouldRelease: false,
        meshExpressId: 8,
      });
      expect(r.edgeLock.edgeT).toBeCloseTo(x / 100, 9);
      expect(r.edgeLock.isCorner).toBe(type === 'vertex');
      expect(r.edgeLock.cornerValence).toBe(type === 'vertex' ? 3 : 0);
      close(r.edgeLock.edge?.v0, [0, 10, 0]);
      close(r.edgeLock.edge?.v1, [100, 10, 0]);
      expect(r.snapTarget!.metadata?.vertices).toHaveLength(2);
    },
  );

  test('an edge more than E away gives the face candidates and no lock', () => {
    const { cast } = beam();
    const r = cast(50, 4);
    expect(r.snapTarget?.type).toBe('face');
    expect(r.edgeLock).toMatchObject({ edge: null, shouldLock: false, shouldRelease: false });
  });

  test.each([
    [11.4, 'edge'],
    [11.6, 'face'],
  ])('an edge %s high, 1.5 r or less in front of the hit surface, snaps: %s', (y, type) => {
    // A sheet beside the ray, part of the same piece, with its near edge 0.5 aside of the hit.
    const sheet = trianglesPiece(0, [
      [
        [40, y, 4.5],
        [60, y, 4.5],
        [60, y, 8],
      ],
      [
        [40, y, 4.5],
        [60, y, 8],
        [40, y, 8],
      ],
    ]);
    const s = makeEngine([joinPieces(8, [BEAM(), sheet])]);
    s.aim([50, 20, 4], [50, 10, 4]);
    const r = s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null);
    expect(r.intersection?.point[1]).toBeCloseTo(10, 9);
    expect(r.snapTarget?.type).toBe(type);
    if (type === 'edge') close(r.snapTarget?.position, [50, y, 4.5]);
  });

  test('a moved occurrence snaps at its new place though its key stays', () => {
    const occurrence = (dx: number) =>
      boxPiece(8, [dx, 0, 0], [dx + 100, 10, 10], { occurrenceKey: '8:inst:0' });
    const s = makeEngine([occurrence(0)]);
    const corner = () => {
      s.aim(
        [s.scene.pieces[0]!.positions[0]! + 3, 20, 0.5],
        [s.scene.pieces[0]!.positions[0]! + 3, 10, 0.5],
      );
      return s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null).snapTarget?.position;
    };
    close(corner(), [0, 10, 0]);
    s.scene.pieces = [occurrence(20)];
    s.scene.pickGeometryRevision++;
    close(corner(), [20, 10, 0]);
  });

  test('a held edge keeps the cursor farther out than a fresh one, up to its escape radius', () => {
    const { cast } = beam();
    const held = (lockStrength: number): EdgeLockInput => ({
      edge: { v0: [0, 10, 0], v1: [100, 10, 0] },
      meshExpressId: 8,
      lockStrength,
    });
    cast(50, 0.5);
    const kept = cast(50, 4, held(1.5));
    expect(kept.snapTarget?.type).toBe('edge');
    close(kept.snapTarget?.position, [50, 10, 0]);
    // 4 r is beyond the edge radius: the confidence clamps at 0.
    expect(kept.snapTarget!.confidence).toBe(0);
    expect(kept.edgeLock).toMatchObject({ shouldLock: true, shouldRelease: false });
    const lost = cast(50, 4, held(0.5));
    expect(lost.snapTarget?.type).toBe('face');
    expect(lost.edgeLock).toMatchObject({ edge: null, shouldLock: false, shouldRelease: true });
    // A lock on another entity is not this one's to keep or release.
    const other = cast(50, 4, { ...held(1.5), meshExpressId: 9 });
    expect(other.edgeLock.shouldRelease).toBe(false);
  });

  test('a changed cut releases the lock', () => {
    const { cast } = beam();
    const lock: EdgeLockInput = {
      edge: { v0: [0, 10, 0], v1: [100, 10, 0] },
      meshExpressId: 8,
      lockStrength: 1.5,
    };
    cast(50, 0.5);
    const far: ClipState = { sectionPlane: { normal: [1, 0, 0], distance: 1000, flipped: false } };
    const r = cast(50, 4, lock, far);
    expect(r.edgeLock).toMatchObject({ edge: null, shouldRelease: true });
  });

  test.each<[number, number, boolean]>([
    [1.5, 4.37, true],
    [1.5, 4.38, false],
    [0.5, 3.12, true],
    [0.5, 3.13, false],
  ])('strength %s holds at %s r: %s', (lockStrength, distance, holds) => {
    const detector = new SnapDetector();
    const geometry = buildPieceGeometry(BEAM());
    const lock: EdgeLockInput = {
      edge: { v0: [0, 10, 0], v1: [100, 10, 0] },
      meshExpressId: 8,
      lockStrength,
    };
    const r = 2;
    const kept = detector.maintainEdgeLock(lock, [30, 10, -distance * r], r, geometry);
    expect(kept !== null).toBe(holds);
    if (kept) {
      expect(kept.edgeLock.edgeT).toBeCloseTo(0.3, 12);
      close(kept.snapTarget?.position, [30, 10, 0]);
    }
  });

  test('a held edge given reversed still knows its corners', () => {
    const detector = new SnapDetector();
    const geometry = buildPieceGeometry(BEAM());
    const lock: EdgeLockInput = {
      edge: { v0: [100, 10, 0], v1: [0, 10, 0] },
      meshExpressId: 8,
      lockStrength: 1,
    };
    const kept = detector.maintainEdgeLock(lock, [98, 10, 0.5], 1, geometry)!;
    expect(kept.snapTarget?.type).toBe('vertex');
    close(kept.snapTarget?.position, [100, 10, 0]);
    expect(kept.edgeLock).toMatchObject({ isCorner: true, cornerValence: 3 });
    expect(kept.edgeLock.edgeT).toBeCloseTo(0.02, 12);
    // An edge the geometry does not have is used bare: no corner at its ends.
    const bare = detector.maintainEdgeLock(
      { ...lock, edge: { v0: [100, 10, 0], v1: [0, 10, 5] } },
      [98, 10, 0.5],
      1,
      geometry,
    )!;
    expect(bare.snapTarget?.type).toBe('edge');
  });

  test.each<
    [
      string,
      { snapToEdges?: boolean; snapToVertices?: boolean; snapToFaces?: boolean },
      string | null,
    ]
  >([
    ['everything', {}, 'vertex'],
    ['no edges', { snapToEdges: false }, 'vertex'],
    ['no edges nor vertices', { snapToEdges: false, snapToVertices: false }, 'face'],
    ['only edges', { snapToVertices: false, snapToFaces: false }, 'vertex'],
    ['nothing', { snapToEdges: false, snapToVertices: false, snapToFaces: false }, null],
  ])('near a corner with %s on', (_name, snapOptions, type) => {
    const s = makeEngine([BEAM()]);
    s.aim([0.1, 20, 0.1], [0.1, 10, 0.1]);
    const r = s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null, { snapOptions });
    expect(r.snapTarget?.type ?? null).toBe(type);
    if (type === 'vertex') close(r.snapTarget?.position, [0, 10, 0]);
  });

  test('a plain vertex candidate is graded by its distance within 0.2 r', () => {
    const s = makeEngine([BEAM()]);
    s.aim([0.1, 20, 0.1], [0.1, 10, 0.1]);
    const r = s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null, {
      snapOptions: { snapToEdges: false },
    });
    expect(r.snapTarget!.confidence).toBeCloseTo(0.95 - (Math.SQRT2 * 0.1) / 0.2, 6);
  });

  test('a junction inside an edge is offered as a corner when the cursor is near it', () => {
    const plate: Vec3[][] = [
      [
        [0, 0, 0],
        [1, 0, 0],
        [1, 0, 1],
      ],
      [
        [0, 0, 0],
        [1, 0, 1],
        [0, 0, 1],
      ],
      [
        [1, 0, 0],
        [2, 0, 0],
        [2, 0, 1],
      ],
      [
        [1, 0, 0],
        [2, 0, 1],
        [1, 0, 1],
      ],
    ];
    const fin: Vec3[][] = [
      [
        [1, 0, 0],
        [1, -1, 0],
        [1, -1, 1],
      ],
      [
        [1, 0, 0],
        [1, -1, 1],
        [1, 0, 1],
      ],
    ];
    const s = makeEngine([trianglesPiece(4, [...plate, ...fin])]);
    // r = 0.1 one unit above the plate.
    s.aim([1.06, 1, 0.02], [1.06, 0, 0.02]);
    const r = s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null);
    expect(r.snapTarget?.type).toBe('vertex');
    close(r.snapTarget?.position, [1, 0, 0]);
    // A junction is a corner of the snap, not an end of the locked edge.
    expect(r.edgeLock).toMatchObject({ isCorner: false, cornerValence: 0 });
    expect(r.edgeLock.edgeT).toBeCloseTo(0.53, 6);
    s.aim([1.2, 1, 0.02], [1.2, 0, 0.02]);
    expect(s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null).snapTarget?.type).toBe(
      'edge',
    );
  });
});

describe('snapping in a cut view', () => {
  const cube = () => boxPiece(3, [0, 0, 0], [10, 10, 10]);
  const plane: ClipState = { sectionPlane: { normal: [0, 0, 1], distance: 5, flipped: false } };

  test('a section plane through a box gives a closed square outline of cut edges', () => {
    const piece = cube();
    const clip = new ClipResolver(plane);
    const view = buildClippedView(piece, buildPieceGeometry(piece), clip.forEntity(3));
    expect(view.cuts).toHaveLength(1);
    expect(view.cuts![0]!.closed).toBe(true);
    const cut = view.edges.filter((e) => e.cut);
    expect(cut).toHaveLength(4);
    for (const e of cut) {
      expect(e.length).toBeCloseTo(10, 9);
      expect(e.v0[2]).toBeCloseTo(5, 9);
      expect([e.v0Valence, e.v1Valence]).toEqual([2, 2]);
    }
    // The four upright edges end at the cut (a clipped end has valence 2), the top ones are gone.
    const upright = view.edges.filter((e) => !e.cut && e.v1[2] - e.v0[2] > 1);
    expect(upright.map((e) => [e.length, e.v1Valence])).toEqual(Array(4).fill([5, 2]));
    expect(view.edges.filter((e) => !e.cut && e.v0[2] > 6)).toEqual([]);
    expect(view.vertices.every((v) => v[2] <= 5 + 1e-9)).toBe(true);
    expect(view.edges.map((e) => e.index)).toEqual([...view.edges.keys()]);
  });

  test('a ray through the cap snaps to the outline, not to the surface behind it', () => {
    const s = makeEngine([cube()]);
    s.aim([3, 4, 20], [3, 4, 0]);
    const r = s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null, { clip: plane });
    // The cut-away front lets the ray reach the back face, 20 away.
    close(r.intersection?.point, [3, 4, 0]);
    expect(r.snapTarget?.type).toBe('edge');
    close(r.snapTarget?.position, [0, 4, 5]);
    close(r.edgeLock.edge?.v0, [0, 0, 5]);
    close(r.edgeLock.edge?.v1, [0, 10, 5]);
    // Near a corner of the outline: its corner.
    s.aim([0.4, 0.3, 20], [0.4, 0.3, 0]);
    const corner = s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null, { clip: plane });
    expect(corner.snapTarget?.type).toBe('vertex');
    close(corner.snapTarget?.position, [0, 0, 5]);
  });

  test('clipped views are kept per planes and piece, at most 256, then the store starts over', () => {
    const detector = new SnapDetector();
    const piece = cube();
    const camera = new FakeCamera();
    const ray = { origin: [3, 4, 20] as const, direction: [0, 0, -1] as const };
    const hit = (clip: ClipResolver) => {
      const intersection = {
        point: [3, 4, 0] as const,
        normal: [0, 0, -1] as const,
        distance: 20,
        meshIndex: 0,
        triangleIndex: 0,
        expressId: 3,
        modelIndex: 0,
        barycentricCoord: { u: 0, v: 0, w: 1 },
      };
      return detector.viewedGeometry(piece, intersection, { ray, camera, canvasHeight: 200, clip })
        .geometry;
    };
    const at = (d: number) =>
      new ClipResolver({ sectionPlane: { normal: [0, 0, 1], distance: d, flipped: false } });
    const first = hit(at(1));
    expect(hit(at(1))).toBe(first);
    for (let k = 2; k <= 256; k++) hit(at(k / 100 + 1));
    expect(hit(at(1))).toBe(first);
    hit(at(9));
    expect(hit(at(1))).not.toBe(first);
  });

  test('an open outline has no cap, and an exempt element is not cut', () => {
    const open = trianglesPiece(6, [
      [
        [0, 0, 0],
        [10, 0, 0],
        [10, 0, 10],
      ],
    ]);
    const clip = new ClipResolver(plane);
    const view = buildClippedView(open, buildPieceGeometry(open), clip.forEntity(6));
    expect(view.cuts![0]!.closed).toBe(false);
    const s = makeEngine([cube()]);
    s.aim([3, 4, 20], [3, 4, 0]);
    const r = s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null, {
      clip: { ...plane, sectionExcludedIds: new Set([3]) },
    });
    close(r.intersection?.point, [3, 4, 10]);
  });
});

describe('snap radius and ranking', () => {
  test.each<[string, 'perspective' | 'orthographic', number, number]>([
    ['perspective at 10', 'perspective', 10, 1],
    ['perspective at 25', 'perspective', 25, 2.5],
    ['orthographic, any distance', 'orthographic', 1000, 0.5],
  ])('%s', (_name, mode, distance, r) => {
    const camera = new FakeCamera();
    camera.mode = mode;
    camera.orthoSize = 2.5;
    expect(screenRadiusToWorld(camera, 200, 20, distance)).toBeCloseTo(r, 12);
  });

  test('type outranks confidence', () => {
    const t = (type: SnapTarget['type'], confidence: number): SnapTarget => ({
      type,
      confidence,
      position: [0, 0, 0],
      expressId: 1,
    });
    const detector = new SnapDetector();
    expect(
      detector.getBestSnapTarget([t('face', 0.5), t('face', 0.1), t('point_cloud', 1)])?.type,
    ).toBe('face');
    expect(detector.getBestSnapTarget([t('edge', 0.99), t('vertex', 0.01)])?.type).toBe('vertex');
    expect(detector.getBestSnapTarget([t('edge', 0.2), t('edge', 0.7)])?.confidence).toBe(0.7);
    expect(detector.getBestSnapTarget([])).toBeNull();
  });
});

/** A point set searched by brute force, enough to exercise the engine's rule. */
function pointSet(
  expressId: number,
  points: Vec3[],
  classes: number[] = [],
  model: Mat4 | null = null,
): PointCloudSet {
  const index: PointCloudSpatialIndex = {
    pointCount: points.length,
    raycast(q) {
      let best: { point: Vec3; distance: number } | null = null;
      points.forEach((p, i) => {
        const w: Vec3 = [p[0] - q.origin[0], p[1] - q.origin[1], p[2] - q.origin[2]];
        const s = w[0] * q.direction[0] + w[1] * q.direction[1] + w[2] * q.direction[2];
        if (s < 0 || s > q.maxDistance) return;
        const off = Math.hypot(
          w[0] - s * q.direction[0],
          w[1] - s * q.direction[1],
          w[2] - s * q.direction[2],
        );
        if (off > q.radiusAt(s) || !q.accept(p, classes[i] ?? 0)) return;
        if (!best || s < best.distance) best = { point: p, distance: s };
      });
      return best;
    },
  };
  return { expressId, modelIndex: 1, index, model };
}

describe('scan points', () => {
  // A wall face at z = 1 seen from z = 10: the hit is 9 away, where 8 px are 0.36.
  const wall = () => {
    const s = makeEngine([boxPiece(1, [-5, -5, 0], [5, 5, 1])]);
    s.aim([0.2, 0.1, 10], [0.2, 0.1, 0]);
    return s;
  };

  test.each<[string, Vec3, boolean]>([
    ['1 cm in front of the wall', [0.2, 0.1, 1.01], false],
    ['clearly in front', [0.2, 0.1, 2], true],
    ['behind the wall', [0.2, 0.1, 0.5], false],
    ['off the ray by more than 8 px', [1, 0.1, 2], false],
  ])('a point %s wins: %s', (_name, point, wins) => {
    const s = wall();
    s.engine.setPointCloudProvider(() => [pointSet(50, [point])]);
    const r = s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null);
    expect(r.intersection?.expressId).toBe(1);
    expect(r.snapTarget?.type).toBe(wins ? 'point_cloud' : 'face');
    if (wins) {
      expect(r.snapTarget).toMatchObject({ expressId: 50, confidence: 1 });
      expect(r.edgeLock.shouldLock).toBe(false);
    }
  });

  test('hidden sets, masked classes and cut points are skipped; a placed set is searched in its frame', () => {
    const s = wall();
    const front: Vec3 = [0.2, 0.1, 3];
    const provide = (set: PointCloudSet) => s.engine.setPointCloudProvider(() => [set]);
    const target = (options = {}) =>
      s.engine.raycastSceneMagnetic(s.centre.x, s.centre.y, null, options).snapTarget;
    provide(pointSet(50, [front]));
    expect(target({ hiddenIds: new Set([50]) })?.type).toBe('face');
    expect(target({ isolatedIds: new Set([1]) })?.type).toBe('face');
    expect(
      target({ clip: { sectionPlane: { normal: [0, 0, 1], distance: 2, flipped: false } } })?.type,
    ).toBe('face');
    provide({ ...pointSet(50, [front], [2]), classMask: new Uint32Array([0b0110]) });
    expect(target()?.type).toBe('point_cloud');
    provide({ ...pointSet(50, [front], [3]), classMask: new Uint32Array([0b0110]) });
    expect(target()?.type).toBe('face');
    // Doubled and moved by 5 in x: the local point (−2.4, 0.05, 1.5) sits at (0.2, 0.1, 3).
    const scaled = new Float64Array([2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]);
    provide(pointSet(50, [[-2.4, 0.05, 1.5]], [], multiply(translation([5, 0, 0]), scaled)));
    const placed = target();
    expect(placed?.type).toBe('point_cloud');
    close(placed?.position, front);
  });

  test.each<[number[] | null, number, boolean]>([
    [null, 7, true],
    [[0b1000_0000], 7, true],
    [[0b0111_1111], 7, false],
    [[0], 40, true],
    [[0, 1 << 8], 40, true],
    [[0, 0], 40, false],
  ])('class mask %j lets class %s through: %s', (mask, c, passes) => {
    expect(classPasses(mask ? Uint32Array.from(mask) : null, c)).toBe(passes);
  });
});
