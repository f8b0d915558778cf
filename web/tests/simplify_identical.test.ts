// Identical elements by shape: placement and turn do not matter, a few per cent more vertices
// does, and the groups come from runs sorted by area.
import { describe, expect, test } from 'vitest';
import {
  buildInstanceIndex,
  descriptorsMatch,
  instanceIndexLine,
  shapeDescriptor,
  symmetricEigenvalues,
  withSiblings,
  type ShapeMesh,
} from '../src/data/simplify/identical';
import type { Vec3 } from '../src/panels/clash/types';
import { boxTriangles } from './clash/clash_fixture';

// A lopsided "chair": a seat, a back and six legs of boxes, 64 vertices; `extraVertices`
// adds thin triangles of one new vertex each (one more is 1.6 %).
function chair(extraVertices = 0): ShapeMesh {
  const positions: number[] = [];
  const indices: number[] = [];
  const box = (min: Vec3, max: Vec3) => {
    const base = positions.length / 3;
    const b = boxTriangles(min, max);
    positions.push(...b.positions);
    indices.push(...Array.from(b.indices, (i) => i + base));
  };
  box([0, 0, 0.4], [0.5, 0.5, 0.45]);
  box([0, 0.45, 0.45], [0.5, 0.5, 1]);
  for (let k = 0; k < 6; k++) box([0.02 * k, 0.02 * k, 0], [0.02 * k + 0.03, 0.02 * k + 0.03, 0.4]);
  // Each extra vertex closes a thin triangle on the seat's edge, as a finer seat would bring.
  for (let k = 0; k < extraVertices; k++) {
    indices.push(0, 1, positions.length / 3);
    positions.push(0.25, 0.01 * (k + 1), 0.4);
  }
  return { positions, indices };
}

// The chair turned by `angle` about Z and moved.
function placed(m: ShapeMesh, angle: number, move: [number, number, number]): ShapeMesh {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const p = Array.from(m.positions);
  const out: number[] = [];
  for (let i = 0; i < p.length; i += 3)
    out.push(
      c * p[i]! - s * p[i + 1]! + move[0],
      s * p[i]! + c * p[i + 1]! + move[1],
      p[i + 2]! + move[2],
    );
  return { positions: out, indices: m.indices };
}

describe('shape descriptors', () => {
  test('eigenvalues of a symmetric matrix, diagonal or not, largest first', () => {
    expect(symmetricEigenvalues(1, 3, 2, 0, 0, 0)).toEqual([3, 2, 1]);
    // [[2, 1, 0], [1, 2, 0], [0, 0, 5]] has 5, 3 and 1.
    const e = symmetricEigenvalues(2, 2, 5, 1, 0, 0);
    [5, 3, 1].forEach((v, i) => expect(e[i]).toBeCloseTo(v, 10));
  });

  test('a chair turned and moved keeps its descriptor; 2 % more vertices does not', () => {
    const a = shapeDescriptor([chair()]);
    const b = shapeDescriptor([placed(chair(), 1.1, [40, -3, 2])]);
    const c = shapeDescriptor([chair(1)]);
    expect(a.vertices).toBe(64);
    expect(descriptorsMatch(a, b)).toBe(true);
    expect(descriptorsMatch(a, c)).toBe(false);
  });
});

describe('the instance index', () => {
  test('identical chairs group together, the odd one and a slab stay alone', () => {
    const slab: ShapeMesh = { positions: [0, 0, 0, 9, 0, 0, 9, 9, 0], indices: [0, 1, 2] };
    const index = buildInstanceIndex(
      new Map([
        [10, [chair()]],
        [11, [placed(chair(), 2.5, [10, 0, 0])]],
        [12, [chair(2)]],
        [13, [slab]],
        [14, [{ positions: [], indices: [] }]],
      ]),
    );
    expect(index.groups).toBe(1);
    expect([...index.groupOf.get(10)!].sort()).toEqual([10, 11]);
    expect(index.groupOf.has(12)).toBe(false);
    expect(index.elements[index.elements.length - 1]).toBe(13);
    expect(withSiblings(index, [11, 13]).sort((a, b) => a - b)).toEqual([10, 11, 13]);
    expect(instanceIndexLine(index)).toBe(
      '[demesh] instance index: 4 elements, 2 instanced in 1 groups (2 without siblings)',
    );
  });
});
