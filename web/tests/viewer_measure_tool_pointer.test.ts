import { describe, expect, test, vi } from 'vitest';
import type { Vec3 } from '../src/viewer/math/vec3';
import { MEASURE_SNAP_OPTIONS } from '../src/viewer/measure/tool';
import { measureCanvas, R } from './viewer_measure_tool_fixture';

describe('distance by clicks', () => {
  test('two clicks near corners make a distance between the snapped corners', () => {
    const { store, tool } = measureCanvas();
    store.start('distance');
    expect(tool.click(1, 1, false)).toBe(true);
    expect(tool.click(199, 99, false)).toBe(true);
    tool.contextMenu();
    const chains = store.state.value.chains;
    expect(chains).toHaveLength(1);
    expect(chains[0]).toEqual({
      type: 'distance',
      pts: [
        [0, 0, 0],
        [2, 1, 0],
      ],
    });
  });

  test('an edge point far from its ends, and the midpoint near the middle', () => {
    const { store, tool } = measureCanvas();
    store.start('distance');
    tool.click(60, 5, false);
    tool.click(95, 8, false);
    store.finishChain();
    const [a, b] = store.state.value.chains[0]!.pts as [Vec3, Vec3];
    expect(a[0]).toBeCloseTo(0.6, 9);
    expect(a[1]).toBe(0);
    expect(b).toEqual([1, 0, 0]);
  });

  test('the cast asks for vertices and edges, not faces, in a 30 px radius', () => {
    const castMagnetic = vi.fn(() => ({
      intersection: null,
      snapTarget: null,
      edgeLock: { edge: null, shouldLock: false, shouldRelease: true },
    }));
    const hidden = new Set([3]);
    const { store, tool } = measureCanvas({
      castMagnetic,
      visibility: () => ({ hiddenIds: hidden, isolatedIds: null }),
    });
    store.start('distance');
    tool.click(10, 10, false);
    expect(castMagnetic).toHaveBeenCalledWith(10, 10, expect.anything(), {
      hiddenIds: hidden,
      isolatedIds: null,
      snapOptions: MEASURE_SNAP_OPTIONS,
    });
    expect(MEASURE_SNAP_OPTIONS).toEqual({
      snapToVertices: true,
      snapToEdges: true,
      snapToFaces: false,
      screenSnapRadius: 30,
    });
    // Nothing under the cursor: the click is ignored.
    expect(store.state.value.points).toEqual([]);
  });

  test('Enter and the context menu finish the chain; the context menu is the tool’s only while on', () => {
    const { store, tool } = measureCanvas();
    store.start('distance');
    for (const [x, y] of [
      [1, 1],
      [199, 1],
      [199, 99],
    ])
      tool.click(x!, y!, false);
    expect(tool.keyDown({ key: 'Enter' })).toBe(true);
    expect(store.state.value.chains[0]!.pts).toHaveLength(3);
    store.stop();
    expect(tool.contextMenu()).toBe(false);
  });
});

describe('edge lock', () => {
  test('a held edge grows stickier by 0.1 per cast up to 1.5 and is sent back each time', () => {
    const { store, tool, locks, flush } = measureCanvas();
    store.start('distance');
    for (let i = 0; i < 14; i++) {
      tool.pointerMove(100, 5, false);
      flush();
    }
    expect(locks[0]!.edge).toBeNull();
    const strengths = locks.slice(1).map((l) => Math.round(l.lockStrength * 10) / 10);
    expect(strengths).toEqual([0.5, 0.6, 0.7, 0.8, 0.9, 1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.5, 1.5]);
    expect(locks[1]!.edge).toEqual({ v0: [0, 0, 0], v1: [2, 0, 0] });
    expect(locks[1]!.meshExpressId).toBe(7);
  });

  test.each([
    [1.5, 4.3, true],
    [1.5, 4.45, false],
    [0.5, 3.1, true],
    [0.5, 3.2, false],
  ])('with strength %s the lock holds at %s r from the edge: %s', (strength, reach, holds) => {
    const { store, tool, flush } = measureCanvas();
    store.start('distance');
    // A few casts on the edge build the strength; the edge's own snap reach is 3 r.
    const casts = Math.round((strength - 0.5) / 0.1) + 1;
    for (let i = 0; i < casts; i++) {
      tool.pointerMove(100, 1, false);
      flush();
    }
    expect(tool.edgeLock.strength).toBeCloseTo(strength, 9);
    tool.pointerMove(100, reach * R * 100, false);
    flush();
    const snap = tool.snap.value!;
    if (holds) {
      expect(snap.kind).toBe('mid');
      expect(snap.point).toEqual([1, 0, 0]);
      expect(snap.edge).toEqual([
        [0, 0, 0],
        [2, 0, 0],
      ]);
    } else {
      expect(snap.kind).toBe('free');
      expect(tool.edgeLock.edge).toBeNull();
    }
  });
});

describe('preview', () => {
  test('moves are evaluated once per frame, at the latest position, and add no history', () => {
    const { store, tool, flush, casts, history } = measureCanvas();
    store.start('distance');
    tool.click(1, 1, false);
    const depth = history.depth;
    tool.pointerMove(50, 40, false);
    tool.pointerMove(120, 60, false);
    tool.pointerMove(150, 50, false);
    expect(casts()).toBe(1);
    flush();
    expect(casts()).toBe(2);
    expect(store.state.value.preview).toEqual([1.5, 0.5, 0]);
    expect(store.state.value.points).toHaveLength(1);
    expect(history.depth).toBe(depth);
    expect(store.state.value.canUndo).toBe(false);
    tool.pointerLeave();
    expect(store.state.value.preview).toBeNull();
  });

  test('Shift keeps the next point on the dominant axis from the last one', () => {
    const { store, tool, flush } = measureCanvas();
    store.start('distance');
    tool.click(1, 1, false);
    tool.pointerMove(150, 50, true);
    flush();
    expect(tool.snap.value).toMatchObject({ kind: 'axis', axis: 'x', point: [1.5, 0, 0] });
    tool.click(150, 40, true);
    expect(store.state.value.points[1]).toEqual([1.5, 0, 0]);
  });

  test('plane previews only on faces parallel to the first', () => {
    let normal: Vec3 = [0, 0, 1];
    const { store, tool, flush } = measureCanvas({
      castFace: (x, y) => ({ point: [x / 100, y / 100, 0], normal, expressId: 1 }),
    });
    store.start('plane');
    tool.click(10, 10, false);
    normal = [0, Math.sin(0.03), Math.cos(0.03)];
    tool.pointerMove(50, 50, false);
    flush();
    expect(store.state.value.preview).toBeNull();
    tool.click(50, 50, false);
    expect(store.state.value.chains).toHaveLength(0);
    normal = [0, 0, -1];
    tool.pointerMove(60, 50, false);
    flush();
    expect(store.state.value.preview).toEqual([0.6, 0.5, 0]);
    tool.click(60, 50, false);
    expect(store.state.value.chains[0]).toMatchObject({ type: 'plane', normal: [0, 0, 1] });
  });
});
