// The page's GLB assembly: the gathered meshes of every model go to the page's engine in one
// call, which writes the file. The engine instance lives for the one export only.

import { GeometryProcessor } from '../../viewer/bridge';
import type { PoolMesh } from '../../workers/engine_abi';
import type { GatheredMesh } from './mesh_routes';

export interface GlbAssembler {
  assembleGlb(meshes: readonly PoolMesh[]): Promise<Uint8Array>;
  dispose(): void;
}

function pageAssembler(): GlbAssembler {
  const made = GeometryProcessor.create({ preferNative: false });
  if (!made.ok) throw new Error(made.error);
  return made.processor;
}

/** The pool form of a gathered mesh; normals of another length become zeros in the engine. */
export function poolMeshOf(mesh: GatheredMesh): PoolMesh {
  const pool: PoolMesh = {
    expressId: mesh.expressId,
    positions: Float32Array.from(mesh.positions),
    normals: mesh.normals ? Float32Array.from(mesh.normals) : new Float32Array(0),
    indices: Uint32Array.from(mesh.indices),
    color: [...mesh.color],
  };
  if (mesh.origin) pool.origin = [...mesh.origin];
  if (mesh.ifcType !== undefined) pool.ifcType = mesh.ifcType;
  return pool;
}

export async function assembleGatheredGlb(
  meshes: Map<string, GatheredMesh[]>,
  assembler: () => GlbAssembler = pageAssembler,
): Promise<Uint8Array | null> {
  const pools = [...meshes.values()].flat().map(poolMeshOf);
  if (pools.length === 0) return null;
  const engine = assembler();
  try {
    return await engine.assembleGlb(pools);
  } finally {
    engine.dispose();
  }
}
