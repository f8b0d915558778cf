// The USDA writer: a small scene against its golden file, the number spelling, the type
// names and the optional blocks (normals, opacity).

import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { usdNumber, usdTypeName, writeUsda } from '../src/data/export/usda_writer';
import { golden, scene } from './usda_scene';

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
