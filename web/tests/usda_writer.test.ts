// The USDA writer: a small scene against its golden file, the number spelling, the type
// names and the optional blocks (normals, opacity).

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { usdNumber, usdTypeName, writeUsda, type UsdaMesh } from '../src/data/export/usda_writer';

const golden = join(__dirname, 'fixtures', 'export', 'two_elements.usda');

// Two elements, the first with two meshes (the second translucent and without normals), ids in
// an order that is not ascending so the first-appearance order shows.
const scene: UsdaMesh[] = [
  {
    expressId: 42,
    ifcType: 'IfcWall',
    positions: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]),
    normals: new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1]),
    indices: new Uint32Array([0, 1, 2]),
    color: [0.8, 0.5, 0.25, 1],
    origin: [100.123456, -0.5, 2],
  },
  {
    expressId: 7,
    ifcType: 'IfcSlab',
    positions: [0, 0, 0, 2, 0, 0, 2, 0, 2, 0, 0, 2],
    normals: [0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0],
    indices: [0, 1, 2, 0, 2, 3],
    color: [0.2, 0.2, 0.2, 1],
  },
  {
    expressId: 42,
    positions: [0, 0, 0, 0.000001, 0, 0, 0, 0, 1 / 3],
    normals: [0, 1],
    indices: [0, 1, 2],
    color: [0.1, 0.9, 1, 0.35],
  },
];

describe('USDA writer', () => {
  test('a small scene equals the golden file', () => {
    expect(writeUsda(scene)).toBe(readFileSync(golden, 'utf8'));
  });

  test('an empty scene is the header and the empty model', () => {
    expect(writeUsda([])).toBe(
      '#usda 1.0\n(\n    defaultPrim = "Model"\n    upAxis = "Y"\n    metersPerUnit = 1\n)\n\ndef Xform "Model"\n{\n}\n',
    );
  });

  test.each([
    [1.5, 5, '1.5'],
    [2, 5, '2'],
    [0.123456, 5, '0.12346'],
    [-0.000001, 5, '0'],
    [-0, 4, '0'],
    [Number.NaN, 4, '0'],
    [Number.POSITIVE_INFINITY, 4, '0'],
    [-12.5, 4, '-12.5'],
    [1e21, 2, '1e+21'],
  ])('%d with %d decimals prints %s', (value, decimals, text) => {
    expect(usdNumber(value, decimals)).toBe(text);
  });

  test.each([
    ['IfcWall', 'IfcWall'],
    ['Ifc Wall-Type', 'Ifc_Wall_Type'],
    ['3DShape', '_3DShape'],
    ['_x', '_x'],
  ])('type %s is written %s', (type, written) => {
    expect(usdTypeName(type)).toBe(written);
  });

  test('the element type comes from the first mesh that carries one', () => {
    const text = writeUsda([
      { expressId: 1, positions: [0, 0, 0], indices: [], color: [1, 1, 1, 1] },
      { expressId: 1, ifcType: 'IfcDoor', positions: [0, 0, 0], indices: [], color: [1, 1, 1, 1] },
    ]);
    expect(text.match(/custom string ifc:type = "IfcDoor"/g)).toHaveLength(1);
    expect(text).toContain('def Mesh "Mesh_1"');
  });
});
