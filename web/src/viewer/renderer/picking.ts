// Picking: the one-pixel pass under the pointer, its readback, and the point and surface normal
// of what it hit. Apart from the renderer so the frame code and the pick read on their own.

import { invert, multiply, transformPoint, type Mat4 } from '../math/mat4';
import type { Vec3 } from '../math/vec3';
import { ClipResolver, type ClipState } from '../raycast/clip';
import type { PickOptions, PickResult, RenderCamera, RenderOptions } from '../types';
import type { DrawCmd, DrawLists, DrawUniforms, FrameClip, SlotWriter } from './draw_list';
import type { GpuScene } from './gpu_scene';
import { pickNormal, type EntityPieces } from './pick_normal';
import type { PipelineTargets, Pipelines } from './pipelines';
import type { SceneStore, VisibilityInput } from './scene_contract';
import { pixelsPerUnit, type PointCloudLayer } from './point_gpu';

/**
 * What a pick reads of its renderer. Read as the pick goes, never copied: the device can be lost
 * and the options replaced while it waits for the pipelines and for the readback.
 */
export interface PickHost {
  readonly state: string;
  readonly device: GPUDevice | null;
  readonly gpu: GpuScene | null;
  readonly pipelines: Pipelines | null;
  readonly targets: { width: number; height: number } | null;
  readonly canvas: { width: number; height: number };
  readonly ratio: number;
  readonly camera: RenderCamera;
  readonly scene: SceneStore;
  readonly lastOptions: RenderOptions;
  readonly formats: { view: GPUTextureFormat };
  readonly sampleCount: number;
  readonly readbacks: Set<GPUBuffer>;
  readonly entityPieces: EntityPieces;
  /** The point layer, whose points draw into the pick pass after the meshes. */
  readonly points?: PointCloudLayer | null;
  readonly pickSlots: SlotWriter;
  readonly pickFrameData: Float32Array;
  readonly pickFrameUniform: GPUBuffer | null;
  readonly pickUniforms: DrawUniforms | null;
  readonly pickFrameBindGroup: GPUBindGroup | null;
  readonly pickColor: GPUTexture | null;
  readonly pickDepth: GPUTexture | null;
  readonly pickColorView: GPUTextureView | null;
  readonly pickDepthView: GPUTextureView | null;
  frameClip(options: RenderOptions): FrameClip;
  visibilityInput(o: RenderOptions | PickOptions, full: boolean): VisibilityInput;
  collectDraws(
    slots: SlotWriter,
    eye: Vec3,
    viewProj: Mat4,
    options: RenderOptions,
    clip: FrameClip,
    purpose: 'frame' | 'pick',
    vis: VisibilityInput,
  ): DrawLists;
  writeFrame(
    out: Float32Array,
    viewProj: Mat4,
    eye: Vec3,
    clip: FrameClip,
    options: RenderOptions,
    light: { viewProj: Mat4; size: number; softness: number } | null,
  ): void;
  encodeDraws(
    pass: GPURenderPassEncoder,
    cmds: readonly DrawCmd[],
    t: PipelineTargets,
    uniforms: DrawUniforms,
    slots: SlotWriter,
  ): number;
  /** The textured meshes' pick draws: their slots are written before the upload, the draws
   * encoded after the batches'. */
  texturedPick?(
    slots: SlotWriter,
    eye: Vec3,
    options: RenderOptions,
    clip: FrameClip,
  ): (pass: GPURenderPassEncoder, t: PipelineTargets, uniforms: DrawUniforms) => void;
  /** What a pick value names among the textured meshes, or null. */
  decodeTexturedPick?(
    value: number,
  ): { expressId: number; modelIndex: number; kind: 'mesh' } | null;
}

