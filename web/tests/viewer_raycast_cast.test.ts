import { describe, expect, test, vi } from 'vitest';
import { Raycaster } from '../src/viewer/raycast/raycaster';
import { ClipResolver, clipStateOf, type ClipState } from '../src/viewer/raycast/clip';
import type { MeshPiece } from '../src/viewer/types';
import { boxPiece, makeEngine } from './raycast_scene';

// Looking down −z from z = 10: box 1 (far) at z 0..1, box 2 (near) at z 3..4.
const FAR = () => boxPiece(1, [-1, -1, 0], [1, 1, 1]);
const NEAR = () => boxPiece(2, [-1, -1, 3], [1, 1, 4]);

function scene(pieces: MeshPiece[] = [FAR(), NEAR()]) {
  const s = makeEngine(pieces);
  s.aim([0.2, 0.1, 10], [0.2, 0.1, 0]);
  return s;
}

describe('scene ray cast', () => {
  test('the nearest hit wins and describes the triangle it met', () => {
    const { engine, centre } = scene();
    const r = engine.raycastScene(centre.x, centre.y)!;
    expect(r.intersection.expressId).toBe(2);
    expect(r.intersection.distance).toBeCloseTo(6, 9);
    r.intersection.point.forEach((v, k) => expect(v).toBeCloseTo([0.2, 0.1, 4][k]!, 9));
    expect(r.intersection.normal).toEqual([0, 0, 1]);
    expect(r.intersection.modelIndex).toBe(0);
    const { u, v, w } = r.intersection.barycentricCoord;
    expect(u + v + w).toBeCloseTo(1, 12);
    expect(Math.min(u, v, w)).toBeGreaterThanOrEqual(0);
    // The plain cast snaps to the hit triangle's centre, 0.6 wide at 6 m; no corner is near.
    expect(r.snap?.type).toBe('face_center');
  });

  test('the plain cast snaps to a corner of the hit triangle within 0.2 r', () => {
    const { engine, aim, centre } = scene();
    // 6 away, r = 0.6: the corner (−1, −1, 4) is 0.07 from the hit.
    aim([-0.95, -0.95, 10], [-0.95, -0.95, 0]);
    const snap = engine.raycastScene(centre.x, centre.y)!.snap!;
    expect(snap.type).toBe('vertex');
    expect(snap.position).toEqual([-1, -1, 4]);
    expect(
      engine.raycastScene(centre.x, centre.y, { snapOptions: { snapToVertices: false } })!.snap!
        .type,
    ).toBe('face');
  });

  test.each<[string, ClipState, number | null, number]>([
    ['no cut', {}, 2, 4],
    [
      'a plane removing the near box',
      { sectionPlane: { normal: [0, 0, 1], distance: 2, flipped: false } },
      1,
      1,
    ],
    // The near box's front is cut away, so the ray goes on to its back face, seen from inside.
    [
      'a plane through the near box',
      { sectionPlane: { normal: [0, 0, 1], distance: 3.5, flipped: false } },
      2,
      3,
    ],
    // Flipped: keep z ≥ 0.5, which removes the far box's back only.
    [
      'a flipped plane',
      { sectionPlane: { normal: [0, 0, 1], distance: 0.5, flipped: true } },
      2,
      4,
    ],
    ['an extra plane', { extraPlanes: [{ normal: [0, 0, 1], distance: 2, flipped: false }] }, 1, 1],
    [
      'a clip box around the far box',
      { clipBox: { enabled: true, min: [-2, -2, -1], max: [2, 2, 2] } },
      1,
      1,
    ],
    [
      'a disabled clip box',
      { clipBox: { enabled: false, min: [-2, -2, -1], max: [2, 2, 2] } },
      2,
      4,
    ],
    [
      'a box cutting everything',
      { clipBox: { enabled: true, min: [5, 5, 5], max: [6, 6, 6] } },
      null,
      0,
    ],
  ])('with %s', (_name, clip, id, z) => {
    const { engine, centre } = scene();
    const r = engine.raycastScene(centre.x, centre.y, { clip });
    expect(r?.intersection.expressId ?? null).toBe(id);
    if (id !== null) expect(r!.intersection.point[2]).toBeCloseTo(z, 9);
  });

  test('elements exempt from sectioning ignore the planes but keep the clip box', () => {
    const { engine, centre } = scene();
    const plane = { normal: [0, 0, 1] as const, distance: 2, flipped: false };
    const exempt = new Set([2]);
    const hit = (clip: ClipState) =>
      engine.raycastScene(centre.x, centre.y, { clip })?.intersection.expressId;
    expect(hit({ sectionPlane: plane, sectionExcludedIds: exempt })).toBe(2);
    expect(hit({ extraPlanes: [plane], sectionExcludedIds: exempt })).toBe(2);
    const box = { enabled: true, min: [-2, -2, -1] as const, max: [2, 2, 2] as const };
    expect(hit({ clipBox: box, sectionExcludedIds: exempt })).toBe(1);
  });

  test.each<[string, Set<number> | undefined, Set<number> | null | undefined, number | null]>([
    ['nothing hidden', undefined, undefined, 2],
    ['the near box hidden', new Set([2]), undefined, 1],
    ['both hidden', new Set([1, 2]), undefined, null],
    ['the far box isolated', undefined, new Set([1]), 1],
    ['an empty isolation', undefined, new Set(), null],
    ['isolation off (null)', undefined, null, 2],
    ['isolated but hidden', new Set([1]), new Set([1]), null],
  ])('with %s', (_name, hiddenIds, isolatedIds, id) => {
    const { engine, centre } = scene();
    const options = {
      ...(hiddenIds ? { hiddenIds } : {}),
      ...(isolatedIds !== undefined ? { isolatedIds } : {}),
    };
    expect(engine.raycastScene(centre.x, centre.y, options)?.intersection.expressId ?? null).toBe(
      id,
    );
    expect(
      engine.raycastSceneMagnetic(centre.x, centre.y, null, options).intersection?.expressId ??
        null,
    ).toBe(id);
  });

  test('an index count that is no multiple of 3 is reported and the piece never hits', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bad = NEAR();
    bad.indices = new Uint32Array([0, 1, 2, 0, 2, 3, 4]);
    const { engine, centre } = scene([FAR(), bad]);
    expect(engine.raycastScene(centre.x, centre.y)?.intersection.expressId).toBe(1);
    expect(engine.castWorldRay({ origin: [0, 0, 10], direction: [0, 0, -1] }, 100)?.expressId).toBe(
      1,
    );
    expect(warn).toHaveBeenCalledWith('Invalid index count for mesh 2: 7');
  });

  test('indices past the vertex count and non-finite coordinates are skipped', () => {
    const piece = NEAR();
    piece.indices = piece.indices.map((i) => (i >= 20 ? 999 : i));
    // The front face (vertices 20..23) now points nowhere; the back face still hits.
    const caster = new Raycaster();
    const ray = { origin: [0.2, 0.1, 10] as const, direction: [0, 0, -1] as const };
    expect(caster.intersect(ray, [piece])!.point[2]).toBeCloseTo(3, 9);
    const nan = NEAR();
    nan.positions = nan.positions.map((v, i) => (i >= 60 ? NaN : v));
    expect(caster.intersect(ray, [nan])!.point[2]).toBeCloseTo(3, 9);
  });

  test('rays along a face and hits behind or at the origin do not count', () => {
    const caster = new Raycaster();
    const box = FAR();
    // Grazing the top face (y = 1) in its plane: parallel to it; the side faces are met edge-on.
    expect(
      caster.intersect({ origin: [-5, 1, 0.5], direction: [1, 0, 0] }, [box])?.point[0],
    ).toBeCloseTo(-1, 9);
    // Pointing away from the box.
    expect(caster.intersect({ origin: [0, 0, 5], direction: [0, 0, 1] }, [box])).toBeNull();
    // Starting on the front face, looking into the box: only the back face.
    expect(
      caster.intersect({ origin: [0.2, 0.1, 1], direction: [0, 0, -1] }, [box])!.point[2],
    ).toBeCloseTo(0, 9);
  });

  test('the piece origin is added in 64 bits, and item and source triangle ids travel with the hit', () => {
    const far = 5_000_000;
    const piece = boxPiece(9, [far - 1, -1, 0], [far + 1, 1, 1], {
      origin: [far, 0, 0],
      modelIndex: 3,
      geometryItemId: 77,
      sourceTriangleIndices: Uint32Array.from({ length: 12 }, (_, i) => 100 + i),
    });
    const hit = new Raycaster().intersect(
      { origin: [far + 0.25, 0.5, 10], direction: [0, 0, -1] },
      [piece],
    )!;
    expect(hit.point[0]).toBe(far + 0.25);
    expect(hit.distance).toBeCloseTo(9, 12);
    expect(hit.modelIndex).toBe(3);
    expect(hit.geometryItemId).toBe(77);
    expect(hit.sourceTriangleIndex).toBe(100 + hit.triangleIndex);
  });

  test('the world-ray caster stops at its distance and reads the current options', () => {
    const { engine } = scene();
    let hiddenIds = new Set<number>();
    const cast = engine.worldRayCaster(() => ({ hiddenIds }));
    const ray = { origin: [0, 0, 10] as const, direction: [0, 0, -1] as const };
    expect(cast(ray, 5.9)).toBeNull();
    expect(cast(ray, 6.1)).toMatchObject({ expressId: 2, distance: 6, normal: [0, 0, 1] });
    hiddenIds = new Set([2]);
    expect(cast(ray, 100)).toMatchObject({ expressId: 1, distance: 9 });
  });

  test('a canvas without size gives nothing, and exceptions are logged, never thrown', () => {
    const { engine, canvas, scene: fake, centre } = scene();
    canvas.width = 0;
    expect(engine.raycastScene(centre.x, centre.y)).toBeNull();
    expect(engine.raycastSceneMagnetic(centre.x, centre.y, null)).toEqual({
      intersection: null,
      snapTarget: null,
      edgeLock: {
        edge: null,
        meshExpressId: null,
        edgeT: 0,
        shouldLock: false,
        shouldRelease: true,
        isCorner: false,
        cornerValence: 0,
      },
    });
    canvas.width = 300;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.pickPieces = () => {
      throw new Error('lost');
    };
    fake.pickGeometryRevision++;
    expect(engine.raycastScene(centre.x, centre.y)).toBeNull();
    expect(error).toHaveBeenCalledWith('Raycast error:', expect.any(Error));
    expect(engine.raycastSceneMagnetic(centre.x, centre.y, null).intersection).toBeNull();
    expect(error).toHaveBeenCalledWith('Magnetic raycast error:', expect.any(Error));
  });
});

