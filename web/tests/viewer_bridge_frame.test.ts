import { afterEach, describe, expect, test } from 'vitest';
import {
  alignToNativeFrame,
  nativeFrame,
  rotateMesh,
  rotationFromMat4,
  rotationToMat4,
  type ModelCoordinates,
} from '../src/viewer/bridge/native_frame';
import { transformPoint } from '../src/viewer/math/mat4';
import type { CoordinateInfo, MeshData } from '../src/viewer/types';
import { installBridge } from './fake_bridge';

// The engine's baked basis: a quarter turn about IFC's z axis, then a move by (10, 20, 30).
const BASIS = [0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1];

function info(): CoordinateInfo {
  return {
    originShift: { x: 1, y: 2, z: 3 },
    originalBounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 2, z: 3 } },
    shiftedBounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 2, z: 3 } },
    hasLargeCoordinates: true,
    rtcOffset: { x: 100, y: 200, z: 300 },
    rtcFrame: [1, 0, 0],
  };
}

afterEach(() => {
  delete window.__QUOVIX_IPC__;
});

describe('native frame alignment', () => {
  test('a known basis gives its Y-up rotation, the shifted origin and the rotated box', () => {
    const r = alignToNativeFrame(info(), { worldToBakedBasis: BASIS, lengthUnitScale: 0.001 });
    if (!r.ok) throw new Error(r.error);
    expect(r.rotation.matrix.map((v) => v + 0)).toEqual([0, 0, -1, 0, 1, 0, 1, 0, 0]);
    expect(r.rotation.isIdentity).toBe(false);
    // l = (1, 2, 3) + (100, 300, −200); R·l = (197, 302, 101); s = −Aᵀt = (−20, 10, −30).
    expect(r.coordinateInfo.originShift).toEqual({ x: 177, y: 272, z: 91 });
    expect(r.coordinateInfo.shiftedBounds).toEqual({
      min: { x: -3, y: 0, z: 0 },
      max: { x: 0, y: 2, z: 1 },
    });
    expect(r.coordinateInfo.rtcOffset).toBeUndefined();
    expect(r.coordinateInfo.rtcFrame).toBeUndefined();
    expect(r.coordinateInfo.lengthUnitScale).toBe(0.001);
  });

  test('a site-local model without a basis takes the site transform and the published IFC shift', () => {
    const identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
    const r = alignToNativeFrame(
      { ...info(), rtcOffset: { x: 0, y: 0, z: 0 } },
      {
        meshCoordinateSpace: 'site_local',
        siteTransform: identity,
        originShiftIfc: { x: 5, y: 6, z: 7 },
      },
    );
    if (!r.ok) throw new Error(r.error);
    expect(r.rotation.isIdentity).toBe(true);
    expect(r.coordinateInfo.originShift).toEqual({ x: 6, y: 9, z: -3 });
    expect(r.coordinateInfo.shiftedBounds).toEqual(info().shiftedBounds);
  });

  test.each<[string, ModelCoordinates]>([
    ['a basis of 15 numbers', { worldToBakedBasis: BASIS.slice(1) }],
    ['a basis with a NaN', { worldToBakedBasis: [NaN, ...BASIS.slice(1)] }],
    [
      'a site transform with an infinity',
      { meshCoordinateSpace: 'site_local', siteTransform: [Infinity, ...BASIS.slice(1)] },
    ],
  ])('%s is an invalid frame', (_what, coordinates) => {
    expect(alignToNativeFrame(info(), coordinates)).toEqual({
      ok: false,
      error: 'Invalid native geometry frame',
    });
  });

  test('rotateMesh turns positions, normals and origin, and leaves the identity alone', () => {
    const r = alignToNativeFrame(info(), { worldToBakedBasis: BASIS });
    if (!r.ok) throw new Error(r.error);
    const mesh: MeshData = {
      expressId: 1,
      positions: new Float32Array([1, 2, 3]),
      normals: new Float32Array([0, 0, 1]),
      indices: new Uint32Array([0, 0, 0]),
      color: [1, 1, 1, 1],
      origin: [1, 0, 0],
    };
    rotateMesh(mesh, r.rotation);
    expect(Array.from(mesh.positions)).toEqual([-3, 2, 1]);
    expect(Array.from(mesh.normals)).toEqual([-1, 0, 0]);
    expect(mesh.origin!.map((v) => v + 0)).toEqual([0, 0, 1]);
    rotateMesh(mesh, { matrix: [1, 0, 0, 0, 1, 0, 0, 0, 1], isIdentity: true });
    expect(Array.from(mesh.positions)).toEqual([-3, 2, 1]);
  });

  test('the rotation as a renderer matrix turns points as rotateMesh does, and comes back', () => {
    const r = alignToNativeFrame(info(), { worldToBakedBasis: BASIS });
    if (!r.ok) throw new Error(r.error);
    const m = rotationToMat4(r.rotation);
    expect(transformPoint(m, [1, 2, 3]).map((v) => v + 0)).toEqual([-3, 2, 1]);
    expect(rotationFromMat4(m)).toEqual(r.rotation);
    expect(
      rotationFromMat4(rotationToMat4({ matrix: [1, 0, 0, 0, 1, 0, 0, 0, 1], isIdentity: true }))
        .isIdentity,
    ).toBe(true);
  });

  test('nativeFrame reads the stream manifest and aligns to its coordinates', async () => {
    const b = installBridge((cmd) =>
      cmd === 'get_native_geometry_cache_manifest'
        ? { version: 1, coordinates: { worldToBakedBasis: BASIS } }
        : null,
    );
    const r = await nativeFrame(info(), 'native-0-5');
    if (!r.ok) throw new Error(r.error);
    expect(b.calls[0]).toMatchObject({
      cmd: 'get_native_geometry_cache_manifest',
      args: { cacheKey: 'native-0-5' },
    });
    expect(r.coordinates.worldToBakedBasis).toEqual(BASIS);
    expect(r.coordinateInfo.originShift).toEqual({ x: 177, y: 272, z: 91 });
  });

  test.each([
    ['no manifest', null],
    ['a manifest without coordinates', { version: 1, totalMeshes: 3 }],
  ])('nativeFrame fails on %s', async (_what, manifest) => {
    installBridge(() => manifest);
    expect(await nativeFrame(info(), 'native-0-5')).toEqual({
      ok: false,
      error: 'The native engine did not publish the model coordinate frame',
    });
  });
});
