// The viewer's real parts, as the page wires them: the WebGPU renderer over the scene and the
// orbit camera and the native geometry bridge. The canvas's input is the tools' (canvas_tools.ts).

import {
  decodeInstancedShard,
  GeometryProcessor,
  nativeFrame,
  rotateMesh,
} from '../../viewer/bridge';
import { Camera } from '../../viewer/camera/camera';
import { WebGpuRenderer } from '../../viewer/renderer/renderer';
import { createScene } from '../../viewer/renderer/scene';
import type { DetailLevel, GeometrySource, ProcessorOptions, ViewerParts } from './parts';

const QUALITY: Record<DetailLevel, string> = {
  lowest: 'Lowest',
  low: 'Low',
  medium: 'Medium',
  high: 'High',
  highest: 'Highest',
};

function geometrySource(options: ProcessorOptions): GeometrySource {
  const made = GeometryProcessor.create({
    tessellationQuality: QUALITY[options.detail],
    enableInstancing: options.instancing,
    skipSmallCuts: options.skipSmallCuts,
  });
  if (!made.ok) throw new Error(made.error);
  const p = made.processor;
  return {
    processStreamingPath: (path, byteLength, cacheKey) =>
      p.processStreamingPath(path, byteLength, cacheKey),
    processAdaptive: (bytes, o) => p.processAdaptive(bytes, o),
    dispose: () => p.dispose(),
  };
}

export function defaultParts(): ViewerParts {
  return {
    createRenderer: (canvas) =>
      new WebGpuRenderer(canvas, { scene: createScene(), camera: new Camera() }),
    createGeometrySource: geometrySource,
    nativeFrame: async (info, cacheKey) => {
      const frame = await nativeFrame(info, cacheKey);
      if (!frame.ok) throw new Error(frame.error);
      return {
        rotation: frame.rotation.isIdentity ? null : frame.rotation.matrix,
        coordinateInfo: frame.coordinateInfo,
      };
    },
    rotateMesh: (mesh, rotation) => {
      rotateMesh(mesh, { matrix: rotation, isIdentity: false });
      return mesh;
    },
    decodeInstancedShard: (bytes) => {
      const decoded = decodeInstancedShard(bytes);
      if (!decoded.ok) throw new Error(decoded.error);
      return decoded.shard;
    },
  };
}
