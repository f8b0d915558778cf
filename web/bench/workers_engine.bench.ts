// What the engine for the page costs per model, in this thread: compiling the module, installing
// the source, the pre-pass, and meshing every job in calls of 512 (the workers' largest call). The
// model is QUOVIX_ENGINE_BENCH_FILE, else the house sample; skips without the built module.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { env } from 'node:process';
import { test } from 'vitest';
import { DEFAULT_ENGINE_SETTINGS } from '../src/workers/engine_abi';
import { createEngineInstance } from '../src/workers/engine_instance';
import { ENGINE_WASM_PATH, haveEngineModule } from '../tests/workers_engine_fixtures';

const MODEL =
  env['QUOVIX_ENGINE_BENCH_FILE'] ||
  resolve(__dirname, '../../../shared/ifc/real-models/IfcOpenHouse_IFC4.ifc');
const JOBS_PER_CALL = 512;

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(unit === 'ms' || unit === 'MiB' ? 1 : 0)} ${unit}`);
}

test.skipIf(!haveEngineModule || !existsSync(MODEL))('engine for the page', async () => {
  const bytes = readFileSync(MODEL);
  let t = performance.now();
  const module = await WebAssembly.compile(new Uint8Array(readFileSync(ENGINE_WASM_PATH)));
  report('engine_compile', performance.now() - t);
  const engine = await createEngineInstance(module, DEFAULT_ENGINE_SETTINGS, { log: () => {} });
  t = performance.now();
  engine.installSource(bytes);
  report('engine_install', performance.now() - t);
  t = performance.now();
  const prepass = engine.prepass();
  report('engine_prepass', performance.now() - t);
  let meshes = 0;
  let triangles = 0;
  t = performance.now();
  for (let i = 0; i < prepass.jobs.length; i += 3 * JOBS_PER_CALL) {
    const batch = engine.meshBatch(prepass.jobs.subarray(i, i + 3 * JOBS_PER_CALL), prepass.meta);
    meshes += batch.meshes.length;
    for (const m of batch.meshes) triangles += m.indices.length / 3;
  }
  report('engine_mesh', performance.now() - t);
  report('engine_meshes', meshes, 'meshes');
  report('engine_triangles', triangles, 'triangles');
  report('engine_heap', engine.heapBytes() / 2 ** 20, 'MiB');
  engine.dispose();
});
