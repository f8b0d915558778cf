import { describe, expect, test, vi } from 'vitest';
import { CoordinateHandler } from '../src/viewer/bridge/coordinate_handler';
import type { MeshData } from '../src/viewer/types';

function mesh(...points: [number, number, number][]): MeshData {
  return {
    expressId: 1,
    positions: new Float32Array(points.flat()),
    normals: new Float32Array(points.length * 3),
    indices: new Uint32Array(0),
    color: [1, 1, 1, 1],
  };
}

const xyz = (m: MeshData) => Array.from(m.positions);

describe('whole-set processing', () => {
  test('a model near the origin keeps its coordinates and gets no shift', () => {
    const m = mesh([1, 2, 3], [-4, 5, 9_000]);
    const info = new CoordinateHandler().processMeshes([m]);
    expect(info.hasLargeCoordinates).toBe(false);
    expect(info.originShift).toEqual({ x: 0, y: 0, z: 0 });
    expect(info.shiftedBounds).toEqual({
      min: { x: -4, y: 2, z: 3 },
      max: { x: 1, y: 5, z: 9_000 },
    });
    expect(xyz(m)).toEqual([1, 2, 3, -4, 5, 9_000]);
  });

  test('a far model is shifted by the centre of its bounds; garbage points become zero', () => {
    const m = mesh([500_000, 10, 0], [500_100, 30, 40], [NaN, 0, 0], [2e7, 0, 0]);
    const info = new CoordinateHandler().processMeshes([m]);
    expect(info.hasLargeCoordinates).toBe(true);
    expect(info.originShift).toEqual({ x: 500_050, y: 20, z: 20 });
    expect(info.originalBounds).toEqual({
      min: { x: 500_000, y: 10, z: 0 },
      max: { x: 500_100, y: 30, z: 40 },
    });
    expect(info.shiftedBounds).toEqual({
      min: { x: -50, y: -10, z: -20 },
      max: { x: 50, y: 10, z: 20 },
    });
    expect(xyz(m)).toEqual([-50, -10, -20, 50, 10, 20, 0, 0, 0, 0, 0, 0]);
  });

  test('without one valid point the information is zero and the fact is logged', () => {
    const log = vi.fn();
    const info = new CoordinateHandler(log).processMeshes([mesh([Infinity, 0, 0])]);
    expect(log).toHaveBeenCalledWith('[CoordinateHandler] No valid coordinates found in geometry');
    expect(info.originShift).toEqual({ x: 0, y: 0, z: 0 });
    expect(info.originalBounds).toEqual({ min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } });
    expect(info.hasLargeCoordinates).toBe(false);
  });
});

