import { describe, expect, test, vi } from 'vitest';
import type { Vec3 } from '../src/viewer/math/vec3';
import type { MeshPiece } from '../src/viewer/measure/mesh_features';
import { measureCanvas } from './viewer_measure_tool_fixture';

/** Two triangles making the unit square at z = 0 (the clicked face). */
const SQUARE: MeshPiece = {
  positions: new Float64Array([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0]),
  indices: new Uint32Array([0, 1, 2, 0, 2, 3]),
};

/** A cube of side 0.02 around `c`: one bolt's mesh. */
function bolt(c: Vec3): MeshPiece {
  const h = 0.01;
  const positions: number[] = [];
  for (let i = 0; i < 8; i++)
    positions.push(c[0] + (i & 1 ? h : -h), c[1] + (i & 2 ? h : -h), c[2] + (i & 4 ? h : -h));
  const indices = [0, 1, 3, 0, 3, 2, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 3, 7, 2, 7, 6];
  return { positions: new Float64Array(positions), indices: new Uint32Array(indices) };
}

describe('clicks by measuring type', () => {
  test('xyz finishes at the second click; angle and radius at the third', () => {
    const { store, tool } = measureCanvas();
    store.start('xyz');
    tool.click(1, 1, false);
    tool.click(199, 99, false);
    expect(store.state.value.chains[0]).toMatchObject({ type: 'xyz' });
    store.start('angle');
    tool.click(199, 1, false);
    tool.click(1, 1, false);
    expect(store.state.value.points).toHaveLength(2);
    tool.click(1, 99, false);
    expect(store.state.value.chains[1]).toMatchObject({ type: 'angle' });
    expect(store.state.value.points).toHaveLength(0);
  });

  test('project: a point, then an edge; the foot lies on the edge’s infinite line', () => {
    const { store, tool } = measureCanvas();
    store.start('project');
    tool.click(150, 50, false); // free point inside the rectangle (no edge within 3 r)
    expect(store.state.value.points).toEqual([[1.5, 0.5, 0]]);
    tool.click(150, 50, false); // not an edge: refused
    expect(store.state.value.chains).toHaveLength(0);
    tool.click(60, 95, false); // the top edge
    const chain = store.state.value.chains[0]!;
    expect(chain.type).toBe('project');
    expect(chain.pts[1]![0]).toBeCloseTo(1.5, 9);
    expect(chain.pts[1]![1]).toBeCloseTo(1, 9);
  });

  test('angle2: two edges make one chain', () => {
    const { store, tool } = measureCanvas();
    store.start('angle2');
    tool.click(150, 50, false);
    expect(store.state.value.firstLine).toBeNull();
    tool.click(60, 5, false);
    expect(store.state.value.firstLine).not.toBeNull();
    tool.click(195, 40, false);
    expect(store.state.value.chains[0]!.lines).toEqual([
      [
        [0, 0, 0],
        [2, 0, 0],
      ],
      [
        [2, 0, 0],
        [2, 1, 0],
      ],
    ]);
  });

  test('axis: the grid line nearest the cursor within 14 px gives the plan foot', () => {
    const grid: [Vec3, Vec3][] = [
      [
        [3, 0, -5],
        [3, 0, 5],
      ],
      [
        [0, 0, 5],
        [10, 0, 5],
      ],
    ];
    const { store, tool } = measureCanvas({
      gridLines: () => grid,
      project: (p) => [p[0] * 100, p[2] * 100 + 500],
    });
    store.start('axis');
    tool.click(150, 50, false);
    tool.click(320, 900, false); // 20 px from the first line: too far
    expect(store.state.value.chains).toHaveLength(0);
    tool.click(310, 900, false);
    const chain = store.state.value.chains[0]!;
    expect(chain.type).toBe('axis');
    expect(chain.pts).toEqual([
      [1.5, 0.5, 0],
      [3, 0.5, 0],
    ]);
  });

  test('face: the clicked face’s outline with its normal', () => {
    const { store, tool } = measureCanvas({ entityPieces: () => [SQUARE] });
    store.start('face');
    tool.click(50, 50, false);
    const face = store.state.value.faces[0]!;
    expect(face.normal).toEqual([0, 0, 1]);
    expect(face.corners).toHaveLength(4);
  });

  test('a click that finds no face leaves the store unchanged', () => {
    const { store, tool } = measureCanvas({ castFace: () => null, entityPieces: () => [SQUARE] });
    for (const type of ['plane', 'face', 'bolt'] as const) {
      store.start(type);
      const before = store.state.value;
      tool.click(50, 50, false);
      expect(store.state.value).toBe(before);
    }
  });
});

describe('bolts', () => {
  test('a selection without fasteners or openings keeps the bolt ids empty; a face click selects', () => {
    const select = vi.fn();
    const { store, tool } = measureCanvas({ select });
    store.start('bolt');
    tool.selectionChanged([{ id: 4, typeName: 'IfcBeam' }]);
    expect(store.state.value.boltIds).toEqual([]);
    tool.click(50, 50, false, true);
    expect(select).toHaveBeenCalledWith(expect.objectContaining({ expressId: 7 }), true);
    expect(store.state.value.bolts).toEqual([]);
  });

  test('with fasteners selected, a face click commits the pattern of their centres', () => {
    const meshes: Record<number, MeshPiece[]> = {
      4: [bolt([0.2, 0.2, 0.05])],
      5: [bolt([0.6, 0.2, 0.05])],
    };
    const select = vi.fn();
    const { store, tool } = measureCanvas({ select, entityPieces: (id) => meshes[id] ?? [] });
    store.start('bolt');
    tool.selectionChanged([
      { id: 4, typeName: 'IfcMechanicalFastener' },
      { id: 5, typeName: 'IFCFASTENER' },
      { id: 6, typeName: 'IfcPlate' },
    ]);
    expect(store.state.value.boltIds).toEqual([4, 5]);
    tool.click(50, 50, false);
    expect(select).not.toHaveBeenCalled();
    const pattern = store.state.value.bolts[0]!;
    expect(pattern.centers).toHaveLength(2);
    expect(pattern.plane).toEqual({ point: [0.5, 0.5, 0], normal: [0, 0, 1], entity: 7 });
  });
});

describe('dimension box', () => {
  const bounds = {
    1: { min: [0, 0, 0] as Vec3, max: [2, 3, 1] as Vec3 },
    2: { min: [5, 0, 0] as Vec3, max: [6, 1, 4] as Vec3 },
  };

  test('several entities give their joint box; one its oriented box', () => {
    let selected = [1, 2];
    const { store, tool } = measureCanvas({
      selectionTargets: () => selected,
      entityBounds: (id) => bounds[id as 1 | 2] ?? null,
      entityPieces: () => [SQUARE],
      entityTransform: () => [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
    });
    expect(tool.dimensionBox()).toBe(true);
    expect(store.state.value.dimBoxes[0]).toMatchObject({
      length: 6,
      width: 4,
      height: 3,
      volume: 72,
      count: 2,
    });
    // The next click clears, as the tooltip says; the one after adds again.
    selected = [1];
    tool.dimensionBox();
    expect(store.state.value.dimBoxes).toEqual([]);
    tool.dimensionBox();
    expect(store.state.value.dimBoxes[0]).toMatchObject({
      length: 1,
      width: 0,
      height: 1,
      count: 1,
    });
  });

  test('nothing selected adds no box', () => {
    const { store, tool } = measureCanvas({ selectionTargets: () => [] });
    expect(tool.dimensionBox()).toBe(false);
    expect(store.state.value.dimBoxes).toEqual([]);
  });
});
