// The page's GLB assembly of a whole model: the 20 MB synthetic building meshed by the built
// engine under Node, then its meshes assembled into one file. Set QUOVIX_SYN20 to the model
// (tools/synthetic_building makes one); without it, or without the WebAssembly build, it prints
// why and measures nothing.
import { existsSync, readFileSync } from 'node:fs';
import { env } from 'node:process';
import { test } from 'vitest';
import { DEFAULT_ENGINE_SETTINGS, type PoolMesh } from '../src/workers/engine_abi';
import { createEngineInstance } from '../src/workers/engine_instance';
import { engineModule, haveEngineModule } from '../tests/workers_engine_fixtures';

const MODEL = env['QUOVIX_SYN20'] ?? '';

test('GLB assembly in the page', async () => {
  if (!haveEngineModule || !existsSync(MODEL)) {
    console.log('glb_assembly: skipped (set QUOVIX_SYN20 and build the engine for the page)');
    return;
  }
  const engine = await createEngineInstance(engineModule(), DEFAULT_ENGINE_SETTINGS);
  engine.installSource(new Uint8Array(readFileSync(MODEL)));
  const prepass = engine.prepass();
  const meshes: PoolMesh[] = [];
  for (let i = 0; i < prepass.jobs.length; i += 3 * 256)
    for (const m of engine.meshBatch(prepass.jobs.subarray(i, i + 3 * 256), prepass.meta).meshes)
      meshes.push({
        expressId: m.expressId,
        positions: m.positions,
        normals: m.normals,
        indices: m.indices,
        color: [...m.color] as [number, number, number, number],
        origin: m.origin ?? [0, 0, 0],
      });
  const runs: number[] = [];
  let bytes = 0;
  for (let k = 0; k < 3; k++) {
    const t0 = performance.now();
    bytes = engine.assembleGlb(meshes).byteLength;
    runs.push(performance.now() - t0);
  }
  engine.dispose();
  runs.sort((a, b) => a - b);
  console.log(`glb_assembly_meshes: ${meshes.length}`);
  console.log(`glb_assembly_mb: ${(bytes / 2 ** 20).toFixed(1)}`);
  console.log(`glb_assembly_ms: ${runs[1]!.toFixed(1)}`);
});
