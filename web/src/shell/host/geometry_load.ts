// The canvas geometry load: one model's geometry events into the renderer. A native path stream
// is aligned to the frame the native side published for it; every mesh gets the model's global
// ids and index; instanced shards of a native stream join the scene beside their batch.

import { errorText, invoke } from '../../platform/ipc';
import type { Rotation3 } from '../../viewer/bridge/native_frame';
import type { Mat4 } from '../../viewer/math/mat4';
import type {
  CoordinateInfo,
  DecodedInstancedShard,
  GeometryEvent,
  MeshData,
  Point3,
  ViewerRenderer,
} from '../../viewer/types';
import type { PointCloudInput } from '../../viewer/renderer/point_clouds';
import type { IfcxPointCloud } from '../../viewer/ifcx/point_payloads';
import { calmColor } from './calm_color';
import type { DetailLevel, GeometrySource, NativeFrame, ViewerParts } from './parts';

export const FINALIZE_GROUP_SIZE = 8;
export const PREBUILT_BATCH_MESHES = 2_000;
export const PREBUILT_BATCH_VERTICES = 500_000;

export const MISSING_NATIVE_FRAME = 'Native batch is missing its coordinate frame';
export const OOM_UPLOAD = 'WebGPU out of memory while uploading geometry';
export const OOM_BATCHING = 'WebGPU out of memory while batching geometry';
export const LOAD_STOPPED = 'Model loading stopped';

export interface PrebuiltGeometry {
  meshes: MeshData[];
  coordinateInfo: CoordinateInfo;
  /** Point clouds the opener decoded (IFCX payloads); ids local to the model. */
  pointClouds?: readonly IfcxPointCloud[];
}

export interface LoadFileOptions {
  clear?: boolean;
  /** Global id offset of the model. */
  offset?: number;
  modelIndex?: number;
  /** Filled with the global ids that received geometry. */
  meshIds?: Set<number>;
  sourcePath?: string;
  /** The model's placement in the scene. */
  transform?: Mat4 | null;
  prebuilt?: PrebuiltGeometry;
  /** Called between batches; throwing stops the load. */
  checkProgress?: () => void;
  signal?: AbortSignal;
  /** The display name of the model, for the logs. */
  name?: string;
  /** The first model's relative-to-centre offset, when this one is added to it. */
  sharedRtcOffset?: Point3;
  /** Filled with the point layer's handles of the prebuilt point clouds. */
  pointHandles?: number[];
}

export interface GeometryLoadResult {
  coordinateInfo: CoordinateInfo | null;
  meshes: number;
  triangles: number;
  instances: number;
  geometryMs: number;
  path: string;
  diagnostics?: unknown;
  skippedHung?: unknown;
}

/** What the load needs of the canvas around it. */
export interface GeometryLoadContext {
  renderer: ViewerRenderer;
  parts: ViewerParts;
  desktop: boolean;
  detail: DetailLevel;
  calmColors: boolean;
  outOfMemory(): boolean;
  onProgress(percent: number, triangles: number): void;
  /** Called once the load is complete, before the camera is fitted. */
  onComplete(info: CoordinateInfo, result: GeometryLoadResult): void;
}

function stopIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new Error(LOAD_STOPPED);
}

/** Cuts prebuilt meshes into batches of at most 2,000 meshes and 500,000 vertices. */
export function prebuiltBatches(meshes: readonly MeshData[]): MeshData[][] {
  const out: MeshData[][] = [];
  let current: MeshData[] = [];
  let vertices = 0;
  for (const m of meshes) {
    const v = m.positions.length / 3;
    if (
      current.length > 0 &&
      (current.length >= PREBUILT_BATCH_MESHES || vertices + v > PREBUILT_BATCH_VERTICES)
    ) {
      out.push(current);
      current = [];
      vertices = 0;
    }
    current.push(m);
    vertices += v;
  }
  if (current.length > 0) out.push(current);
  return out;
}

async function* prebuiltEvents(prebuilt: PrebuiltGeometry): AsyncIterable<GeometryEvent> {
  yield { type: 'start', totalEstimate: prebuilt.meshes.length };
  let total = 0;
  for (const meshes of prebuiltBatches(prebuilt.meshes)) {
    total += meshes.length;
    yield { type: 'batch', meshes, totalSoFar: total, coordinateInfo: prebuilt.coordinateInfo };
  }
  yield {
    type: 'complete',
    totalMeshes: prebuilt.meshes.length,
    coordinateInfo: prebuilt.coordinateInfo,
  };
}

