// The texts of every failure the bridge reports, in one table so that callers and tests can name
// them. They are English sentences like the desktop program's own errors, which reach the page
// through the same channel.

import { errorText } from '../../platform/ipc';

export const BRIDGE_ERRORS = {
  shardPayload: (type: string) => `Unsupported packed geometry shard payload: ${type}`,
  shardTooSmall: () => 'Packed geometry cache shard too small for header',
  shardMagic: () => 'Invalid packed geometry cache shard magic',
  shardVersion: (version: number) => `Unsupported packed geometry cache shard version: ${version}`,
  shardTruncated: (have: number, need: number) =>
    `Packed geometry cache shard truncated: have ${have}, need ${need}`,
  shardOutOfBounds: (mesh: number) =>
    `Packed geometry cache shard mesh ${mesh} pool offset out of bounds`,

  instancedTooSmall: () => 'Instanced shard too small for header',
  instancedMagic: () => 'Invalid instanced shard magic',
  instancedVersion: (version: number) => `Unsupported instanced shard version: ${version}`,
  instancedStrideSmall: (stride: number) =>
    `Instanced shard instance stride ${stride} is below the 88-byte base record`,
  instancedStrideAlign: (stride: number) =>
    `Instanced shard instance stride ${stride} is not a multiple of 4`,
  instancedTruncated: (have: number, need: number) =>
    `Instanced shard truncated: have ${have}, need ${need}`,
  instancedTemplateBounds: (template: number) =>
    `Instanced shard template ${template} pool offset out of bounds`,
  instancedMissingTemplate: (instance: number, template: number, have: number) =>
    `Instanced shard instance ${instance} references missing template ${template} (have ${have})`,
  singularTransform: () => 'Native instance has a singular transform',

  noCacheKey: () => 'Packed shard path streaming requires a cache key',
  streamFailed: (cacheKey: string) => `Packed shard stream failed for ${cacheKey}`,
  streamStalled: (cacheKey: string, read: number, ready: number, processed: number) =>
    `Packed shard path stream stalled for ${cacheKey}: shards=${read}/${ready} processed=${processed}`,
  badStreamReply: (cacheKey: string) =>
    `The desktop program sent an unreadable reply for the geometry stream ${cacheKey}`,
  badGeometryReply: () => 'The desktop program sent an unreadable get_geometry reply',
  mapNormalization: () =>
    'Map geometry normalization is not supported by the native platform bridge.',
  outsideShell: () => 'The native geometry bridge is only available inside the desktop window',
  noIpcFunction: () =>
    'The native geometry bridge is only for the desktop window shell, and its IPC function is missing',

  invalidFrame: () => 'Invalid native geometry frame',
  noFrame: () => 'The native engine did not publish the model coordinate frame',

  pathStreamNotNative: () =>
    'File-path geometry streaming is only available in native desktop builds',
  pathStreamUnsupported: () => 'Native platform bridge does not support file-path streaming',
  skipVoidsNative: () =>
    'The option skipVoids needs preferNative: false; the native engine always cuts openings',
  initSuperseded: () => 'GeometryProcessor.init() was superseded by dispose() before it finished',
  streamBusy: (operation: string, other: string) =>
    `GeometryProcessor ${operation} cannot start while ${other} is still running. Wait for the active stream to finish, or cancel it before starting another geometry operation.`,
  webEngineMissing: (operation: string) =>
    `The geometry engine of the web view is not part of this build, so ${operation} cannot run here`,
} as const;

/** An Error carrying a message as it was given (native errors arrive as plain strings). */
export function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(errorText(err));
}
