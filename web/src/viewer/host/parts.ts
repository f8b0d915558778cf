// What the host needs of the viewer's other parts: the renderer with its scene and camera, and
// the geometry bridge. The canvas is written against these faces; `default_parts.ts` wires the
// real ones, tests give fakes.

import type { Mat4 } from '../math/mat4';
import type {
  CoordinateInfo,
  DecodedInstancedShard,
  GeometryEvent,
  MeshData,
  Point3,
  ViewerRenderer,
} from '../types';

export type DetailLevel = 'low' | 'medium' | 'high' | 'highest';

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
  processAdaptive(bytes: ArrayBuffer, options: AdaptiveOptions): AsyncIterable<GeometryEvent>;
  dispose(): void;
}

/** The native frame of a path stream: the rotation into it (null for the identity) and the
 * batch's coordinate information adjusted to it. */
export interface NativeFrame {
  rotation: Mat4 | null;
  coordinateInfo: CoordinateInfo;
}

export interface ViewerParts {
  /** The renderer with its scene and camera, not yet started. */
  createRenderer(canvas: HTMLCanvasElement): ViewerRenderer;
  createGeometrySource(options: ProcessorOptions): GeometrySource;
  nativeFrame(info: CoordinateInfo, cacheKey: string): Promise<NativeFrame>;
  /** Turns one mesh into the frame in place. */
  rotateMesh(mesh: MeshData, rotation: Mat4): MeshData;
  decodeInstancedShard(bytes: ArrayBuffer): DecodedInstancedShard;
}
