// The records and contracts that the web viewer's parts share: the mesh record every geometry
// source delivers, the event stream of a load, the decoded instanced shard, and the faces that
// the renderer, its camera and its scene show to the canvas, the tools and the tests.

import type { Mat4 } from './math/mat4';
import type { Vec3 } from './math/vec3';
import type {
  Box3,
  MeshData,
  MeshTextureRef,
  Point3,
  Rgba,
  TextureRgba,
} from '../workers/mesh_data';

// ---------------------------------------------------------------------------------------------
// Geometry records (wire-shaped: points are {x, y, z} objects as the native side sends them)

export type { Box3, MeshData, MeshTextureRef, Point3, Rgba, TextureRgba };

/** A texture's pixels: a decoded image or raw RGBA bytes. */
export interface TextureImage {
  bitmap?: ImageBitmap;
  rgba?: TextureRgba;
}

/** A picture laid in the scene on four corners (counter-clockwise from the image's lower left). */
export interface ReferenceImage {
  image: TextureImage;
  corners: [Vec3, Vec3, Vec3, Vec3];
  opacity?: number;
}

export interface CoordinateInfo {
  originShift: Point3;
  originalBounds: Box3;
  shiftedBounds: Box3;
  hasLargeCoordinates: boolean;
  boundsRecoveryFallbackCount?: number;
  siteOrigin?: Point3;
  /** What the page's engine took off every point to keep its floats precise (Z-up), and the
   * exact frame it did so in. */
  rtcOffset?: Point3;
  rtcFrame?: number[];
  lengthUnitScale?: number;
  buildingRotation?: number;
}

export interface NativeTelemetry {
  batchSequence: number;
  payloadKind: string;
  meshCount: number;
  positionsLen: number;
  normalsLen: number;
  indicesLen: number;
  chunkReadyTimeMs: number;
  packTimeMs: number;
  emitTimeMs: number;
  emittedTimeMs: number;
  jsReceivedTimeMs: number;
}

export interface GeometryStats {
  totalMeshes: number;
  totalVertices: number;
  totalTriangles: number;
  parseTimeMs: number;
  entityScanTimeMs: number;
  lookupTimeMs: number;
  preprocessTimeMs: number;
  geometryTimeMs: number;
  totalTimeMs: number;
  firstChunkReadyTimeMs: number;
  firstChunkPackTimeMs: number;
  firstChunkEmittedTimeMs: number;
  firstChunkEmitTimeMs: number;
  diagnostics?: unknown;
}

/** The one event stream of every geometry source. */
export type GeometryEvent =
  | { type: 'start'; totalEstimate: number }
  | { type: 'model-open'; modelID: 0 }
  | { type: 'rtcOffset'; rtcOffset: Point3; hasRtc: boolean }
  | { type: 'unitRefused' }
  | {
      type: 'batch';
      meshes: MeshData[];
      totalSoFar: number;
      coordinateInfo?: CoordinateInfo;
      nativeTelemetry?: NativeTelemetry;
      /** Engine jobs done and in total, when the source knows them. */
      progress?: { processed: number; total: number; currentType: string };
      /** Instanced-shard blobs of the batch (web engine with instancing on). */
      instancedShards?: Uint8Array[];
    }
  | { type: 'colorUpdate'; updates: Map<number, Rgba> }
  | {
      type: 'complete';
      totalMeshes: number;
      coordinateInfo: CoordinateInfo;
      diagnostics?: unknown;
      skippedHungElements?: unknown;
      stats?: GeometryStats;
      /** Type records whose type geometry the web engine left out. */
      omittedTypeRecords?: OmittedTypeSummary;
    }
  /** Web engine: how far the pre-pass or the workers are (jobs, when known). */
  | { type: 'progress'; phase: 'prepass' | 'workers'; processed?: number; total?: number }
  /** Web engine worker pool: one worker's memory after its last batch. */
  | { type: 'workerMemory'; workerIndex: number; heapBytes: number; meshBytes: number };

