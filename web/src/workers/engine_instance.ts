// Placeholder with the face of the real engine instance (built on its own branch, which replaces
// this file): until it lands, making an instance fails with a clear message.

import type { EngineInstance, EngineSettings } from './engine_abi';

export function createEngineInstance(
  _module: WebAssembly.Module,
  _settings: EngineSettings,
  _options?: { env?: Record<string, string>; log?: (line: string) => void },
): Promise<EngineInstance> {
  return Promise.reject(new Error('The geometry engine of the web view is not part of this build'));
}
