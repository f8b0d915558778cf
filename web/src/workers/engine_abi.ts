// The face of one instance of the geometry engine compiled for the web view, as the page and the
// workers use it. An instance lives in one thread (the page's or one worker's) and every call is
// synchronous; the engine module behind it is compiled once per page and shared (see
// tessik_bridge.ts). Positions come out already in the page's frame: Y up, relative to the frame's
// relative-to-centre offset, exactly as the desktop's `get_geometry` delivers them, so that meshes
// of the two paths are the same numbers.

import type { MeshData } from './mesh_data';

/** Meshing settings, applied when the instance is made. */
export interface EngineSettings {
  mergeLayers: boolean;
  instancing: boolean;
  computeGeometryHashes: boolean;
  /** Used when `computeGeometryHashes` is on; 0.001 by default. */
  geometryHashTolerance: number;
  /** 0 (coarsest) to 4; 2 is medium. */
  tessellationQuality: number;
  skipSmallCuts: boolean;
  skipVoids: boolean;
}

export const DEFAULT_ENGINE_SETTINGS: EngineSettings = {
  mergeLayers: false,
  instancing: false,
  computeGeometryHashes: false,
  geometryHashTolerance: 0.001,
  tessellationQuality: 2,
  skipSmallCuts: false,
  skipVoids: false,
};

/** Three parallel columns: one entry per record, in file order (or id order once stitched). */
export interface EntityIndexColumns {
  ids: Uint32Array;
  /** Byte offset of the record's "#". */
  starts: Uint32Array;
  /** Bytes from "#" through the closing ";". */
  lengths: Uint32Array;
  /** Per record, its class in the low 6 bits, so records the page needs are found without
   * parsing them: 4 styled item, 5 colour map, 6 material definition, 7 material relation,
   * 8 void, 9 fill, 10 aggregate, 0 anything else. */
  classes?: Uint8Array;
}

/** What one worker's scan of one byte range of the source found. */
export interface ShardScanResult extends EntityIndexColumns {
  classes: Uint8Array;
  /** Start of the first record that begins at or after the range's end (the next shard's first
   * record); the source's length when there is none. */
  handoff: number;
  /** Starts of the records refused for an id above 4,294,967,295. */
  oversizedIdStarts: Uint32Array;
  /** Start of the first malformed stretch, −1 when none. */
  malformedStart: number;
}

/** The frame every mesh of one load shares, resolved once by the pre-pass. */
export interface FrameMeta {
  /** Metres per file length unit (1 when refused). */
  unitScale: number;
  unitRefused: boolean;
  planeAngleToRadians: number;
  /** IFC frame (Z up), metres: subtracted from world positions before they become f32. */
  rtcOffset: [number, number, number];
  needsShift: boolean;
  /** Radians about the vertical axis, when the building is rotated in its site. */
  buildingRotation?: number;
  /** IFC frame (Z up). */
  siteOrigin?: [number, number, number];
  /** "IFC2X3", "IFC4", "IFC4X3" or "IFC5". */
  schemaVersion: string;
}

export interface PrepassOptions {
  /** Upper-case type keywords whose products are not meshed. */
  disabledTypes?: readonly string[];
  /** Leave the geometry of type objects out. */
  skipTypeGeometry?: boolean;
  /** A stitched index from the sharded scan: the pre-pass then does not scan again. */
  entityIndex?: EntityIndexColumns;
}

export interface PrepassResult {
  meta: FrameMeta;
  /** Three u32 per job, in meshing order: express id, the job's index in the engine's job list,
   * kind (0 product, 1 type geometry). */
  jobs: Uint32Array;
  /** One key per job when jobs should stay together on one worker; absent otherwise. */
  affinity?: Uint32Array;
  entityIndex: EntityIndexColumns & { oversizedIdCount: number; malformedRecordCount: number };
  /** Type records whose type geometry the engine omits, ascending. */
  omittedTypeRecords: Uint32Array;
}

