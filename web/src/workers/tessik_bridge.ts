// Placeholder with the face of the real engine loader (built on its own branch, which replaces
// this file): until it lands, loading the engine fails with a clear message.

export function compileEngineModule(caller: string, _url?: string): Promise<WebAssembly.Module> {
  return Promise.reject(
    new Error(`Failed to load the engine binary for ${caller}: not part of this build`),
  );
}