export async function pickAt(
  host: PickHost,
  x: number,
  y: number,
  options: PickOptions,
): Promise<PickResult | null> {
  if (host.state !== 'ready' || !host.device || !host.gpu || !host.pipelines) return null;
  await host.pipelines.settled();
  await host.points?.settled();
  if (host.state !== 'ready' || !host.device || !host.gpu || !host.pipelines) return null;
  const device = host.device;
  const targets = host.targets;
  const width = targets?.width ?? host.canvas.width;
  const height = targets?.height ?? host.canvas.height;
  const ratio = targets ? host.ratio : 1;
  const px = Math.floor(x * ratio);
  const py = Math.floor(y * ratio);
  if (!(px >= 0 && py >= 0 && px < width && py < height)) return null;
  const viewProj = host.camera.getRelativeViewProjection();
  if (!viewProj) return null;
  const eye = host.camera.getPosition();
  const pickVP = multiply(pixelWindow(px, py, width, height), viewProj);
  host.gpu.sync(host.scene);
  const clip = host.frameClip(host.lastOptions);
  const frameOptions: RenderOptions = { ...host.lastOptions };
  if (host.lastOptions.sectionExcludedIds)
    frameOptions.sectionExcludedIds = host.lastOptions.sectionExcludedIds;
  host.pickSlots.reset();
  const lists = host.collectDraws(
    host.pickSlots,
    eye,
    pickVP,
    frameOptions,
    clip,
    'pick',
    host.visibilityInput(options, false),
  );
  // One frame uniform serves every pick: its write and the pick's submit follow each other
  // without a wait, so a later pick cannot overwrite it before the earlier one is queued.
  const texturedPick = host.texturedPick?.(host.pickSlots, eye, frameOptions, clip);
  host.writeFrame(host.pickFrameData, pickVP, eye, clip, frameOptions, null);
  device.queue.writeBuffer(host.pickFrameUniform!, 0, host.pickFrameData);
  host.pickUniforms!.upload(host.pickSlots);
  const group = host.pickFrameBindGroup!;
  const encoder = device.createCommandEncoder({ label: 'pick' });
  const pass = encoder.beginRenderPass({
    label: 'pick',
    colorAttachments: [
      {
        view: host.pickColorView!,
        clearValue: { r: 0, g: 0, b: 0, a: 0 },
        loadOp: 'clear',
        storeOp: 'store',
      },
    ],
    depthStencilAttachment: {
      view: host.pickDepthView!,
      depthClearValue: 0,
      depthLoadOp: 'clear',
      depthStoreOp: 'store',
    },
  });
  pass.setBindGroup(0, group);
  const t: PipelineTargets = {
    color: host.formats.view,
    sampleCount: host.sampleCount,
    withId: false,
  };
  host.encodeDraws(
    pass,
    [...lists.opaque, ...lists.transparent],
    t,
    host.pickUniforms!,
    host.pickSlots,
  );
  texturedPick?.(pass, t, host.pickUniforms!);
  if (host.points) {
    host.points.encodePick(pass, {
      viewProj,
      eye,
      width,
      height,
      pixelsPerUnit: pixelsPerUnit(
        host.camera.getProjectionMode(),
        host.camera.getFOV(),
        host.camera.getOrthoSize(),
        height,
      ),
      ratio,
      window: pixelWindowScale(px, py, width, height),
      clip,
      sectionExcludedIds: host.lastOptions.sectionExcludedIds,
    });
  }
  pass.end();
  const readback = device.createBuffer({
    label: 'pick readback',
    size: 256,
    usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ,
  });
  host.readbacks.add(readback);
  encoder.copyTextureToBuffer(
    { texture: host.pickColor! },
    { buffer: readback, offset: 0, bytesPerRow: 256 },
    [1, 1],
  );
  encoder.copyTextureToBuffer(
    { texture: host.pickDepth!, aspect: 'depth-only' },
    { buffer: readback, offset: 4, bytesPerRow: 256 },
    [1, 1],
  );
  device.queue.submit([encoder.finish()]);
  let value = 0;
  let depth = 0;
  try {
    await readback.mapAsync(GPUMapMode.READ);
    if (host.device !== device || !host.readbacks.has(readback)) return null;
    const range = readback.getMappedRange(0, 8);
    value = new Uint32Array(range, 0, 1)[0]!;
    depth = new Float32Array(range, 4, 1)[0]!;
    readback.unmap();
  } catch {
    return null;
  } finally {
    host.readbacks.delete(readback);
    readback.destroy();
  }
  if (host.state !== 'ready') return null;
  const hit = host.decodeTexturedPick?.(value) ?? host.scene.decodePick(value);
  if (!hit) return null;
  let point: Vec3 | null = null;
  let normal: Vec3 | null = null;
  const inv = invert(viewProj);
  if (inv && depth > 0) {
    const nx = ((px + 0.5) / width) * 2 - 1;
    const ny = 1 - ((py + 0.5) / height) * 2;
    const rel = transformPoint(inv, [nx, ny, depth]);
    point = [rel[0] + eye[0], rel[1] + eye[1], rel[2] + eye[2]];
    if (!point.every(Number.isFinite)) point = null;
    // Points of a cloud have no surface; meshes and occurrences take their triangle's normal.
    if (point && hit.kind !== 'point') {
      normal = pickedNormal(host, inv, eye, nx, ny, depth, width, point, hit, clip);
    }
  }
  return {
    expressId: hit.expressId,
    modelIndex: hit.modelIndex,
    kind: hit.kind,
    point,
    normal,
  };
}

