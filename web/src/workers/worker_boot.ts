// What both worker scripts share: the engine from the module the page sent (or compiled here from
// its location when the page could not compile it), and strictly ordered message handling.

import { createEngineInstance } from './engine_instance';
import type { EngineFactory } from './engine_holder';
import type { WorkerScope } from './pool_protocol';
import { compileEngineModule } from './tessik_bridge';

export async function engineFactoryFrom(
  init: { module?: WebAssembly.Module; url?: string },
  caller: string,
): Promise<EngineFactory> {
  const module = init.module ?? (await compileEngineModule(caller, init.url));
  return (settings) => createEngineInstance(module, settings);
}

/** Runs `handle` for each message, one after the other: a message waits for the last one. */
export function serveInOrder<In, Out>(
  scope: WorkerScope<In, Out>,
  handle: (message: In) => Promise<void>,
): void {
  let chain = Promise.resolve();
  scope.onmessage = (event) => {
    chain = chain.then(() => handle(event.data));
  };
}