/** Row-major 4×4 instance transforms turned by the frame rotation (row-major 3×3): the upper
 * three rows become R · T, the last row stays. */
export function rotateInstances(shard: DecodedInstancedShard, r: Rotation3): void {
  for (const inst of shard.instances) {
    const t = inst.transform;
    const out = new Float32Array(t);
    for (let row = 0; row < 3; row++)
      for (let col = 0; col < 4; col++)
        out[row * 4 + col] =
          r[row * 3]! * t[col]! + r[row * 3 + 1]! * t[4 + col]! + r[row * 3 + 2]! * t[8 + col]!;
    inst.transform = out;
  }
}

function meshTriangles(meshes: readonly MeshData[]): number {
  let n = 0;
  for (const m of meshes) n += m.indices.length / 3;
  return n;
}

/** Loads one model's geometry. Throws on failure; a stop throws "Model loading stopped". */
export async function loadGeometry(
  ctx: GeometryLoadContext,
  bytes: ArrayBuffer | null,
  startPercent: number,
  options: LoadFileOptions,
): Promise<GeometryLoadResult> {
  const started = performance.now();
  const { renderer, parts } = ctx;
  const offset = options.offset ?? 0;
  const modelIndex = options.modelIndex ?? 0;
  const meshIds = options.meshIds ?? new Set<number>();
  const skipSmallCuts = ctx.detail !== 'high' && ctx.detail !== 'highest';
  let source: GeometrySource | null = null;

  if (options.clear ?? true) renderer.clearScene();
  if (options.transform) renderer.setModelRotation(modelIndex, options.transform);

  let events: AsyncIterable<GeometryEvent>;
  let cacheKey: string | null = null;
  let path = 'prebuilt';
  if (options.prebuilt) {
    events = prebuiltEvents(options.prebuilt);
  } else {
    source = parts.createGeometrySource({
      detail: ctx.detail,
      instancing: false,
      skipSmallCuts,
      geometryHashes: true,
    });
    if (ctx.desktop && options.sourcePath) {
      path = 'native';
      await invoke('set_native_detail', { level: ctx.detail }).catch((err: unknown) =>
        console.warn('[native-geo] set_native_detail failed:', errorText(err)),
      );
      cacheKey = `native-${modelIndex}-${Date.now()}`;
      events = source.processStreamingPath(options.sourcePath, bytes?.byteLength ?? 0, cacheKey);
    } else {
      path = 'web';
      events = source.processAdaptive(new Uint8Array(bytes ?? new ArrayBuffer(0)), {
        ...(options.sharedRtcOffset ? { sharedRtcOffset: options.sharedRtcOffset } : {}),
        ...(options.signal ? { signal: options.signal } : {}),
      });
    }
  }

  let frame: NativeFrame | null = null;
  let estimate = 0;
  let meshesSoFar = 0;
  let triangles = 0;
  let instances = 0;
  let instancedBatches = 0;
  let batchNumber = 0;
  let info: CoordinateInfo | null = null;
  let result: GeometryLoadResult | null = null;

  try {
    for await (const event of events) {
      stopIfAborted(options.signal);
      options.checkProgress?.();
      if (event.type === 'start') {
        estimate = Math.max(estimate, event.totalEstimate);
      } else if (event.type === 'batch') {
        const shardIndex = batchNumber++;
        if (cacheKey) {
          if (!event.coordinateInfo) throw new Error(MISSING_NATIVE_FRAME);
          frame ??= await parts.nativeFrame(event.coordinateInfo, cacheKey);
          info = frame.coordinateInfo;
        } else if (event.coordinateInfo) {
          info = event.coordinateInfo;
        }
        meshesSoFar += event.meshes.length;
        const target = Math.max(estimate, event.totalSoFar, meshesSoFar, 1);
        const drawn: MeshData[] = [];
        for (const mesh of event.meshes) {
          if (mesh.geometryClass === 1 || mesh.geometryClass === 2) continue;
          const placed = frame?.rotation ? parts.rotateMesh(mesh, frame.rotation) : mesh;
          placed.expressId += offset;
          placed.modelIndex = modelIndex;
          if (ctx.calmColors) placed.color = calmColor(placed.color);
          meshIds.add(placed.expressId);
          drawn.push(placed);
        }
        if (drawn.length > 0) {
          const added = renderer.addMeshes(drawn, true);
          if (!added.ok) {
            if (added.reason === 'out-of-memory' || ctx.outOfMemory()) throw new Error(OOM_UPLOAD);
            throw new Error(`WebGPU device lost while uploading geometry`);
          }
        }
        triangles += meshTriangles(drawn);
        if (cacheKey) {
          const placed = await fetchInstancedShard(ctx, cacheKey, shardIndex, frame, offset);
          if (placed) {
            const added = renderer.addInstancedShard(placed, modelIndex);
            if (!added.ok && (added.reason === 'out-of-memory' || ctx.outOfMemory()))
              throw new Error(OOM_UPLOAD);
            for (const inst of placed.instances) meshIds.add(inst.entityId);
            instances += placed.instances.length;
            instancedBatches++;
          }
        }
        ctx.onProgress(
          Math.min(99, startPercent + (meshesSoFar / target) * (100 - startPercent)),
          triangles,
        );
      } else if (event.type === 'colorUpdate') {
        for (const [id, color] of event.updates)
          renderer.setEntityColor(id + offset, ctx.calmColors ? calmColor(color) : color);
      } else if (event.type === 'complete') {
        const finalInfo = frame ? frame.coordinateInfo : event.coordinateInfo;
        info = finalInfo;
        result = {
          coordinateInfo: finalInfo,
          meshes: meshesSoFar,
          triangles,
          instances,
          geometryMs: performance.now() - started,
          path,
          ...(event.diagnostics !== undefined ? { diagnostics: event.diagnostics } : {}),
          ...(event.skippedHungElements !== undefined
            ? { skippedHung: event.skippedHungElements }
            : {}),
        };
        ctx.onComplete(finalInfo, result);
        if (instances > 0)
          console.info(
            `[native-geo] instanced ${instances} occurrence(s) across ${instancedBatches} batch(es)`,
          );
      }
    }
  } finally {
    source?.dispose();
  }

  stopIfAborted(options.signal);
  addPrebuiltPoints(renderer, options.prebuilt?.pointClouds ?? [], offset, modelIndex, options);
  await renderer.finalizeStreamingAsync(FINALIZE_GROUP_SIZE);
  if (ctx.outOfMemory()) throw new Error(OOM_BATCHING);
  const stats = renderer.getFrameStats();
  const scene = renderer.getScene();
  console.info(
    `[mem] scene: GPU ${(renderer.gpuBytes() / 2 ** 20).toFixed(1)} MiB, ` +
      `${scene.meshCount()} meshes, ${scene.triangleCount()} triangles, ` +
      `${stats.drawCalls} draw calls`,
  );
  renderer.requestRender();
  return (
    result ?? {
      coordinateInfo: info,
      meshes: meshesSoFar,
      triangles,
      instances,
      geometryMs: performance.now() - started,
      path,
    }
  );
}