/** How many type records lost their type geometry, with the first few of their ids. */
export interface OmittedTypeSummary {
  count: number;
  /** Ascending, at most 32. */
  ids: number[];
}

/** An instanced shard after decoding: templates in their own frame, occurrences placing them. */
export interface InstancedTemplate {
  positions: Float32Array;
  normals: Float32Array;
  indices: Uint32Array;
  origin: [number, number, number];
}

export interface InstanceRecord {
  templateIndex: number;
  entityId: number;
  color: Rgba;
  /** Row-major 4×4, translation in elements 3, 7 and 11. */
  transform: Float32Array;
  itemId?: number;
  metallic?: number;
  roughness?: number;
}

export interface DecodedInstancedShard {
  version: number;
  templates: InstancedTemplate[];
  instances: InstanceRecord[];
}

// ---------------------------------------------------------------------------------------------
// Camera: the face the renderer, the tools and the input handling use. Math vectors are tuples.

export type ProjectionMode = 'perspective' | 'orthographic';

export interface Ray {
  origin: Vec3;
  /** Unit length. */
  direction: Vec3;
}

export interface RenderCamera {
  getPosition(): Vec3;
  getTarget(): Vec3;
  getUp(): Vec3;
  getFOV(): number;
  getAspect(): number;
  getProjectionMode(): ProjectionMode;
  getOrthoSize(): number;
  setAspect(aspect: number): void;
  /** Places the camera at once (walking, poses), ending any animation. */
  setPose(position: Vec3, target: Vec3, up?: Vec3): void;
  /** The view-projection of the camera-relative frame: the eye sits at the origin, so vertex data
   * relative to a drawable origin o is drawn with (o − eye) added. Reversed depth, WebGPU clip
   * space. Null when the eye is not finite or beyond 1e9 in magnitude. */
  getRelativeViewProjection(): Mat4 | null;
  /** Near and far distances of the current projection. */
  getDepthRange(): { near: number; far: number };
  /** CSS pixel of a world point, or null behind the eye or outside the depth range. */
  projectToScreen(p: Vec3, width: number, height: number): { x: number; y: number } | null;
  unprojectToRay(x: number, y: number, width: number, height: number): Ray;
  /** Advances animations; true while one runs (the canvas keeps asking for frames). */
  update(nowMs: number): boolean;
  setSceneBounds(bounds: Box3 | null): void;
  frameBounds(bounds: Box3, padding?: number, durationMs?: number): void;
}

// ---------------------------------------------------------------------------------------------
// Renderer

export interface SectionPlaneOption {
  axis: 'down' | 'front' | 'side';
  /** Percent 0..100 across the model bounds along the normal. */
  position: number;
  enabled: boolean;
  flipped: boolean;
  /** A custom plane: unit normal and signed distance (n·p = distance on the plane). */
  normal?: Vec3;
  distance?: number;
}

export interface ClipPlane {
  normal: Vec3;
  distance: number;
  flipped: boolean;
}

export interface ClipBoxOption {
  enabled: boolean;
  min: Vec3;
  max: Vec3;
}

