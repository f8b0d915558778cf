// The engine for the page in a real browser: compiled by the bridge from the dev server (with
// streaming, as the page does it), run in the page's own thread and, from the same compiled
// module, in a worker. Driven by e2e/engine.mjs through `window.__engineCheck`.

import { DEFAULT_ENGINE_SETTINGS } from '../../src/workers/engine_abi';
import { ENGINE_ASSET_FAILED_EVENT, TessikBridge } from '../../src/workers/tessik_bridge';
import { meshModel, type MeshSummary } from './mesh_model';

// From the server's root: the check page itself lives deeper than the front end's index.
const ENGINE = '/engine/tessik-web.wasm';
const warnings: string[] = [];
const bridge = new TessikBridge({ warn: (line) => warnings.push(line) });
const decode = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));

const check = {
  warnings,
  async inPage(b64: string): Promise<MeshSummary> {
    const engine = await bridge.createEngine('browser check', DEFAULT_ENGINE_SETTINGS, {
      url: ENGINE,
    });
    return meshModel(engine, decode(b64));
  },
  async inWorker(b64: string): Promise<MeshSummary & { sameModule: boolean }> {
    const module = await bridge.compileEngineModule('browser check', ENGINE);
    const again = await bridge.compileEngineModule(
      'browser check 2',
      '/engine/../engine/tessik-web.wasm',
    );
    const worker = new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' });
    try {
      const summary = await new Promise<MeshSummary>((resolve, reject) => {
        worker.onmessage = (
          e: MessageEvent<{ ok: boolean; summary?: MeshSummary; error?: string }>,
        ) => (e.data.ok ? resolve(e.data.summary!) : reject(new Error(e.data.error)));
        worker.onerror = (e) => reject(new Error(e.message));
        worker.postMessage({ module, bytes: decode(b64) });
      });
      return { ...summary, sameModule: again === module };
    } finally {
      worker.terminate();
    }
  },
  missing(): Promise<{ caller: string; message: string }> {
    return new Promise((resolve) => {
      window.addEventListener(
        ENGINE_ASSET_FAILED_EVENT,
        (e) => resolve((e as CustomEvent<{ caller: string; message: string }>).detail),
        { once: true },
      );
      // Nothing listens on port 1: the fetch itself fails, as an unreachable server's would.
      bridge
        .compileEngineModule('browser check', 'http://127.0.0.1:1/tessik-web.wasm')
        .catch(() => {});
    });
  },
};

(window as unknown as { __engineCheck: typeof check }).__engineCheck = check;
