// The textures' browser check page: a 2 × 2 texture (red, green over blue, yellow) on a square
// facing the camera, reached three ways (a mesh with pixels, an imported GLB, an IFCX file), a
// reference image, an IFC file's pixel texture meshed by the engine compiled for the page (in the
// page's thread and in the worker pool), and a frame-time bench of the same scene with and
// without textures.

import type { Vec3 } from '../../src/viewer/math/vec3';
import type { MeshData, RenderOptions, Rgba } from '../../src/viewer/types';
import { ingestGlb } from '../../src/viewer/gltf/ingest';
import { prepareIfcx } from '../../src/viewer/ifcx/load';
import { GeometryProcessor } from '../../src/viewer/bridge/geometry_processor';
import { createWebEngineLoader } from '../../src/viewer/bridge/web_engine';
import { glbBytes, gltfDocument } from '../../tests/viewer_gltf_fixtures';
import { gpuStage } from '../gpu_page/stage';

const W = 480;
const H = 360;
// Rows top to bottom.
const TEXELS = new Uint8Array([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255]);
const GREY: Rgba = [0.5, 0.5, 0.5, 1];

const stage = gpuStage(W, H);
const { camera, renderer } = stage;
camera.setPose([0, 0, 4], [0, 0, 0]);

/** The square from (-1, -1) to (1, 1) at z = 0, facing +z; v runs down the picture. */
function square(id: number, textured: boolean): MeshData {
  const m: MeshData = {
    expressId: id,
    positions: Float32Array.from([-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0]),
    normals: Float32Array.from([0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1]),
    indices: Uint32Array.from([0, 1, 2, 0, 2, 3]),
    color: [...GREY],
  };
  if (textured) {
    m.uvs = Float32Array.from([0, 1, 1, 1, 1, 0, 0, 0]);
    m.textureRef = { textureId: 1, url: 'checker', repeatS: false, repeatT: false };
    m.textureRgba = { width: 2, height: 2, data: TEXELS };
  }
  return m;
}

async function checkerPng(): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(2, 2);
  const ctx = canvas.getContext('2d')!;
  ctx.putImageData(new ImageData(new Uint8ClampedArray(TEXELS), 2, 2), 0, 0);
  const blob = await canvas.convertToBlob({ type: 'image/png' });
  return new Uint8Array(await blob.arrayBuffer());
}

function ifcxSquare(): Uint8Array {
  const rgba = btoa(String.fromCharCode(...TEXELS));
  const data = [
    {
      path: 'plate',
      attributes: {
        'bsi::ifc::class': { code: 'IfcPlate' },
        'bsi::ifc::presentation::diffuseColor': [0.5, 0.5, 0.5],
        // IFC is Z up: the square stands in x-z and faces -y, which the page turns to +z.
        'usd::usdgeom::mesh': {
          points: [
            [-1, 0, -1],
            [1, 0, -1],
            [1, 0, 1],
            [-1, 0, 1],
          ],
          faceVertexIndices: [0, 1, 2, 0, 2, 3],
        },
        'tessik::appearance::v1': {
          image: { ref: 'checker' },
          uvs: [0, 1, 1, 1, 1, 0, 0, 0],
          repeatS: false,
          repeatT: false,
        },
      },
    },
    { path: 'checker', attributes: { 'tessik::image::v1': { width: 2, height: 2, rgba } } },
  ];
  return new TextEncoder().encode(JSON.stringify({ header: { ifcxVersion: 'ifcx_alpha' }, data }));
}

function blobToBase64(blob: Blob): Promise<string> {
  return blob.arrayBuffer().then((buf) => {
    let s = '';
    const bytes = new Uint8Array(buf);
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });
}

/** An n × n tile of 2 n² triangles, 2 m wide, at (x, z), with coordinates repeating per cell. */
function tile(id: number, n: number, x0: number, z0: number, textured: boolean): MeshData {
  const count = (n + 1) * (n + 1);
  const positions = new Float32Array(count * 3);
  const normals = new Float32Array(count * 3);
  const uvs = new Float32Array(count * 2);
  const indices = new Uint32Array(n * n * 6);
  for (let j = 0; j <= n; j++)
    for (let i = 0; i <= n; i++) {
      const k = j * (n + 1) + i;
      positions.set([x0 + (i / n) * 2, 0.05 * Math.sin(i) * Math.cos(j), z0 + (j / n) * 2], k * 3);
      normals[k * 3 + 1] = 1;
      uvs.set([i / 4, j / 4], k * 2);
    }
  let t = 0;
  for (let j = 0; j < n; j++)
    for (let i = 0; i < n; i++) {
      const a = j * (n + 1) + i;
      indices.set([a, a + 1, a + n + 2, a, a + n + 2, a + n + 1], t);
      t += 6;
    }
  const m: MeshData = { expressId: id, positions, normals, indices, color: [...GREY] };
  if (textured) {
    m.uvs = uvs;
    m.textureRef = { textureId: 7, url: 'tiles', repeatS: true, repeatT: true };
    m.textureRgba = { width: 2, height: 2, data: TEXELS };
  }
  return m;
}

// From the server's root: this page lives deeper than the front end's index.
const ENGINE = '/engine/tessik-web.wasm';

/**
 * The drawable meshes of an IFC file as the page's own engine gives them to the loader: in the
 * page's thread (a file below the streaming threshold) or through the worker pool.
 */