type PointClouds = { addPointClouds(clouds: readonly PointCloudInput[]): number[] };

/** The opener's point clouds into the renderer's point layer, ids moved into the model's range. */
function addPrebuiltPoints(
  renderer: unknown,
  clouds: readonly IfcxPointCloud[],
  offset: number,
  modelIndex: number,
  options: LoadFileOptions,
): void {
  if (clouds.length === 0) return;
  const layer = renderer as Partial<PointClouds>;
  if (typeof layer.addPointClouds !== 'function') {
    console.warn(`[ifcx] ${clouds.length} point cloud(s) not drawn: this view has no point layer`);
    return;
  }
  const handles = layer.addPointClouds(
    clouds.map((c) => ({
      expressId: c.expressId + offset,
      modelIndex,
      origin: c.origin,
      positions: c.positions,
      pointCount: c.pointCount,
      ...(c.colors ? { colors: c.colors } : {}),
    })),
  );
  for (const c of clouds) options.meshIds?.add(c.expressId + offset);
  options.pointHandles?.push(...handles);
}

async function fetchInstancedShard(
  ctx: GeometryLoadContext,
  cacheKey: string,
  shardIndex: number,
  frame: NativeFrame | null,
  offset: number,
): Promise<DecodedInstancedShard | null> {
  try {
    const bytes = await invoke('get_native_instanced_shard', { cacheKey, shardIndex });
    if (!(bytes instanceof ArrayBuffer) || bytes.byteLength === 0) return null;
    const shard = ctx.parts.decodeInstancedShard(bytes);
    if (shard.instances.length === 0) return null;
    if (frame?.rotation) rotateInstances(shard, frame.rotation);
    for (const inst of shard.instances) inst.entityId += offset;
    if (ctx.calmColors) for (const inst of shard.instances) inst.color = calmColor(inst.color);
    return shard;
  } catch (err) {
    console.warn(
      `[native-geo] instanced shard ${shardIndex} FAILED — its repeated elements will not be drawn: ${errorText(err)}`,
    );
    return null;
  }
}
