// The page's GLB assembly on the built engine: three models' gathered meshes become one file that
// an outside validator accepts and an outside reader sees mesh for mesh. Skips without the
// WebAssembly build.

import { NodeIO } from '@gltf-transform/core';
import validator from 'gltf-validator';
import { describe, expect, test } from 'vitest';
import { DEFAULT_ENGINE_SETTINGS } from '../src/workers/engine_abi';
import { createEngineInstance } from '../src/workers/engine_instance';
import type { GatheredMesh } from '../src/panels/export/mesh_routes';
import { assembleGatheredGlb } from '../src/panels/export/page_glb';
import { engineModule, haveEngineModule } from './workers_engine_fixtures';

// A unit box's six faces as twelve triangles, 24 vertices with their face normals.
function box(id: number, at: [number, number, number], color: GatheredMesh['color']): GatheredMesh {
  const positions: number[] = [];
  const normals: number[] = [];
  const indices: number[] = [];
  for (let axis = 0; axis < 3; axis++)
    for (const side of [0, 1]) {
      const n = [0, 0, 0];
      n[axis] = side ? 1 : -1;
      const base = positions.length / 3;
      for (const [u, v] of [
        [0, 0],
        [1, 0],
        [1, 1],
        [0, 1],
      ] as const) {
        const p = [0, 0, 0];
        p[axis] = side;
        p[(axis + 1) % 3] = u;
        p[(axis + 2) % 3] = v;
        positions.push(...p);
        normals.push(...n);
      }
      indices.push(...(side ? [0, 1, 2, 0, 2, 3] : [0, 2, 1, 0, 3, 2]).map((i) => i + base));
    }
  return { expressId: id, positions, normals, indices, color, origin: at, ifcType: 'IFCWALL' };
}

async function engineAssembler() {
  const e = await createEngineInstance(engineModule(), DEFAULT_ENGINE_SETTINGS);
  return {
    assembleGlb: async (m: Parameters<typeof e.assembleGlb>[0]) => e.assembleGlb(m),
    dispose: () => e.dispose(),
  };
}

describe.skipIf(!haveEngineModule)('GLB assembly in the page', () => {
  test('three models make one valid file with every mesh and id', async () => {
    const meshes = new Map<string, GatheredMesh[]>([
      ['arch', [box(10, [0, 0, 0], [0.8, 0.8, 0.8, 1]), box(11, [2, 0, 0], [0.8, 0.8, 0.8, 1])]],
      ['mep', [box(20, [0, 3, 0], [0.2, 0.4, 0.9, 0.5])]],
      ['struct', [box(30, [0, 0, 5], [1, 0, 0, 1])]],
    ]);
    const assembler = await engineAssembler();
    const glb = await assembleGatheredGlb(meshes, () => assembler);
    expect(glb).not.toBeNull();
    const report = await validator.validateBytes(glb!);
    expect(report.issues.numErrors, JSON.stringify(report.issues.messages)).toBe(0);
    const doc = await new NodeIO().readBinary(glb!);
    const nodes = doc.getRoot().listNodes();
    expect(
      nodes.map((n) => [n.getName(), (n.getExtras() as { expressId: number }).expressId]),
    ).toEqual([
      ['n10', 10],
      ['n11', 11],
      ['n20', 20],
      ['n30', 30],
    ]);
    expect(nodes.map((n) => n.getTranslation())).toEqual([
      [0, 0, 0],
      [2, 0, 0],
      [0, 3, 0],
      [0, 0, 5],
    ]);
    for (const node of nodes) {
      const primitive = node.getMesh()!.listPrimitives()[0]!;
      expect(primitive.getIndices()!.getCount()).toBe(36);
      expect(primitive.getAttribute('POSITION')!.getCount()).toBe(24);
    }
    // Grey twice shares one material; three colours in all.
    expect(doc.getRoot().listMaterials()).toHaveLength(3);
  });

  test('a mesh with too few normals gets zeros, and the other keeps its own', async () => {
    const short = box(2, [0, 0, 0], [0.8, 0.8, 0.8, 1]);
    short.normals = Array.from(short.normals!).slice(0, 9);
    const assembler = await engineAssembler();
    const glb = await assembleGatheredGlb(
      new Map([['m', [box(1, [0, 0, 0], [0.8, 0.8, 0.8, 1]), short]]]),
      () => assembler,
    );
    const nodes = (await new NodeIO().readBinary(glb!)).getRoot().listNodes();
    const normalsOf = (k: number) => [
      ...nodes[k]!.getMesh()!.listPrimitives()[0]!.getAttribute('NORMAL')!.getArray()!,
    ];
    expect(normalsOf(0).slice(0, 3)).toEqual([-1, 0, 0]);
    expect(normalsOf(1)).toEqual(new Array(72).fill(0));
  });

  test('nothing gathered assembles nothing', async () => {
    expect(
      await assembleGatheredGlb(new Map([['m', []]]), () => {
        throw new Error('no engine');
      }),
    ).toBeNull();
  });
});
