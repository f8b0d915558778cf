// The viewer's real parts, as the page wires them: the WebGPU renderer over the scene and the
// orbit camera, the native geometry bridge, and mouse navigation on the canvas.

import { RaycastEngine } from '../raycast/engine';
import { clickSelect, doubleClickSelect } from '../selection/click_select';
import { pickOptions } from './frame_options';
import { decodeInstancedShard, GeometryProcessor, nativeFrame, rotateMesh } from '../bridge';
import { Camera } from '../camera/camera';
import { NavigationController } from '../camera/navigation';
import { runViewCommand } from '../camera/view_commands';
import { WebGpuRenderer } from '../renderer/renderer';
import { createScene } from '../renderer/scene';
import type { PickOptions, ViewerRenderer } from '../types';
import type {
  DetailLevel,
  GeometrySource,
  InputHost,
  ProcessorOptions,
  ViewerParts,
} from './parts';

const QUALITY: Record<DetailLevel, string> = {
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

function attachNavigation(
  canvas: HTMLCanvasElement,
  renderer: ViewerRenderer,
  host: InputHost,
): () => void {
  const camera = renderer.getCamera();
  if (!(camera instanceof Camera)) return () => {};
  const size = () => {
    const r = canvas.getBoundingClientRect();
    return { width: r.width, height: r.height };
  };
  const rays = new RaycastEngine({ scene: renderer.getScene(), camera, canvasSize: size });
  const select = {
    pick: (x: number, y: number, o: PickOptions) => renderer.pick(x, y, o),
    pickOptions: () => pickOptions(host.modelBounds()),
    openProperties: () => {},
  };
  const nav = new NavigationController({
    camera,
    requestRender: () => host.requestRender(),
    canvasSize: size,
    pickSurface: (x, y) => rays.raycastScene(x, y)?.intersection.point ?? null,
    focusPivot: () => null,
    selectionCenter: () => null,
    modelBounds: () => host.modelBounds(),
    onClick: (x, y, mods) => {
      void clickSelect(select, x, y, { ...mods, meta: false }).then(() => host.requestRender());
    },
    onDoubleClick: (x, y) => {
      void doubleClickSelect(select, x, y).then(() => host.requestRender());
    },
    runAction: (id) => {
      runViewCommand(
        {
          camera,
          modelBounds: () => host.modelBounds(),
          selectionBounds: () => null,
          fitToView: () => renderer.fitToView(),
          requestRender: () => host.requestRender(),
        },
        id,
      );
    },
    isWalking: () => false,
    measureActive: () => false,
  });
  nav.attach(canvas);
  return () => {
    nav.detach();
    rays.dispose();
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
    attachInput: attachNavigation,
  };
}