export interface RenderOptions {
  clearColor?: Rgba;
  environment?: {
    sky: boolean;
    sunDirection?: Vec3;
    /** Lighting from the sun settings; each absent field takes the renderer's default. */
    sunColor?: Vec3;
    sunIntensity?: number;
    skyColor?: Vec3;
    groundColor?: Vec3;
    ambientIntensity?: number;
    fillIntensity?: number;
    exposure?: number;
    /** The sky background's gradient; absent: worked out from the sun's height. */
    skyColors?: { zenith: Vec3; horizon: Vec3; ground: Vec3 };
  };
  sunShadows?: { enabled: boolean; resolution?: number; sunAngleDeg?: number };
  visualEnhancement?: {
    enabled: boolean;
    separationLines?: { enabled: boolean; quality: 'low' | 'high'; intensity: number };
    contactShading?: { quality: 'off' | 'low' | 'high' };
  };
  selectedId?: number | null;
  selectedIds?: ReadonlySet<number>;
  selectedModelIndex?: number | null;
  selectedItemId?: number | null;
  hoverOutline?: { id: number; modelIndex: number } | null;
  /** The overlay theme's selection colour (display values); absent: the renderer's blue. */
  selectionColor?: Rgba;
  isInteracting?: boolean;
  isStreaming?: boolean;
  contributionCull?: { pixelRadius: number; interactingPixelRadius: number };
  lod?: { screenPx: number };
  hiddenIds?: ReadonlySet<number>;
  isolatedIds?: ReadonlySet<number> | null;
  transparencyOverrides?: ReadonlyMap<number, number>;
  ghostExceptIds?: ReadonlySet<number> | null;
  ghostAlpha?: number;
  emphasizeOverrides?: boolean;
  clipBox?: ClipBoxOption;
  sectionPlane?: SectionPlaneOption;
  extraSectionPlanes?: ClipPlane[];
  sectionExcludedIds?: ReadonlySet<number>;
  /** Fill the cuts of the section plane with caps (default on). */
  sectionCaps?: boolean;
  buildingRotation?: number;
  maxPixelRatio?: number;
  interactionFrameIntervalMs?: number;
  restoreEvictedForCapture?: boolean;
}

export interface FrameStats {
  frames: number;
  skippedFrames: number;
  drawCalls: number;
  batchesDrawn: number;
  batchesFrustumCulled: number;
  batchesContributionCulled: number;
  instancesDrawn: number;
  instancesCulled: number;
  /** Triangles of section caps the frame drew. */
  sectionCapTriangles: number;
  lastFrameMs: number;
  /** GPU milliseconds per pass of the latest frame whose timestamps were read back; absent on a
   * device without timestamp queries and until the first readback. */
  gpuPassMs?: GpuPassTimes;
}

/** GPU milliseconds of a frame's passes; a pass the frame did not run is absent. */
export interface GpuPassTimes {
  shadow?: number;
  main?: number;
  post?: number;
}

export interface PickResult {
  expressId: number;
  modelIndex: number;
  kind: 'mesh' | 'instance' | 'point';
  /** World position from the depth sample. */
  point: Vec3 | null;
  normal: Vec3 | null;
}

/** A rectangle in CSS pixels of the canvas. */
export interface ScreenRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface PickOptions {
  hiddenIds?: ReadonlySet<number>;
  isolatedIds?: ReadonlySet<number> | null;
}

/** A mesh as the scene keeps it for picking and snapping (CPU copy, world = positions + origin
 * plus the model's placement). */
export interface MeshPiece {
  expressId: number;
  modelIndex: number;
  positions: Float32Array;
  indices: Uint32Array;
  origin?: [number, number, number];
  occurrenceKey?: string;
  geometryItemId?: number;
  /** The element's IFC type, when its geometry source named it. */
  ifcType?: string;
  /** Per triangle, the triangle of the source mesh it came from (simplified or re-packed pieces). */
  sourceTriangleIndices?: Uint32Array;
}

export interface RayHit {
  point: Vec3;
  normal: Vec3;
  distance: number;
  expressId: number;
  modelIndex: number;
}

/** Casts a world ray into the visible scene (hidden, isolation and the active section and clip box
 * applied) and returns the nearest hit within `maxDistance`. Walking and the tools use it. */
export type WorldRayCaster = (ray: Ray, maxDistance: number) => RayHit | null;

export interface LineOverlay {
  /** World points, pairs of segment ends. */
  segments: Vec3[];
  color: Rgba;
  /** Drawn over the scene, ignoring depth. */
  onTop?: boolean;
}

export type AddMeshesResult = { ok: true } | { ok: false; reason: 'device-lost' | 'out-of-memory' };

