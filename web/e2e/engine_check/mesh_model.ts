// What the browser check does with an engine instance, in the page and in the worker alike.

import type { EngineInstance } from '../../src/workers/engine_abi';

export interface MeshSummary {
  jobs: number;
  meshes: number;
  triangles: number;
  finite: boolean;
  heapBytes: number;
}

/** Installs the bytes, runs the pre-pass and meshes every job in calls of 16. */
export function meshModel(engine: EngineInstance, bytes: Uint8Array): MeshSummary {
  engine.installSource(bytes);
  const prepass = engine.prepass();
  let meshes = 0;
  let triangles = 0;
  let finite = true;
  for (let i = 0; i < prepass.jobs.length; i += 48) {
    for (const m of engine.meshBatch(prepass.jobs.subarray(i, i + 48), prepass.meta).meshes) {
      meshes += 1;
      triangles += m.indices.length / 3;
      finite &&= m.positions.every(Number.isFinite);
    }
  }
  const heapBytes = engine.heapBytes();
  engine.dispose();
  return { jobs: prepass.jobs.length / 3, meshes, triangles, finite, heapBytes };
}
