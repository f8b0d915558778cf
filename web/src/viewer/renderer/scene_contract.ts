// The contract between the renderer's scene (CPU side: buckets, batches, visibility, bounds) and
// its GPU side (buffers, pipelines, passes). The scene never touches the device; the GPU side
// never decides what belongs together. Both read this file only.

import type { Mat4 } from '../math/mat4';
import type { Vec3 } from '../math/vec3';
import type {
  Box3,
  DecodedInstancedShard,
  InstanceRecord,
  InstancedTemplate,
  MeshData,
  Rgba,
  SceneView,
} from '../types';

/** Bytes per vertex of a flat batch: position f32×3 at 0, normal f32×3 at 12, pick value u32 at
 * 24. The pick value is the scene's mesh number + 1 (0 is nothing), so the pick pass writes the
 * vertex's value as it is and the scene decodes it (`SceneSource.decodePick`). The pick pass reads
 * the same buffers with this stride. */
export const FLAT_VERTEX_STRIDE = 28;

/** Bytes per vertex of a quantised batch: position u16×3 + pad at 0 (position = min + q × step),
 * normal snorm8×4 at 8, pick value u32 at 12. */
export const QUANTIZED_VERTEX_STRIDE = 16;

/** Surface finish of a bucket, part of its colour key. */
export interface Finish {
  metallic: number;
  roughness: number;
}

/** The range of one entity's triangles inside a batch's index buffer. */
export interface EntityRange {
  /** Global express id (model offset + express id). */
  id: number;
  firstIndex: number;
  indexCount: number;
}

/** One drawable of merged meshes: the meshes of one bucket (colour key, model, spatial cell). */
export interface Batch {
  /** Stable while the batch exists; a rebuilt batch gets a new one. */
  readonly uid: number;
  readonly bucketKey: string;
  readonly modelIndex: number;
  readonly color: Rgba;
  readonly finish: Finish | null;
  /** Vertex data relative to `origin`, laid out with FLAT_VERTEX_STRIDE or, when `quantized` is
   * set, QUANTIZED_VERTEX_STRIDE (`min` is relative to `origin` too). */
  readonly vertexData: ArrayBuffer;
  readonly vertexCount: number;
  readonly quantized: { min: Vec3; step: Vec3 } | null;
  readonly indices: Uint32Array;
  /** The reduced index buffer drawn below the level-of-detail screen size, or null. */
  readonly lod1Indices: Uint32Array | null;
  /** The global express ids drawn by this batch, one per entity range. */
  readonly slotIds: Uint32Array;
  /** Per entity, sorted by firstIndex: used to build partial batches of visible ids. */
  readonly ranges: readonly EntityRange[];
  /** Model-space bounds (relative to the model's placement, before translation/rotation). */
  readonly bounds: Box3;
  /** Relative-to-eye origin of the vertex data, 64-bit. */
  readonly origin: [number, number, number];
  readonly triangleCount: number;
  /** True while the batch is a streaming fragment that finalize will merge. */
  readonly fragment: boolean;
}

/** A cached index subset of a batch for a set of visible ids. */
export interface PartialBatch {
  readonly batch: Batch;
  /** Key of the visible-id set it was built for. */
  readonly visibilityKey: string;
  readonly indices: Uint32Array;
  readonly triangleCount: number;
}

/** One instanced template with its occurrences. */
export interface InstancedDrawable {
  readonly uid: number;
  readonly modelIndex: number;
  readonly template: InstancedTemplate;
  /** Interleaved template vertices (FLAT_VERTEX_STRIDE, slot 0) relative to the template origin. */
  readonly vertexData: ArrayBuffer;
  readonly vertexCount: number;
  readonly instances: readonly InstanceRecord[];
  /** World bounds over all occurrences, model space. */
  readonly bounds: Box3;
  readonly largestOccurrenceRadius: number;
}