/** What the scene exposes to picking, snapping, walking and the canvas. */
export interface SceneView {
  /** Counts every change of the pick geometry (meshes added or removed, placements). */
  readonly pickGeometryRevision: number;
  pickPieces(): readonly MeshPiece[];
  /**
   * The same pieces, built in slices of about `sliceMs` with `pause` between them, so that the
   * first build on a large scene never holds the page for long.
   */
  pickPiecesSliced?(pause: () => Promise<void>, sliceMs?: number): Promise<readonly MeshPiece[]>;
  /** World bounds of all drawn geometry, or null when empty. */
  bounds(): Box3 | null;
  /** World bounds of the given entities' geometry, or null when none has geometry. */
  entityBounds(ids: Iterable<number>): Box3 | null;
  /** World bounds of each given entity that has geometry, in one pass (many labels at once). */
  entityBoundsEach?(ids: Iterable<number>): Map<number, Box3>;
  /** Every express id (global id) that has geometry. */
  entityIds(): ReadonlySet<number>;
  meshCount(): number;
  triangleCount(): number;
}

export interface ViewerRenderer {
  init(): Promise<void>;
  isReady(): boolean;
  whenReady(): Promise<void>;
  destroy(): void;
  onDeviceLost(listener: (reason: string) => void): () => void;
  onPersistentRenderDegradation(listener: () => void): () => void;
  /** The device's uncaptured errors (the canvas watches for the first out-of-memory one). */
  onUncapturedError?(
    listener: (error: {
      kind: 'out-of-memory' | 'validation' | 'internal';
      message: string;
    }) => void,
  ): () => void;
  /** Rebuilds the device and every GPU copy from the scene's CPU copy after a device loss; false
   * when no device could be had. */
  recoverDevice?(): Promise<boolean>;
  /** Pictures laid in the scene by key; they outlive a device loss. */
  setReferenceImage?(key: string, image: ReferenceImage): void;
  removeReferenceImage?(key: string): void;
  referenceImages?(): ReadonlyMap<string, ReferenceImage>;

  addMeshes(meshes: MeshData[], streaming: boolean): AddMeshesResult;
  addInstancedShard(shard: DecodedInstancedShard, modelIndex: number): AddMeshesResult;
  removeMeshesForEntities(ids: Iterable<number>): void;
  finalizeStreamingAsync(groupSize: number): Promise<void>;
  clearScene(): void;
  setModelTranslation(modelIndex: number, t: Vec3): void;
  setModelRotation(modelIndex: number, rotation: Mat4 | null): void;
  setSpatialChunking(options: { cellSize: number } | null): void;
  /** False when the quantised pipeline's probe failed. */
  enableQuantizedBatches(): boolean;
  setEntityColor(id: number, color: Rgba | null): void;
  /** The given entities' triangles in their models' own frame, nine f64 per triangle. */
  entityTriangles?(ids: ReadonlySet<number>): {
    corners: Float64Array;
    count: number;
    color?: Rgba;
  };
  /** The colour `setEntityColor` last gave the element; null for its own. */
  entityColor?(id: number): Rgba | null;

  /** CSS size of the canvas, and the device pixel ratio to draw at. */
  resize(cssWidth: number, cssHeight: number, devicePixelRatio: number): void;
  render(options: RenderOptions): void;
  requestRender(): void;
  getFrameStats(): FrameStats;

  getScene(): SceneView;
  getCamera(): RenderCamera;
  getModelBounds(): Box3 | null;
  fitToView(): void;
  /** CSS pixel of the canvas. */
  pick(x: number, y: number, options?: PickOptions): Promise<PickResult | null>;
  /** Every element visible in a rectangle of CSS pixels, each once (`point` and `normal` may be
   * null). Rectangle selection uses it. */
  pickRectangle?(rect: ScreenRect, options?: PickOptions): Promise<PickResult[]>;
  captureScreenshot(): Promise<Blob | null>;
  setLineOverlay(key: string, overlay: LineOverlay | null): void;
  /** GPU bytes held by the scene's buffers. */
  gpuBytes(): number;
  /** Triangles of the meshes drawn beside the scene's batches (textured ones). */
  texturedTriangles?(): number;
}
