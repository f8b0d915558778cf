// A small USDA scene and its golden file, shared by the writer's tests and the panel's route.

import { join } from 'node:path';
import type { UsdaMesh } from '../src/data/export/usda_writer';

export const golden = join(__dirname, 'fixtures', 'export', 'two_elements.usda');

// Two elements, the first with two meshes (the second translucent and without normals), ids in
// an order that is not ascending so the first-appearance order shows.
export const scene: UsdaMesh[] = [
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