describe('piece list', () => {
  test('is rebuilt when the pick geometry revision moves or the cache is invalidated', () => {
    const { engine, scene: fake, centre } = scene([FAR()]);
    expect(engine.isCacheWarm()).toBe(false);
    expect(engine.raycastScene(centre.x, centre.y)?.intersection.expressId).toBe(1);
    expect(engine.isCacheWarm()).toBe(true);
    fake.pieces = [FAR(), NEAR()];
    // Same revision: the list is still the old one.
    expect(engine.raycastScene(centre.x, centre.y)?.intersection.expressId).toBe(1);
    engine.invalidateBVHCache();
    expect(engine.isCacheWarm()).toBe(false);
    expect(engine.raycastScene(centre.x, centre.y)?.intersection.expressId).toBe(2);
    fake.pieces = [FAR()];
    fake.pickGeometryRevision++;
    expect(engine.isCacheWarm()).toBe(false);
    expect(engine.raycastScene(centre.x, centre.y)?.intersection.expressId).toBe(1);
    engine.clearCaches();
    expect(engine.isCacheWarm()).toBe(false);
  });

  test('lists each piece object once and each instanced occurrence number once', () => {
    const shared = FAR();
    const occurrence = (n: number, z: number) =>
      boxPiece(5, [-1, -1, z], [1, 1, z + 1], { occurrenceKey: `5:occ:${n}` });
    const { engine } = scene([shared, shared, occurrence(0, 3), occurrence(1, 6)]);
    expect(engine.flatIndex.pieces()).toHaveLength(3);
    const ray = { origin: [0, 0, 10] as const, direction: [0, 0, -1] as const };
    expect(engine.castWorldRay(ray, 100)).toMatchObject({ expressId: 5, distance: 3 });
    // An occurrence whose box the ray misses is not a candidate at all.
    const sideways = { origin: [0, 0, 6.5] as const, direction: [1, 0, 0] as const };
    expect(
      engine.flatIndex
        .candidates(sideways, Infinity, () => true)
        .map((p) => p.occurrenceKey ?? 'plain'),
    ).toEqual(['plain', '5:occ:1']);
    expect(engine.castWorldRay(ray, 100, { hiddenIds: new Set([5]) })).toMatchObject({
      expressId: 1,
    });
  });
});