describe('incremental processing', () => {
  test('the first batch of a far model fixes the shift; later batches are shifted by the same', () => {
    const h = new CoordinateHandler();
    const first = mesh([400_000, 0, 0], [400_200, 0, 100]);
    h.processMeshesIncremental([first]);
    expect(h.getCurrentCoordinateInfo().originShift).toEqual({ x: 400_100, y: 0, z: 50 });
    expect(xyz(first)).toEqual([-100, 0, -50, 100, 0, 50]);
    const later = mesh([400_300, 5, 60]);
    h.processMeshesIncremental([later]);
    expect(xyz(later)).toEqual([200, 5, 10]);
    const info = h.getFinalCoordinateInfo();
    expect(info.hasLargeCoordinates).toBe(true);
    expect(info.originalBounds.max).toEqual({ x: 400_300, y: 5, z: 100 });
    expect(info.shiftedBounds.max).toEqual({ x: 200, y: 5, z: 50 });
  });

  test('a model whose meshes mostly start near the origin counts as centred and is not shifted', () => {
    const h = new CoordinateHandler();
    // Two of three meshes start within 10,000; the third's far vertex is beyond the centred limit.
    const far = mesh([20_000, 0, 0]);
    h.processMeshesIncremental([mesh([1, 1, 1]), mesh([-20, 3, 4]), far]);
    const info = h.getCurrentCoordinateInfo();
    expect(info.hasLargeCoordinates).toBe(false);
    expect(info.originalBounds).toEqual({ min: { x: -20, y: 1, z: 1 }, max: { x: 1, y: 3, z: 4 } });
    expect(xyz(far)).toEqual([0, 0, 0]);
  });

  test('an engine that applied its offset makes the model centred with the 10,000 limit', () => {
    const h = new CoordinateHandler();
    h.setEngineMetadata({
      rtcApplied: true,
      rtcOffset: { x: 1e6, y: 2e6, z: 0 },
      lengthUnitScale: 0.001,
    });
    // Only one of two meshes starts near the origin: without the engine's word it would not count.
    const stray = mesh([15_000, 0, 0], [2, 2, 2]);
    h.processMeshesIncremental([stray, mesh([1, 1, 1])]);
    const info = h.getCurrentCoordinateInfo();
    expect(info.originShift).toEqual({ x: 0, y: 0, z: 0 });
    expect(info.originalBounds).toEqual({ min: { x: 1, y: 1, z: 1 }, max: { x: 2, y: 2, z: 2 } });
    expect(info.rtcOffset).toEqual({ x: 1e6, y: 2e6, z: 0 });
    expect(info.lengthUnitScale).toBe(0.001);
    expect(xyz(stray)).toEqual([0, 0, 0, 2, 2, 2]);
  });

  test('fast bounds read only first and last vertices; non-credible ones are recomputed and counted', () => {
    const h = new CoordinateHandler();
    h.processMeshesIncremental([mesh([0, 0, 0], [10, 10, 10])]);
    // Centred: the middle vertex is not read for the bounds.
    h.processMeshesIncremental([mesh([1, 1, 1], [9_000, 9_000, 9_000], [2, 2, 2])]);
    expect(h.getCurrentCoordinateInfo().originalBounds.max).toEqual({ x: 10, y: 10, z: 10 });
    expect(h.getCurrentCoordinateInfo().boundsRecoveryFallbackCount).toBe(0);
    // A garbage first vertex spoils the fast bounds: recomputed point by point.
    h.processMeshesIncremental([mesh([Infinity, 0, 0], [20, 30, 40], [1, 1, 1])]);
    const info = h.getCurrentCoordinateInfo();
    expect(info.originalBounds.max).toEqual({ x: 20, y: 30, z: 40 });
    expect(info.boundsRecoveryFallbackCount).toBe(1);
  });

  test('before any valid bound the information is all zero', () => {
    const h = new CoordinateHandler();
    h.processMeshesIncremental([mesh([NaN, NaN, NaN])]);
    const info = h.getFinalCoordinateInfo();
    expect(info.originShift).toEqual({ x: 0, y: 0, z: 0 });
    expect(info.shiftedBounds).toEqual({ min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } });
    expect(info.hasLargeCoordinates).toBe(false);
  });

  test('reset forgets the shift of the previous model', () => {
    const h = new CoordinateHandler();
    h.processMeshesIncremental([mesh([400_000, 0, 0], [400_200, 0, 0])]);
    h.reset();
    const m = mesh([1, 2, 3]);
    h.processMeshesIncremental([m]);
    expect(h.getCurrentCoordinateInfo().originShift).toEqual({ x: 0, y: 0, z: 0 });
    expect(xyz(m)).toEqual([1, 2, 3]);
  });
});

describe('trusted incremental processing', () => {
  test('native data is never moved; the bounds come from first and last vertices', () => {
    const h = new CoordinateHandler();
    const m = mesh([450_000, 0, 0], [1e6, 1e6, 1e6], [450_010, 5, 5]);
    h.processMeshesIncrementalTrusted([m]);
    expect(xyz(m)).toEqual([450_000, 0, 0, 1e6, 1e6, 1e6, 450_010, 5, 5]);
    const info = h.getCurrentCoordinateInfo();
    expect(info.originShift).toEqual({ x: 0, y: 0, z: 0 });
    expect(info.hasLargeCoordinates).toBe(false);
    expect(info.originalBounds).toEqual({
      min: { x: 450_000, y: 0, z: 0 },
      max: { x: 450_010, y: 5, z: 5 },
    });
  });
});
