// Stand-ins for the viewer's parts the host drives: a renderer that records what it is given, a
// camera that stays put, and geometry sources that replay a list of events.

import type { Rotation3 } from '../src/viewer/bridge/native_frame';
import type { Mat4 } from '../src/viewer/math/mat4';
import type { Vec3 } from '../src/viewer/math/vec3';
import type { GeometrySource, NativeFrame, ViewerParts } from '../src/shell/host/parts';
import type {
  AddMeshesResult,
  Box3,
  CoordinateInfo,
  DecodedInstancedShard,
  FrameStats,
  GeometryEvent,
  MeshData,
  ReferenceImage,
  RenderCamera,
  RenderOptions,
  SceneView,
  ViewerRenderer,
} from '../src/viewer/types';

export function fakeCamera(): RenderCamera & { framed: Box3[] } {
  let position: Vec3 = [10, 10, 10];
  let target: Vec3 = [0, 0, 0];
  const framed: Box3[] = [];
  return {
    framed,
    getPosition: () => position,
    getTarget: () => target,
    getUp: () => [0, 1, 0],
    getFOV: () => Math.PI / 4,
    getAspect: () => 1,
    getProjectionMode: () => 'perspective',
    getOrthoSize: () => 10,
    setAspect: () => {},
    setPose: (p, t) => {
      position = p;
      target = t;
    },
    getRelativeViewProjection: () => null,
    getDepthRange: () => ({ near: 0.1, far: 1000 }),
    projectToScreen: () => null,
    unprojectToRay: () => ({ origin: [0, 0, 0], direction: [0, 0, -1] }),
    update: () => false,
    setSceneBounds: () => {},
    frameBounds: (b) => framed.push(b),
  };
}

export interface FakeRenderer extends ViewerRenderer {
  meshes: MeshData[];
  shards: { shard: DecodedInstancedShard; modelIndex: number }[];
  cleared: number;
  finalized: number[];
  chunking: { cellSize: number } | null | undefined;
  translations: Map<number, Vec3>;
  rotations: Map<number, Mat4 | null>;
  rendered: RenderOptions[];
  references: Map<string, ReferenceImage>;
  loseDevice(reason: string): void;
  raiseError(kind: 'out-of-memory' | 'validation' | 'internal', message: string): void;
  /** What `addMeshes` answers. */
  addResult: AddMeshesResult;
}

export interface FakeRendererOptions {
  initError?: Error;
  quantized?: boolean;
}

export function fakeRenderer(options: FakeRendererOptions = {}): FakeRenderer {
  const lost = new Set<(reason: string) => void>();
  const errors = new Set<
    (e: { kind: 'out-of-memory' | 'validation' | 'internal'; message: string }) => void
  >();
  const camera = fakeCamera();
  let ready = false;
  const r: FakeRenderer = {
    meshes: [],
    shards: [],
    cleared: 0,
    finalized: [],
    chunking: undefined,
    translations: new Map(),
    rotations: new Map(),
    rendered: [],
    addResult: { ok: true },
    loseDevice: (reason) => {
      for (const l of [...lost]) l(reason);
    },
    raiseError: (kind, message) => {
      for (const l of [...errors]) l({ kind, message });
    },
    async init() {
      if (options.initError) throw options.initError;
      ready = true;
    },
    isReady: () => ready,
    whenReady: () => Promise.resolve(),
    destroy: () => {
      ready = false;
    },
    onDeviceLost(l) {
      lost.add(l);
      return () => lost.delete(l);
    },
    onPersistentRenderDegradation: () => () => {},
    onUncapturedError(l) {
      errors.add(l);
      return () => errors.delete(l);
    },
    addMeshes(meshes) {
      if (!r.addResult.ok) return r.addResult;
      r.meshes.push(...meshes);
      return { ok: true };
    },
    addInstancedShard(shard, modelIndex) {
      r.shards.push({ shard, modelIndex });
      return { ok: true };
    },
    removeMeshesForEntities(ids) {
      const gone = new Set(ids);
      r.meshes = r.meshes.filter((m) => !gone.has(m.expressId));
    },
    finalizeStreamingAsync: async (group) => {
      r.finalized.push(group);
    },
    clearScene: () => {
      r.cleared++;
      r.meshes = [];
    },
    setModelTranslation: (i, t) => r.translations.set(i, t),
    setModelRotation: (i, m) => r.rotations.set(i, m),
    setSpatialChunking: (o) => {
      r.chunking = o;
    },
    setReferenceImage: (key, image) => r.references.set(key, image),
    removeReferenceImage: (key) => r.references.delete(key),
    referenceImages: () => new Map(r.references),
    references: new Map(),
    enableQuantizedBatches: () => options.quantized ?? true,
    setEntityColor: () => {},
    resize: () => {},
    render: (o) => {
      r.rendered.push(o);
    },
    requestRender: () => {},
    getFrameStats: (): FrameStats => ({
      frames: 0,
      skippedFrames: 0,
      drawCalls: 0,
      batchesDrawn: 0,
      batchesFrustumCulled: 0,
      batchesContributionCulled: 0,
      instancesDrawn: 0,
      instancesCulled: 0,
      sectionCapTriangles: 0,
      lastFrameMs: 0,
    }),
    getScene: (): SceneView => ({
      pickGeometryRevision: 0,
      pickPieces: () => [],
      bounds: () => null,
      entityBounds: () => null,
      entityIds: () => new Set(r.meshes.map((m) => m.expressId)),
      meshCount: () => r.meshes.length,
      triangleCount: () => r.meshes.reduce((n, m) => n + m.indices.length / 3, 0),
    }),
    getCamera: () => camera,
    getModelBounds: () =>
      r.meshes.length > 0 ? { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 1, z: 1 } } : null,
    fitToView: () => {},
    pick: async () => null,
    captureScreenshot: async () => null,
    setLineOverlay: () => {},
    gpuBytes: () => r.meshes.reduce((n, m) => n + m.positions.byteLength, 0),
  };
  return r;
}

