// A process worker of the geometry pool: meshes the jobs it is sent, reading the shared bytes.

import { GeometryWorkerCore } from './geometry_core';
import type { GeometryWorkerToHost, HostToGeometryWorker, WorkerScope } from './pool_protocol';
import { engineFactoryFrom, serveInOrder } from './worker_boot';

const scope = globalThis as unknown as WorkerScope<HostToGeometryWorker, GeometryWorkerToHost>;
const core = new GeometryWorkerCore({
  post: (message, transfer) => scope.postMessage(message, transfer ?? []),
  engineFactory: (init) => engineFactoryFrom(init, 'the geometry worker'),
});
serveInOrder(scope, (message) => core.handle(message));
