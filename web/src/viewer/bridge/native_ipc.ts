// The commands and the event the geometry bridge uses, over the shell's one typed IPC client.
// Kept behind one small face so that the bridge can be driven by a stand-in in tests.

import { invoke, invokeRaw, listen as listenEvent } from '../../platform/ipc';
import { BRIDGE_ERRORS } from './errors';

export const SHARD_READY_EVENT = 'native-shard-ready';

export type Unlisten = () => void;

export interface GeometryIpc {
  /** `get_geometry` with the model bytes as the raw request body. */
  getGeometry(bytes: Uint8Array): Promise<unknown>;
  streamFromPath(path: string, cacheKey: string): Promise<unknown>;
  streamStatus(cacheKey: string): Promise<unknown>;
  packedShard(cacheKey: string, shardIndex: number): Promise<unknown>;
  manifest(cacheKey: string): Promise<unknown>;
  instancedShard(cacheKey: string, shardIndex: number): Promise<unknown>;
  /** The shell's event API, or null when it offers none. */
  listen: ((event: string, cb: (payload: unknown) => void) => Unlisten) | null;
}

export type GeometryIpcLookup = { ok: true; ipc: GeometryIpc } | { ok: false; error: string };

/** The shell's bridge as the page finds it; fails outside the desktop window shell. */
export function shellGeometryIpc(): GeometryIpcLookup {
  const bridge = typeof window === 'undefined' ? undefined : window.__QUOVIX_IPC__;
  if (!bridge) return { ok: false, error: BRIDGE_ERRORS.outsideShell() };
  if (typeof bridge.invoke !== 'function')
    return { ok: false, error: BRIDGE_ERRORS.noIpcFunction() };
  // Some shells offer no event API; streams then poll only.
  const listen = typeof bridge.listen === 'function' ? listenEvent : null;
  return {
    ok: true,
    ipc: {
      getGeometry: (bytes) => invokeRaw('get_geometry', bytes, {}),
      streamFromPath: (path, cacheKey) =>
        invoke('get_geometry_streaming_from_path', { path, cacheKey, preferPackedShards: true }),
      streamStatus: (cacheKey) => invoke('get_native_geometry_cache_stream_status', { cacheKey }),
      packedShard: (cacheKey, shardIndex) =>
        invoke('get_native_geometry_cache_packed_shard', { cacheKey, shardIndex }),
      manifest: (cacheKey) => invoke('get_native_geometry_cache_manifest', { cacheKey }),
      instancedShard: (cacheKey, shardIndex) =>
        invoke('get_native_instanced_shard', { cacheKey, shardIndex }),
      listen,
    },
  };
}
