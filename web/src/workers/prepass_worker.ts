// The pre-pass worker of the geometry pool: scans the shared bytes and lists the jobs.

import type { HostToPrepassWorker, PrepassWorkerToHost, WorkerScope } from './pool_protocol';
import { PrepassWorkerCore } from './prepass_core';
import { engineFactoryFrom, serveInOrder } from './worker_boot';

const scope = globalThis as unknown as WorkerScope<HostToPrepassWorker, PrepassWorkerToHost>;
const core = new PrepassWorkerCore({
  post: (message, transfer) => scope.postMessage(message, transfer ?? []),
  engineFactory: (init) => engineFactoryFrom(init, 'the pre-pass worker'),
});
serveInOrder(scope, (message) => core.handle(message));
