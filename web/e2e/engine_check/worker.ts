// A worker that makes its own engine instance from the page's compiled module, as the meshing
// pool's workers do.

import { DEFAULT_ENGINE_SETTINGS } from '../../src/workers/engine_abi';
import { createEngineInstance } from '../../src/workers/engine_instance';
import { meshModel } from './mesh_model';

self.onmessage = async (e: MessageEvent<{ module: WebAssembly.Module; bytes: Uint8Array }>) => {
  try {
    const engine = await createEngineInstance(e.data.module, DEFAULT_ENGINE_SETTINGS);
    self.postMessage({ ok: true, summary: meshModel(engine, e.data.bytes) });
  } catch (err) {
    self.postMessage({ ok: false, error: err instanceof Error ? err.message : String(err) });
  }
};
