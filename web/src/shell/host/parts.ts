// What the host needs of the viewer's other parts: the renderer with its scene and camera, and
// the geometry bridge. The canvas is written against these faces; `default_parts.ts` wires the
// real ones, tests give fakes.

import type { Rotation3 } from '../../viewer/bridge/native_frame';
import type {
  CoordinateInfo,
  DecodedInstancedShard,
  GeometryEvent,
  MeshData,
  Point3,
  ViewerRenderer,
} from '../../viewer/types';

export type DetailLevel = 'lowest' | 'low' | 'medium' | 'high' | 'highest';

export interface ProcessorOptions {
  detail: DetailLevel;
  instancing: boolean;
  skipSmallCuts: boolean;
  geometryHashes: boolean;
}

export interface AdaptiveOptions {
  sharedRtcOffset?: Point3;
  signal?: AbortSignal;
}

/** The geometry sources of one load. */
export interface GeometrySource {
  /** The native path stream; only inside the desktop shell. */
  processStreamingPath(
    path: string,
    byteLength: number,
    cacheKey: string,
  ): AsyncIterable<GeometryEvent>;
  /** Model bytes without a path. */
  processAdaptive(bytes: Uint8Array, options: AdaptiveOptions): AsyncIterable<GeometryEvent>;
  dispose(): void;
}

/** The native frame of a path stream: the rotation into it (row-major 3×3, null for the
 * identity) and the batch's coordinate information adjusted to it. */
export interface NativeFrame {
  rotation: Rotation3 | null;
  coordinateInfo: CoordinateInfo;
}

/** What input handling needs of the canvas around it. */
export interface InputHost {
  requestRender(): void;
  modelBounds(): import('../../viewer/types').Box3 | null;
}

export interface ViewerParts {
  /** The renderer with its scene and camera, not yet started. */
  createRenderer(canvas: HTMLCanvasElement): ViewerRenderer;
  createGeometrySource(options: ProcessorOptions): GeometrySource;
  /** Throws with the bridge's message when the frame is not published or not valid. */
  nativeFrame(info: CoordinateInfo, cacheKey: string): Promise<NativeFrame>;
  /** Turns one mesh into the frame in place. */
  rotateMesh(mesh: MeshData, rotation: Rotation3): MeshData;
  /** Throws with the decoder's message on a malformed shard. */
  decodeInstancedShard(bytes: ArrayBuffer): DecodedInstancedShard;
  /** Attaches mouse, touch and keys to the canvas; returns the detach. */
  attachInput?(canvas: HTMLCanvasElement, renderer: ViewerRenderer, host: InputHost): () => void;
}