describe('clip state', () => {
  test('turns planes and the box into half-spaces, and keys them', () => {
    const clip = new ClipResolver({
      sectionPlane: { normal: [0, 1, 0], distance: 2, flipped: true },
      clipBox: { enabled: true, min: [-1, -3, -3], max: [1, 3, 3] },
      sectionExcludedIds: new Set([7]),
    });
    expect(clip.keyFor(1)).toBe('0,-1,0,-2;1,0,0,1;-1,0,0,1;0,1,0,3;0,-1,0,3;0,0,1,3;0,0,-1,3');
    expect(clip.keyFor(7)).toBe('1,0,0,1;-1,0,0,1;0,1,0,3;0,-1,0,3;0,0,1,3;0,0,-1,3');
    expect(clip.keeps(1, 0, 2.5, 0)).toBe(true);
    expect(clip.keeps(1, 0, 1.5, 0)).toBe(false);
    expect(clip.keeps(7, 0, 1.5, 0)).toBe(true);
    expect(clip.keeps(7, 0, 1.5, 3.5)).toBe(false);
    expect(clip.keeps(1, 0, 1.9, 0, 0.2)).toBe(true);
    expect(new ClipResolver(null).keyFor(1)).toBe('');
  });

  test('a plane with its kept side and a box give the same cut as the flipped form', () => {
    const state = clipStateOf(
      { normal: [0, 0, 1], distance: 0.5, side: -1 },
      { min: [-2, -2, -1], max: [2, 2, 2] },
      new Set([4]),
    );
    const clip = new ClipResolver(state);
    expect(clip.keeps(1, 0, 0, 1)).toBe(true);
    expect(clip.keeps(1, 0, 0, 0.2)).toBe(false);
    expect(clip.keeps(4, 0, 0, 0.2)).toBe(true);
    expect(clip.keeps(4, 0, 0, 3)).toBe(false);
    expect(new ClipResolver(clipStateOf(null, null)).empty).toBe(true);
  });
});
