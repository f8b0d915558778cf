// The messages between the page and its geometry workers. One pre-pass worker scans the model
// and lists the jobs; several process workers mesh those jobs, all reading one shared copy of the
// bytes. Every worker handles its messages strictly in arrival order, so the page can send a
// worker's whole set-up at once without waiting for replies.
//
// Styles are resolved by the engine itself from the shared bytes, inside every session, so no
// style tables travel between the threads.

import type { MeshData, TextureRgba } from './mesh_data';
import type { EntityIndexColumns, FrameMeta } from './engine_abi';

/** Per-call job counts of the batch loop: they adapt towards `targetMs` per engine call. */
export interface BatchSizing {
  targetMs: number;
  minJobs: number;
  maxJobs: number;
}

export const DEFAULT_BATCH_SIZING: BatchSizing = { targetMs: 8_000, minJobs: 64, maxJobs: 512 };

/** Where a worker gets the engine: the page's compiled module, or its location when the page's
 * own compile failed (the worker then compiles it itself). */
export interface InitMessage {
  type: 'init';
  module?: WebAssembly.Module;
  url?: string;
}

export type SettingMessage =
  | { type: 'set-merge-layers'; value: boolean }
  | { type: 'set-instancing-enabled'; value: boolean }
  | { type: 'set-compute-geometry-hashes'; value: boolean }
  | { type: 'set-tessellation-quality'; value: number }
  | { type: 'set-skip-small-cuts'; value: boolean }
  | { type: 'set-skip-voids'; value: boolean };

export type HostToGeometryWorker =
  | InitMessage
  | SettingMessage
  | {
      type: 'scan-shard';
      sessionId: string;
      sharedBuffer: SharedArrayBuffer;
      shardIndex: number;
      start: number;
      end: number;
    }
  | {
      type: 'stream-start';
      sessionId: string;
      sharedBuffer: SharedArrayBuffer;
      /** The frame every worker of the load meshes in (the caller's offset already applied). */
      meta: FrameMeta;
      /** The model's size, for the out-of-memory advice. */
      fileBytes: number;
      batchSizing?: BatchSizing;
    }
  | { type: 'set-entity-index'; sessionId: string; index: EntityIndexColumns }
  | { type: 'stream-chunk'; jobs: Uint32Array; seq: number; maxBatchJobs?: number }
  | { type: 'stream-end' };

/** One mesh of a `batch` message: its arrays are ranges of the batch's packed pools. */
export interface PackedMeshRecord {
  /** Every field of the mesh but its arrays (express id, type, colour, origin, class, …). */
  fields: Omit<MeshData, 'positions' | 'normals' | 'indices' | 'uvs' | 'textureRgba'>;
  /** Element offset and length in the positions, normals and indices pools. */
  positions: [number, number];
  normals: [number, number];
  indices: [number, number];
  /** A textured mesh's coordinates in the uvs pool, and its image's place in `textures`. */
  uvs?: [number, number];
  texture?: number;
}

export type Diagnostics = Record<string, unknown>;

export type GeometryWorkerToHost =
  | { type: 'ready' }
  | {
      type: 'shard-result';
      shardIndex: number;
      ids: Uint32Array;
      starts: Uint32Array;
      lengths: Uint32Array;
      classes: Uint8Array;
      handoff: number;
      oversizedIdStarts: Uint32Array;
      malformedStart: number;
    }
  | {
      type: 'progress';
      processedJobs: number;
      totalJobs: number;
      seq: number;
      callJobs: number;
      /** Diagnostics of the calls since the last message that carried any. */
      diagnostics?: Diagnostics;
    }
  | { type: 'slice-done'; seq: number }
  | {
      type: 'batch';
      meshes: PackedMeshRecord[];
      positions: Float32Array;
      normals: Float32Array;
      indices: Uint32Array;
      /** Texture coordinates of the textured meshes, and their images (one per texture). */
      uvs?: Float32Array;
      textures?: TextureRgba[];
      instancedShards: Uint8Array[];
    }
  | { type: 'memory'; meshBytes: number; heapBytes: number }
  | { type: 'complete'; totalMeshes: number; diagnostics?: Diagnostics }
  | { type: 'error'; message: string; panic?: { location: string; at: number } };

export type HostToPrepassWorker =
  | InitMessage
  | SettingMessage
  | {
      type: 'prepass-streaming';
      sourceFingerprint?: string;
      sharedBuffer: SharedArrayBuffer;
      chunkSize: number;
      disabledTypes?: string[];
      skipTypeGeometry?: boolean;
    }
  | {
      type: 'prepass-streaming-sharded';
      sourceFingerprint?: string;
      sharedBuffer: SharedArrayBuffer;
      chunkSize: number;
      disabledTypes?: string[];
      skipTypeGeometry?: boolean;
      entityIndex: EntityIndexColumns;
    };

export type PrepassStreamEvent =
  | { type: 'meta'; meta: FrameMeta }
  | { type: 'jobs'; jobs: Uint32Array; affinity?: Uint32Array }
  | {
      type: 'entity-index';
      ids: Uint32Array;
      starts: Uint32Array;
      lengths: Uint32Array;
      classes?: Uint8Array;
      oversizedIdCount: number;
      malformedRecordCount: number;
    }
  | { type: 'complete'; totalJobs: number; omittedTypeRecords: Uint32Array };

export type PrepassWorkerToHost =
  | { type: 'ready' }
  | { type: 'prepass-progress'; phase: 'scan' | 'jobs' }
  | { type: 'prepass-stream'; event: PrepassStreamEvent }
  | { type: 'error'; message: string; panic?: { location: string; at: number } };

/** Jobs per `jobs` event of the pre-pass. */
export const PREPASS_CHUNK_SIZE = 50_000;

/** What a worker's script needs of its global scope. */
export interface WorkerScope<In, Out> {
  onmessage: ((event: MessageEvent<In>) => void) | null;
  postMessage(message: Out, transfer?: Transferable[]): void;
}

/** Tessellation quality names of the viewer's detail levels, as the engine numbers them. */
export const TESSELLATION_LEVELS: Record<string, number> = {
  lowest: 0,
  low: 1,
  medium: 2,
  high: 3,
  highest: 4,
};
