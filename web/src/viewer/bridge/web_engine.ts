// The seam to the geometry engine compiled for the web view (page thread and worker pool). That
// engine is not part of this build yet: loading it fails with a clear message, so that every
// path that needs it (model bytes in the browser, large model bytes in the desktop) fails cleanly
// instead of hanging. The engine's own module replaces `loadWebEngine` when it lands.

import type { GeometryEvent, MeshData, Point3 } from '../types';
import { BRIDGE_ERRORS } from './errors';

export interface WebEngineOptions {
  mergeLayers: boolean;
  enableInstancing: boolean;
  tessellationQuality?: string;
  skipSmallCuts: boolean;
  skipVoids: boolean;
}

export interface WebStreamOptions {
  batchSize: number;
  entityIndex?: unknown;
  sharedRtcOffset?: Point3;
  signal?: AbortSignal;
}

export interface WebEngine {
  /** Meshes small model bytes in the page's own thread. */
  prepass(bytes: Uint8Array): Promise<{ meshes: MeshData[]; buildingRotation?: number }>;
  /** Streams model bytes from the page's own thread. */
  stream(bytes: Uint8Array, options: WebStreamOptions): AsyncIterable<GeometryEvent>;
  /** Streams model bytes through the pool of page workers. */
  workerPool(
    bytes: Uint8Array,
    options: WebStreamOptions & Record<string, unknown>,
  ): AsyncIterable<GeometryEvent>;
  dispose(): void;
}

export type WebEngineLoad = { ok: true; engine: WebEngine } | { ok: false; error: string };

export type WebEngineLoader = (options: WebEngineOptions) => Promise<WebEngineLoad>;

export const loadWebEngine: WebEngineLoader = () =>
  Promise.resolve({
    ok: false,
    error: BRIDGE_ERRORS.webEngineMissing('model bytes meshing in the page'),
  });

/** The worker pool needs shared memory, workers and more than one logical processor. */
export function workerPoolAvailable(): boolean {
  return (
    typeof SharedArrayBuffer !== 'undefined' &&
    typeof Worker !== 'undefined' &&
    (globalThis as { crossOriginIsolated?: boolean }).crossOriginIsolated === true &&
    (globalThis.navigator?.hardwareConcurrency ?? 1) > 1
  );
}