async function ifcMeshes(bytes: Uint8Array, workers: boolean): Promise<MeshData[]> {
  const created = GeometryProcessor.create(
    { preferNative: false },
    { loadWebEngine: createWebEngineLoader({ engineUrl: ENGINE }), inShell: () => false },
  );
  if (!created.ok) throw new Error(created.error);
  const meshes: MeshData[] = [];
  const events = created.processor.processAdaptive(bytes, workers ? { sizeThreshold: 0 } : {});
  for await (const event of events)
    if (event.type === 'batch')
      for (const m of event.meshes)
        if (m.geometryClass !== 1 && m.geometryClass !== 2) meshes.push(m);
  return meshes;
}

interface IfcShown {
  meshes: number;
  textured: number;
  textureSizes: number[][];
}

interface Hooks {
  ready: Promise<string>;
  show(kind: 'flat' | 'mesh' | 'glb' | 'ifcx'): Promise<string | null>;
  /** Draws the IFC file (base64) meshed in the page or by the workers; `flat` drops the
   * textures first, for the same scene untextured. */
  showIfc(b64: string, options: { workers: boolean; flat: boolean }): Promise<IfcShown>;
  pose(eye: Vec3, target: Vec3): void;
  reference(on: boolean): void;
  loseDevice(): Promise<string[]>;
  recover(): Promise<boolean>;
  capture(options?: RenderOptions): Promise<string | null>;
  project(p: Vec3): { x: number; y: number } | null;
  pick(x: number, y: number): Promise<unknown>;
  bench(textured: boolean, frames: number): Promise<{ triangles: number; ms: number }>;
  stats(): unknown;
}

declare global {
  interface Window {
    __textures: Hooks;
  }
}

window.__textures = {
  ready: renderer.init().then(
    () => 'ok',
    (e: unknown) => String(e),
  ),
  async show(kind) {
    renderer.clearScene();
    camera.setPose([0, 0, 4], [0, 0, 0]);
    if (kind === 'flat' || kind === 'mesh') {
      renderer.addMeshes([square(1, kind === 'mesh')], false);
      return null;
    }
    if (kind === 'glb') {
      const doc = gltfDocument([
        {
          name: 'square',
          primitives: [
            {
              positions: [-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0],
              normals: [0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1],
              indices: [0, 1, 2, 0, 2, 3],
              // glTF's t runs down the image as well.
              uvs: [0, 1, 1, 1, 1, 0, 0, 0],
              material: { color: [1, 1, 1, 1], texture: 'checker', image: await checkerPng() },
            },
          ],
        },
      ]);
      const result = await ingestGlb(await glbBytes(doc));
      if (!('meshes' in result)) return `glb: ${JSON.stringify(result)}`;
      for (const m of result.meshes) if (!m.textureBitmap) return 'glb: no texture decoded';
      renderer.addMeshes(result.meshes, false);
      return null;
    }
    const r = prepareIfcx([{ name: 'square.ifcx', buffer: ifcxSquare(), enabled: true }]);
    if (!r.ok) return r.overlayOnly ? 'ifcx: overlay only' : `ifcx: ${r.error}`;
    renderer.addMeshes(r.value.meshes, false);
    return null;
  },
  async showIfc(b64, { workers, flat }) {
    renderer.clearScene();
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const meshes = await ifcMeshes(bytes, workers);
    const textured = meshes.filter((m) => m.textureRgba && m.uvs);
    const textureSizes = textured.map((m) => [m.textureRgba!.width, m.textureRgba!.height]);
    if (flat)
      for (const m of meshes) {
        delete m.uvs;
        delete m.textureRef;
        delete m.textureRgba;
      }
    renderer.addMeshes(meshes, false);
    return {
      meshes: meshes.length,
      textured: textured.length,
      textureSizes,
    };
  },
  pose: (eye, target) => camera.setPose(eye, target),
  reference(on) {
    if (!on) {
      renderer.removeReferenceImage('plan');
      return;
    }
    renderer.setReferenceImage('plan', {
      image: { rgba: { width: 2, height: 2, data: TEXELS } },
      // A little in front of the square, as a plan laid over a model.
      corners: [
        [-1, -1, 0.05],
        [1, -1, 0.05],
        [1, 1, 0.05],
        [-1, 1, 0.05],
      ],
    });
  },
  async loseDevice() {
    const heard: string[] = [];
    renderer.onDeviceLost((reason) => heard.push(reason));
    (renderer as unknown as { device: GPUDevice }).device.destroy();
    await new Promise((r) => setTimeout(r, 200));
    return heard;
  },
  recover: () => renderer.recoverDevice(),
  async capture(options = {}) {
    renderer.render(options);
    const blob = await renderer.captureScreenshot();
    return blob ? blobToBase64(blob) : null;
  },
  project: (p) => camera.projectToScreen(p, W, H),
  pick: (x, y) => renderer.pick(x, y),
  async bench(textured, frames) {
    renderer.clearScene();
    const n = 100;
    const side = 7;
    let triangles = 0;
    for (let k = 0; k < side * side; k++) {
      const m = tile(
        k + 1,
        n,
        (k % side) * 2.2 - side * 1.1,
        Math.floor(k / side) * 2.2 - side * 1.1,
        textured,
      );
      triangles += m.indices.length / 3;
      renderer.addMeshes([m], false);
    }
    camera.setPose([0, side * 2.2, side * 2.4], [0, 0, 0]);
    const device = (renderer as unknown as { device: GPUDevice }).device;
    // Two frames first: the textures upload and the pipelines settle.
    for (let i = 0; i < 2; i++) {
      renderer.render({});
      await device.queue.onSubmittedWorkDone();
    }
    const t0 = performance.now();
    for (let i = 0; i < frames; i++) {
      renderer.render({});
      await device.queue.onSubmittedWorkDone();
    }
    return { triangles, ms: (performance.now() - t0) / frames };
  },
  stats: () => ({ ...renderer.getFrameStats(), ...renderer.texturedStats() }),
};