export interface BatchResult {
  /** Y up, relative to the frame's offset; `ifcType` set. */
  meshes: MeshData[];
  /** The instanced-shard blob of the batch when instancing is on and it has any. */
  instancedShard?: Uint8Array;
  /** The batch's geometry diagnostics record (schemaVersion 5), when it has one. */
  diagnostics?: Record<string, unknown>;
}

/** One mesh as simplification and GLB assembly take it. */
export interface PoolMesh {
  expressId: number;
  positions: Float32Array;
  normals: Float32Array;
  indices: Uint32Array;
  color?: [number, number, number, number];
  origin?: [number, number, number];
  /** 0 drawn; 1 and 2 not drawn. */
  geometryClass?: number;
  ifcType?: string;
}

export interface SimplifyRequest {
  expressId: number;
  /** Column-major 4×4 local-to-world matrix, when known. */
  localToWorld?: readonly number[];
  /** Clamped to 1 … 5; 1 by default. */
  level?: number;
}

export interface SimplifiedElement {
  expressId: number;
  level: number;
  renderPositions: Float32Array;
  renderNormals: Float32Array;
  renderIndices: Uint32Array;
  renderOrigin: [number, number, number];
  localPositions: Float64Array;
  localIndices: Uint32Array;
  trianglesBefore: number;
  trianglesAfter: number;
  cavitiesDropped: number;
  /** From the element's largest input mesh. */
  ifcType?: string;
  color?: [number, number, number, number];
}

/** The frame the meshes of a simplification are in. */
export interface SimplifyFrame {
  /** Metres per file unit, for the local positions; the last pre-pass's when absent. */
  unitScale?: number;
  /** What the page subtracted from the positions after the engine's own offset (Y up). */
  originShift?: { x: number; y: number; z: number };
}

export interface SimplifyResult {
  elements: SimplifiedElement[];
  skipped: { expressId: number; reason: string }[];
}

/** A failed engine call. A trap (a runtime error of the compiled engine) leaves the instance
 * unusable: the caller disposes it and makes a new one. */
export class EngineCallError extends Error {
  readonly trap: boolean;
  /** Where the engine panicked and when (ms since the epoch), when known. */
  readonly panic?: { location: string; at: number };
  constructor(message: string, trap: boolean, panic?: { location: string; at: number }) {
    super(message);
    this.name = 'EngineCallError';
    this.trap = trap;
    if (panic) this.panic = panic;
  }
}

/**
 * One engine instance. Every method throws `EngineCallError` on failure; none blocks longer than
 * its own work. The source is installed once per session (copied into the engine's memory) and
 * read by every later call until `dropSource`.
 */
export interface EngineInstance {
  /** Bytes of the engine's heap in use now. */
  heapBytes(): number;
  installSource(bytes: Uint8Array): void;
  hasSource(): boolean;
  dropSource(): void;
  /** The index the batch calls share, instead of scanning the source themselves. */
  setEntityIndex(columns: EntityIndexColumns): void;
  /** Scans the records that begin in [start, end) of the installed source. */
  scanShard(start: number, end: number): ShardScanResult;
  prepass(options?: PrepassOptions): PrepassResult;
  /** Meshes the jobs (three u32 each) in the frame of `meta`. */
  meshBatch(jobs: Uint32Array, meta: FrameMeta): BatchResult;
  /** Simplifies the requested elements of the given meshes. */
  simplify(
    meshes: readonly PoolMesh[],
    requests: readonly SimplifyRequest[],
    frame?: SimplifyFrame,
  ): SimplifyResult;
  /** A binary glTF of the given meshes (Y up), one node per drawn mesh named after its id. */
  assembleGlb(meshes: readonly PoolMesh[]): Uint8Array;
  dispose(): void;
}

/** Where the page finds the engine module (relative to the page, as every asset is). */
export const ENGINE_MODULE_URL = 'engine/tessik-web.wasm';