/** Per-frame visibility the scene works out for the GPU side. */
export interface VisibilityInput {
  hiddenIds?: ReadonlySet<number>;
  isolatedIds?: ReadonlySet<number> | null;
  transparencyOverrides?: ReadonlyMap<number, number>;
  ghostExceptIds?: ReadonlySet<number> | null;
  ghostAlpha?: number;
  selectedIds?: ReadonlySet<number>;
  /** Entities with a colour override stand out: the others are drawn as ghosts. */
  emphasizeOverrides?: boolean;
  /** When given, counts every change of the fields above, and the scene compares it instead of
   * the sets' contents; the scene fingerprints the sets each frame when it is absent. */
  version?: number;
}

export interface BatchDraw {
  batch: Batch;
  /** The whole batch (null) or the cached partial batch of its visible ids. */
  partial: PartialBatch | null;
  /** Alpha to draw with after X-ray and overrides. */
  alpha: number;
  transparent: boolean;
  /** Drawn with the ghost pipeline (X-ray context). */
  ghost: boolean;
  /** The colour to draw with when an entity colour override replaces the batch's (its alpha is
   * `alpha`); absent means `batch.color`. */
  color?: Rgba;
}

/** Occurrences of one instanced drawable that look alike this frame. */
export interface InstanceDraw {
  drawable: InstancedDrawable;
  /** Indices into `drawable.instances`, ascending. */
  occurrences: Uint32Array;
  /** Every occurrence of the drawable, so its full instance buffer serves. */
  whole: boolean;
  alpha: number;
  transparent: boolean;
  ghost: boolean;
  /** The colour to draw with when an entity colour override replaces the occurrences' own. */
  color?: Rgba;
}

/** Placement of a model in the federation: world = rotation · p + translation. */
export interface ModelPlacement {
  translation: Vec3;
  rotation: Mat4 | null;
}

/** What the GPU side asks of the scene. */
export interface SceneSource {
  /** Counts changes to the batch list and the instanced list; the GPU side (re)uploads the
   * drawables it has not seen. */
  readonly batchRevision: number;
  batches(): readonly Batch[];
  instanced(): readonly InstancedDrawable[];
  /** The batches to draw this frame with their visibility worked out (no culling), in drawing
   * order: opaque whole batches, opaque partials, transparent partials, transparent batches. */
  visibleDraws(input: VisibilityInput): BatchDraw[];
  /** The same for the instanced occurrences: opaque groups first, then transparent ones. */
  visibleInstanceDraws?(input: VisibilityInput): InstanceDraw[];
  placement(modelIndex: number): ModelPlacement;
  /** Entity colour overrides, with their generation counter. */
  readonly colorGeneration: number;
  entityColor(id: number): Rgba | null;
  /** Batches and instanced drawables (one uid space) that left the scene since the last call,
   * so their GPU buffers can go. */
  takeRemovedBatchUids(): number[];
  /** What a pick value read from the pick target names: 0 nothing; bit 31 a point-cloud point
   * (express id in bits 0-30); bit 30 an instanced occurrence (express id in bits 0-29); else the
   * scene's mesh number + 1. Instanced drawables write (1 << 30) | express id per occurrence. */
  decodePick(
    value: number,
  ): { expressId: number; modelIndex: number; kind: 'mesh' | 'instance' | 'point' } | null;
}

/** The scene as the renderer owns it: the GPU side reads it as a `SceneSource`, the canvas and the
 * tools as a `SceneView`, and the renderer forwards its geometry operations to it. */
export interface SceneStore extends SceneSource, SceneView {
  /** Streaming meshes go into fragments that `finalizeStreaming` merges into batches. Meshes of
   * geometry class 1 or 2 are not drawn. `modelIndex` comes from each mesh (0 when absent). */
  addMeshes(meshes: MeshData[], streaming: boolean): void;
  addInstancedShard(shard: DecodedInstancedShard, modelIndex: number): void;
  removeEntities(ids: Iterable<number>): void;
  /** Merges the streaming fragments into batches, `groupSize` buckets at a time, yielding to the
   * page's event loop between groups. */
  finalizeStreaming(groupSize: number): Promise<void>;
  clear(): void;
  setModelTranslation(modelIndex: number, t: Vec3): void;
  setModelRotation(modelIndex: number, rotation: Mat4 | null): void;
  setSpatialChunking(options: { cellSize: number } | null): void;
  setQuantized(on: boolean): void;
  setEntityColor(id: number, color: Rgba | null): void;
}