export function mesh(expressId: number, extra: Partial<MeshData> = {}): MeshData {
  return {
    expressId,
    positions: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]),
    normals: new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1]),
    indices: new Uint32Array([0, 1, 2]),
    color: [0.5, 0.5, 0.5, 1],
    ...extra,
  };
}

export function info(shift: Vec3 = [0, 0, 0], extra: Partial<CoordinateInfo> = {}): CoordinateInfo {
  const p = { x: shift[0], y: shift[1], z: shift[2] };
  const box = { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 1, z: 1 } };
  return {
    originShift: p,
    originalBounds: box,
    shiftedBounds: box,
    hasLargeCoordinates: false,
    ...extra,
  };
}

async function* replay(events: readonly GeometryEvent[]): AsyncIterable<GeometryEvent> {
  for (const e of events) yield e;
}

export interface PartsLog {
  renderers: FakeRenderer[];
  streams: { path: string; byteLength: number; cacheKey: string }[];
  adaptive: number;
  frames: string[];
  rotated: number;
}

/** Parts whose geometry sources replay `events` (a fresh copy of the meshes each time). */
export function fakeParts(
  events: () => GeometryEvent[],
  options: {
    renderer?: FakeRendererOptions | (() => FakeRendererOptions);
    frame?: NativeFrame;
    decode?: (bytes: ArrayBuffer) => DecodedInstancedShard;
    adaptiveError?: Error;
  } = {},
): ViewerParts & { log: PartsLog } {
  const log: PartsLog = { renderers: [], streams: [], adaptive: 0, frames: [], rotated: 0 };
  const source = (): GeometrySource => ({
    processStreamingPath(path, byteLength, cacheKey) {
      log.streams.push({ path, byteLength, cacheKey });
      return replay(events());
    },
    processAdaptive() {
      log.adaptive++;
      if (options.adaptiveError) {
        const err = options.adaptiveError;
        return (async function* () {
          yield* [];
          throw err;
        })();
      }
      return replay(events());
    },
    dispose: () => {},
  });
  return {
    log,
    createRenderer: () => {
      const o = typeof options.renderer === 'function' ? options.renderer() : options.renderer;
      const r = fakeRenderer(o);
      log.renderers.push(r);
      return r;
    },
    createGeometrySource: source,
    nativeFrame: async (i, cacheKey) => {
      log.frames.push(cacheKey);
      return options.frame ?? { rotation: null, coordinateInfo: i };
    },
    rotateMesh: (m: MeshData, _r: Rotation3) => {
      log.rotated++;
      return m;
    },
    decodeInstancedShard:
      options.decode ??
      (() => {
        throw new Error('no shard decoder');
      }),
  };
}

/** A canvas inside a sized parent, attached to the document. */
export function canvasInPage(): HTMLCanvasElement {
  const parent = document.createElement('div');
  const canvas = document.createElement('canvas');
  parent.appendChild(canvas);
  document.body.appendChild(parent);
  return canvas;
}