/** The picked entity's surface normal at `point`, from its triangles under the pick pixel. */
function pickedNormal(
  host: PickHost,
  inv: Mat4,
  eye: Vec3,
  nx: number,
  ny: number,
  depth: number,
  width: number,
  point: Vec3,
  hit: { expressId: number; modelIndex: number },
  clip: FrameClip,
): Vec3 | null {
  const pieces = host.entityPieces.of(host.scene, hit.expressId, hit.modelIndex);
  if (pieces.length === 0) return null;
  // The pixel's ray from its near end (reversed depth: the near plane is at 1) to the point.
  const near = transformPoint(inv, [nx, ny, 1]);
  const origin: Vec3 = [near[0] + eye[0], near[1] + eye[1], near[2] + eye[2]];
  const d: Vec3 = [point[0] - origin[0], point[1] - origin[1], point[2] - origin[2]];
  const len = Math.hypot(d[0], d[1], d[2]);
  if (!(len > 0) || !Number.isFinite(len)) return null;
  // Two pixels' width at the point's depth: how far the CPU's triangles may stray from the
  // rasterised sample (edges, depth precision).
  const beside = transformPoint(inv, [nx + 2 / width, ny, depth]);
  const pixel = Math.hypot(
    beside[0] - (point[0] - eye[0]),
    beside[1] - (point[1] - eye[1]),
    beside[2] - (point[2] - eye[2]),
  );
  const tolerance = Math.max(2 * (Number.isFinite(pixel) ? pixel : 0), 1e-6 * (1 + len));
  return pickNormal(
    pieces,
    { origin, direction: [d[0] / len, d[1] / len, d[2] / len] },
    point,
    tolerance,
    new ClipResolver(clipStateOfFrame(clip, host.lastOptions.sectionExcludedIds)),
  );
}

/** A frame's cut as the scene ray cast takes it. */
function clipStateOfFrame(clip: FrameClip, excluded: ReadonlySet<number> | undefined): ClipState {
  const state: ClipState = {
    sectionPlane: clip.section && { ...clip.section, flipped: clip.flipped },
    extraPlanes: clip.extra.map((p) => ({ ...p, flipped: false })),
    clipBox: clip.box && { enabled: true, min: clip.box.min, max: clip.box.max },
  };
  if (excluded) state.sectionExcludedIds = excluded;
  return state;
}

/** `pixelWindow` as the point shader applies it, after the sprite's corner offset. */
function pixelWindowScale(px: number, py: number, width: number, height: number) {
  const cx = ((px + 0.5) / width) * 2 - 1;
  const cy = 1 - ((py + 0.5) / height) * 2;
  return { sx: width, sy: height, tx: -cx * width, ty: -cy * height };
}

/** Maps the device pixel (px, py) of a width × height target onto the whole clip square, so a
 * one-pixel target sees exactly that pixel. */
export function pixelWindow(px: number, py: number, width: number, height: number): Mat4 {
  const cx = ((px + 0.5) / width) * 2 - 1;
  const cy = 1 - ((py + 0.5) / height) * 2;
  const m = new Float64Array(16);
  m[0] = width;
  m[5] = height;
  m[10] = 1;
  m[15] = 1;
  m[12] = -cx * width;
  m[13] = -cy * height;
  return m;
}
