// The WebGPU renderer of the web viewer: one per canvas. It owns the device, the canvas context,
// the targets and pipelines and the GPU copies of the scene; the scene (CPU side) and the camera
// come in by injection. Frames are drawn on demand.

import { invert, lookAt, multiply, orthographic, transformPoint, type Mat4 } from '../math/mat4';
import type { Vec3 } from '../math/vec3';
import { skyBackground } from '../sun/sky';
import type {
  AddMeshesResult,
  Box3,
  DecodedInstancedShard,
  FrameStats,
  LineOverlay,
  MeshData,
  PickOptions,
  PickResult,
  RenderCamera,
  RenderOptions,
  Rgba,
  SceneView,
  ViewerRenderer,
} from '../types';
import { linearToSrgb, requestGpuDevice, sampleCountFor } from './device';
import { GpuScene, type GpuBatch, type GpuInstanced } from './gpu_scene';
import {
  DEPTH_FORMAT,
  ID_FORMAT,
  MESSAGES,
  PICK_DEPTH_FORMAT,
  PICK_FORMAT,
  Pipelines,
  SHADOW_FORMAT,
  UNCLIPPED_MODES,
  type MeshMode,
  type PipelineTargets,
} from './pipelines';
import {
  CLIP_FLIPPED,
  CLIP_SECTION,
  OPAQUE_ALPHA,
  SHADOW_DEPTH_BIAS,
  boxCenter,
  boxInFrustum,
  boxRadius,
  canvasSize,
  clipBoxOf,
  clipFlags,
  extraPlanesOf,
  eyeDelta,
  fitEye,
  frameSkipReason,
  frustumPlanes,
  indexRuns,
  instanceRuns,
  isValidBox,
  placeBox,
  placePoint,
  projectedRadiusPx,
  sectionPlaneOf,
  shadowResolution,
  shadowSoftness,
  orderOpaque,
  orderTransparent,
  pacingDelay,
  type DrawGroup,
  type KeptPlane,
} from './rules';
import type {
  BatchDraw,
  InstanceDraw,
  InstancedDrawable,
  ModelPlacement,
  SceneStore,
  VisibilityInput,
} from './scene_contract';
import { DRAW, DRAW_SLOT_BYTES, FRAME, type VertexKind } from './shaders';
import { CAP_COLOR, type CapGeometry } from './section_caps';
import { SectionCapLayer } from './section_cap_layer';
import { EntityPieces, pickNormal } from './pick_normal';
import { GpuPassTimer, type GpuTimedPass } from './gpu_timing';
import { ClipResolver, type ClipState } from '../raycast/clip';

export const RENDERER_MESSAGES = {
  deviceLost: '[Renderer] GPU device lost — halting rendering until re-init:',
  emptyMeshes: '[Renderer] loadGeometry called with empty mesh array',
  noGeometryToFit: '[Renderer] fitToView called but no geometry loaded',
  degraded: (n: number): string =>
    `[Renderer] ${n} consecutive frames degraded without one completing — the viewport is not updating.`,
  frameFailed: '[Renderer] frame failed; reconfiguring the canvas:',
  validation: (frame: number): string => `[Renderer] validation error in frame ${frame}:`,
  quantizedUnavailable: '[Renderer] quantised vertices unavailable; batches stay on 32-bit floats:',
  destroyed: 'Renderer destroyed',
  outOfMemory: '[Renderer] GPU out of memory; the current load cannot be completed:',
  superseded: 'Renderer initialisation superseded',
} as const;

export const DEFAULT_CLEAR_COLOR: Rgba = [0.1, 0.1, 0.1, 1];
export const DEFAULT_GHOST_ALPHA = 0.12;
const DEFAULT_SUN: Vec3 = (() => {
  const l = Math.hypot(-0.45, 1, 0.6);
  return [-0.45 / l, 1 / l, 0.6 / l];
})();
const SELECTION_COLOR: Rgba = [0.12, 0.55, 1, 0.55];
const HOVER_MIX = 0.18;
/** The hover rim, sRGB-encoded. */
const HOVER_OUTLINE: Vec3 = [0.55, 0.8, 1];
/** Frames wrapped in a validation error scope after (re)initialisation. */
const VALIDATED_FRAMES = 5;
/** Extra frames requested while a degradation lasts. */
const DEGRADED_RETRIES = 3;
const WARN_INTERVAL_MS = 1000;
/** How long a screenshot waits for section caps still being cut. */
const CAPTURE_CAP_WAIT_MS = 10_000;

export interface RendererDeps {
  scene: SceneStore;
  camera: RenderCamera;
}

type Lifecycle = 'new' | 'initialising' | 'ready' | 'lost' | 'destroyed';

interface DrawCmd {
  group: DrawGroup;
  kind: VertexKind;
  mode: MeshMode;
  slot: number;
  vertex: GPUBuffer;
  index: GPUBuffer;
  instance: GPUBuffer | null;
  firstIndex: number;
  indexCount: number;
  firstInstance: number;
  instanceCount: number;
  distance: number;
  key: number;
}

interface Targets {
  width: number;
  height: number;
  color: GPUTexture;
  colorView: GPUTextureView;
  depth: GPUTexture;
  depthView: GPUTextureView;
  depthOnlyView: GPUTextureView;
  stencilView: GPUTextureView;
  id: GPUTexture | null;
  idView: GPUTextureView | null;
  idResolve: GPUTexture | null;
  idResolveView: GPUTextureView | null;
}

interface FrameClip {
  section: KeptPlane | null;
  flipped: boolean;
  extra: KeptPlane[];
  box: { min: Vec3; max: Vec3 } | null;
  /** Flags of a clipped drawable this frame. */
  flags: number;
}

/** Uniform slots of one pass list, grown as needed. */
class SlotWriter {
  data = new Float32Array(64 * 64);
  u32 = new Uint32Array(this.data.buffer);
  count = 0;
  next(): number {
    const floats = DRAW_SLOT_BYTES / 4;
    if ((this.count + 1) * floats > this.data.length) {
      const grown = new Float32Array(this.data.length * 2);
      grown.set(this.data);
      this.data = grown;
      this.u32 = new Uint32Array(grown.buffer);
    }
    return this.count++;
  }
  reset(): void {
    this.count = 0;
  }
}

class DrawUniforms {
  buffer: GPUBuffer | null = null;
  bindGroup: GPUBindGroup | null = null;
  constructor(
    private readonly device: GPUDevice,
    private readonly layout: GPUBindGroupLayout,
    private readonly label: string,
  ) {}
  upload(slots: SlotWriter): void {
    const bytes = Math.max(1, slots.count) * DRAW_SLOT_BYTES;
    if (!this.buffer || this.buffer.size < bytes) {
      this.buffer?.destroy();
      let size = 64 * DRAW_SLOT_BYTES;
      while (size < bytes) size *= 2;
      this.buffer = this.device.createBuffer({
        label: this.label,
        size,
        usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST,
      });
      this.bindGroup = this.device.createBindGroup({
        layout: this.layout,
        entries: [{ binding: 0, resource: { buffer: this.buffer, size: DRAW_SLOT_BYTES } }],
      });
    }
    this.device.queue.writeBuffer(
      this.buffer,
      0,
      slots.data.buffer,
      0,
      slots.count * DRAW_SLOT_BYTES,
    );
  }
  destroy(): void {
    this.buffer?.destroy();
    this.buffer = null;
  }
}

function zeroStats(): FrameStats {
  return {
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
  };
}

export class WebGpuRenderer implements ViewerRenderer {
  private readonly scene: SceneStore;
  private readonly camera: RenderCamera;
  private state: Lifecycle = 'new';
  private initSeq = 0;
  private device: GPUDevice | null = null;
  private context: GPUCanvasContext | null = null;
  private contextConfigured = false;
  private formats: { format: GPUTextureFormat; view: GPUTextureFormat } = {
    format: 'rgba8unorm',
    view: 'rgba8unorm',
  };
  private sampleCount = 4;
  private maxTextureDimension = 8192;
  private pipelines: Pipelines | null = null;
  private gpu: GpuScene | null = null;
  private targets: Targets | null = null;
  private frameUniform: GPUBuffer | null = null;
  private shadowFrameUniform: GPUBuffer | null = null;
  private frameBindGroup: GPUBindGroup | null = null;
  private shadowFrameBindGroup: GPUBindGroup | null = null;
  private frameBindShadowMap: GPUTexture | null = null;
  private dummyShadow: GPUTexture | null = null;
  /** Stands in for the object-id target when contact shading runs without edge lines. */
  private dummyId: GPUTexture | null = null;
  /** The post pass's bind group, kept while its targets stay the same. */
  private postGroup: { targets: Targets; group: GPUBindGroup } | null = null;
  private shadowSampler: GPUSampler | null = null;
  private shadowMap: GPUTexture | null = null;
  private drawUniforms: DrawUniforms | null = null;
  private pickUniforms: DrawUniforms | null = null;
  private lineUniforms: DrawUniforms | null = null;
  private postUniform: GPUBuffer | null = null;
  private lineBuffer: GPUBuffer | null = null;
  private pickColor: GPUTexture | null = null;
  private pickDepth: GPUTexture | null = null;
  private readonly slots = new SlotWriter();
  private readonly pickSlots = new SlotWriter();
  private readonly frameData = new Float32Array(FRAME.floats);
  private readonly pickFrameData = new Float32Array(FRAME.floats);
  private pickFrameUniform: GPUBuffer | null = null;
  private pickFrameBindGroup: GPUBindGroup | null = null;
  private pickColorView: GPUTextureView | null = null;
  private pickDepthView: GPUTextureView | null = null;
  private quantizedOk = false;
  private cssWidth = 0;
  private cssHeight = 0;
  private dpr = 1;
  private ratio = 1;
  private stats = zeroStats();
  private lastOptions: RenderOptions = {};
  private frameScheduled = false;
  private framesSinceInit = 0;
  private degradedFrames = 0;
  private degradedRetries = 0;
  private degradationReported = false;
  private lastWarnAt = -Infinity;
  private outOfMemory: 'none' | 'pending' | 'reported' = 'none';
  private readonly lineOverlays = new Map<string, LineOverlay>();
  private readonly readbacks = new Set<GPUBuffer>();
  private readonly lostListeners = new Set<(reason: string) => void>();
  private readonly degradationListeners = new Set<() => void>();
  private readyWaiters: { resolve: () => void; reject: (e: Error) => void }[] = [];
  private captureRequest: { resolve: (b: Blob | null) => void } | null = null;
  private lossCount = 0;
  private lostReason = '';
  private lastFrameAt: number | null = null;
  private pacingTimer: ReturnType<typeof setTimeout> | null = null;
  /** The section caps, built between frames; a finished build asks for a frame. */
  private readonly sectionCaps = new SectionCapLayer(() => this.requestRender());
  /** GPU time per pass, on devices with timestamp queries. */
  private timer: GpuPassTimer | null = null;
  /** The pick pieces of each entity, for the normal of a pick. */
  private readonly entityPieces = new EntityPieces();
  /** The GPU copy of the caps being drawn. */
  private capBuffers: { geometry: CapGeometry; vertex: GPUBuffer; index: GPUBuffer } | null = null;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    deps: RendererDeps,
  ) {
    this.scene = deps.scene;
    this.camera = deps.camera;
  }

  // -------------------------------------------------------------------------------------------
  // Lifetime

  /** Starts the device. A call while another runs supersedes it (its device is destroyed) and
   * both settle with the later one; a call on a ready renderer does nothing. */
  async init(): Promise<void> {
    if (this.state === 'destroyed') throw new Error(RENDERER_MESSAGES.destroyed);
    if (this.state === 'ready') return;
    const seq = ++this.initSeq;
    this.state = 'initialising';
    const result = await requestGpuDevice(
      typeof navigator !== 'undefined' ? navigator.gpu : undefined,
    );
    if (seq !== this.initSeq || this.isDestroyed()) {
      if (result.ok) result.device.destroy();
      return this.whenReady();
    }
    if (!result.ok) {
      this.state = 'new';
      this.rejectWaiters(new Error(result.error));
      throw new Error(result.error);
    }
    const device = result.device;
    this.maxTextureDimension = device.limits.maxTextureDimension2D || 8192;
    const preferred = navigator.gpu.getPreferredCanvasFormat();
    this.formats = { format: preferred, view: preferred };
    this.sampleCount = sampleCountFor([1, 4]);
    const pipelines = new Pipelines(device, () => this.requestRender());
    const base: PipelineTargets = {
      color: this.formats.view,
      sampleCount: this.sampleCount,
      withId: false,
    };
    const [flat, pick, quant] = await Promise.all([
      pipelines.build('flat', 'opaque', base),
      pipelines.build('flat', 'pick', base),
      pipelines.build('quantized', 'opaque', base),
    ]);
    if (seq !== this.initSeq || this.isDestroyed()) {
      device.destroy();
      return this.whenReady();
    }
    if (!flat || !pick) {
      device.destroy();
      this.state = 'new';
      const err = new Error('Failed to build the base pipelines');
      this.rejectWaiters(err);
      throw err;
    }
    this.quantizedOk = quant !== null;
    if (!this.quantizedOk) console.warn(RENDERER_MESSAGES.quantizedUnavailable, 'probe failed');
    // Build the other pipelines of a frame now, with and without the object-id target, so a
    // later frame (or a capture) does not find them missing.
    for (const withId of [false, true]) {
      const t: PipelineTargets = { ...base, withId };
      const kinds: VertexKind[] = this.quantizedOk
        ? ['flat', 'instanced', 'quantized']
        : ['flat', 'instanced'];
      for (const kind of kinds) {
        for (const mode of [
          'opaque',
          'transparent',
          'ghost',
          'highlight',
          'outline',
          'pick',
          'shadow',
        ] as const) {
          pipelines.mesh(kind, mode, t);
        }
        for (const mode of UNCLIPPED_MODES) pipelines.mesh(kind, mode, t, false);
      }
      for (const mode of ['sky', 'line', 'line-top', 'post'] as const) pipelines.overlay(mode, t);
    }
    this.device = device;
    this.pipelines = pipelines;
    this.gpu = new GpuScene(device);
    this.setupResources(device, pipelines);
    this.timer = GpuPassTimer.create(device, result.timestamps);
    this.configureContext();
    const lossId = ++this.lossCount;
    void device.lost.then((info) => {
      if (this.device === device && lossId === this.lossCount && !this.isDestroyed()) {
        this.handleDeviceLoss(info.message || info.reason || 'unknown');
      }
    });
    device.addEventListener('uncapturederror', (ev) => {
      const e = (ev as GPUUncapturedErrorEvent).error;
      if (e instanceof GPUOutOfMemoryError) this.noteOutOfMemory(e.message);
      else this.throttledWarn('[Renderer] uncaptured GPU error:', e.message);
    });
    this.framesSinceInit = 0;
    this.state = 'ready';
    const waiters = this.readyWaiters;
    this.readyWaiters = [];
    for (const w of waiters) w.resolve();
    this.requestRender();
  }

  isReady(): boolean {
    return this.state === 'ready';
  }

  whenReady(): Promise<void> {
    if (this.state === 'ready') return Promise.resolve();
    if (this.state === 'destroyed') return Promise.reject(new Error(RENDERER_MESSAGES.destroyed));
    if (this.state === 'lost') return Promise.reject(new Error(this.lostReason));
    return new Promise((resolve, reject) => this.readyWaiters.push({ resolve, reject }));
  }

  /** Rebuilds the device and every GPU copy from the scene's CPU copy. */
  async recoverDevice(): Promise<boolean> {
    if (this.isDestroyed()) return false;
    this.releaseGpu();
    try {
      await this.init();
      return this.isReady();
    } catch {
      return false;
    }
  }

  destroy(): void {
    if (this.state === 'destroyed') return;
    this.state = 'destroyed';
    this.initSeq++;
    if (this.pacingTimer !== null) clearTimeout(this.pacingTimer);
    this.pacingTimer = null;
    this.rejectWaiters(new Error(RENDERER_MESSAGES.destroyed));
    this.captureRequest?.resolve(null);
    this.captureRequest = null;
    const device = this.device;
    this.sectionCaps.dispose();
    this.releaseGpu();
    device?.destroy();
    this.lostListeners.clear();
    this.degradationListeners.clear();
  }

  onDeviceLost(listener: (reason: string) => void): () => void {
    this.lostListeners.add(listener);
    return () => this.lostListeners.delete(listener);
  }

  onPersistentRenderDegradation(listener: () => void): () => void {
    this.degradationListeners.add(listener);
    return () => this.degradationListeners.delete(listener);
  }

  private isDestroyed(): boolean {
    return this.state === 'destroyed';
  }

  private rejectWaiters(e: Error): void {
    const waiters = this.readyWaiters;
    this.readyWaiters = [];
    for (const w of waiters) w.reject(e);
  }

  private handleDeviceLoss(reason: string): void {
    if (this.state === 'lost' || this.isDestroyed()) return;
    this.state = 'lost';
    this.lostReason = reason;
    console.warn(RENDERER_MESSAGES.deviceLost, reason);
    this.rejectWaiters(new Error(reason));
    this.captureRequest?.resolve(null);
    this.captureRequest = null;
    this.releaseGpu();
    for (const l of [...this.lostListeners]) {
      try {
        l(reason);
      } catch (e) {
        console.warn('[Renderer] device-lost listener failed:', e);
      }
    }
  }

  /** Drops every GPU object (the device's loss or teardown already freed their memory). */
  private releaseGpu(): void {
    for (const b of this.readbacks) {
      try {
        b.destroy();
      } catch {
        // already gone with its device
      }
    }
    this.readbacks.clear();
    this.timer?.destroy();
    this.timer = null;
    this.gpu?.destroy();
    this.gpu = null;
    this.dropCapBuffers();
    this.destroyTargets();
    this.releaseShadowMap();
    for (const b of [
      this.frameUniform,
      this.shadowFrameUniform,
      this.pickFrameUniform,
      this.postUniform,
      this.lineBuffer,
    ])
      b?.destroy();
    this.pickFrameUniform = null;
    this.pickFrameBindGroup = null;
    this.pickColorView = this.pickDepthView = null;
    this.drawUniforms?.destroy();
    this.pickUniforms?.destroy();
    this.lineUniforms?.destroy();
    this.lineUniforms = null;
    this.pickColor?.destroy();
    this.pickDepth?.destroy();
    this.dummyShadow?.destroy();
    this.dummyId?.destroy();
    this.dummyId = null;
    this.postGroup = null;
    this.frameUniform = this.shadowFrameUniform = this.postUniform = this.lineBuffer = null;
    this.drawUniforms = this.pickUniforms = null;
    this.pickColor = this.pickDepth = this.dummyShadow = null;
    this.frameBindGroup = this.shadowFrameBindGroup = null;
    this.frameBindShadowMap = null;
    this.pipelines = null;
    try {
      this.context?.unconfigure();
    } catch {
      // a context of a lost device
    }
    this.contextConfigured = false;
    this.device = null;
  }

  private setupResources(device: GPUDevice, pipelines: Pipelines): void {
    const uniform = GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST;
    this.frameUniform = device.createBuffer({
      label: 'frame',
      size: FRAME.floats * 4,
      usage: uniform,
    });
    this.shadowFrameUniform = device.createBuffer({
      label: 'shadow frame',
      size: FRAME.floats * 4,
      usage: uniform,
    });
    this.postUniform = device.createBuffer({ label: 'post', size: 64, usage: uniform });
    this.dummyId = device.createTexture({
      size: [1, 1],
      format: ID_FORMAT,
      usage: GPUTextureUsage.TEXTURE_BINDING,
    });
    this.dummyShadow = device.createTexture({
      size: [1, 1],
      format: SHADOW_FORMAT,
      usage: GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.RENDER_ATTACHMENT,
    });
    this.shadowSampler = device.createSampler({
      compare: 'greater-equal',
      magFilter: 'linear',
      minFilter: 'linear',
    });
    this.drawUniforms = new DrawUniforms(device, pipelines.drawLayout, 'draws');
    this.pickUniforms = new DrawUniforms(device, pipelines.drawLayout, 'pick draws');
    this.pickColor = device.createTexture({
      size: [1, 1],
      format: PICK_FORMAT,
      usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC,
    });
    this.pickDepth = device.createTexture({
      size: [1, 1],
      format: PICK_DEPTH_FORMAT,
      usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC,
    });
    this.pickColorView = this.pickColor.createView();
    this.pickDepthView = this.pickDepth.createView();
    this.pickFrameUniform = device.createBuffer({
      label: 'pick frame',
      size: FRAME.floats * 4,
      usage: uniform,
    });
    this.pickFrameBindGroup = device.createBindGroup({
      layout: pipelines.frameLayout,
      entries: [
        { binding: 0, resource: { buffer: this.pickFrameUniform } },
        { binding: 1, resource: this.dummyShadow.createView() },
        { binding: 2, resource: this.shadowSampler },
      ],
    });
    this.shadowFrameBindGroup = device.createBindGroup({
      layout: pipelines.frameLayout,
      entries: [
        { binding: 0, resource: { buffer: this.shadowFrameUniform } },
        { binding: 1, resource: this.dummyShadow.createView() },
        { binding: 2, resource: this.shadowSampler },
      ],
    });
  }

  private frameGroup(device: GPUDevice, shadowMap: GPUTexture | null): GPUBindGroup {
    const tex = shadowMap ?? this.dummyShadow!;
    if (!this.frameBindGroup || this.frameBindShadowMap !== tex) {
      this.frameBindGroup = device.createBindGroup({
        layout: this.pipelines!.frameLayout,
        entries: [
          { binding: 0, resource: { buffer: this.frameUniform! } },
          { binding: 1, resource: tex.createView() },
          { binding: 2, resource: this.shadowSampler! },
        ],
      });
      this.frameBindShadowMap = tex;
    }
    return this.frameBindGroup;
  }

  private configureContext(): boolean {
    if (!this.device) return false;
    try {
      this.context ??= this.canvas.getContext('webgpu');
      if (!this.context) return false;
      const viewFormats = this.formats.view !== this.formats.format ? [this.formats.view] : [];
      this.context.configure({
        device: this.device,
        format: this.formats.format,
        alphaMode: 'premultiplied',
        usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC,
        viewFormats,
      });
      this.contextConfigured = true;
    } catch (e) {
      this.contextConfigured = false;
      this.throttledWarn('[Renderer] canvas context could not be configured:', e);
    }
    return this.contextConfigured;
  }

  // -------------------------------------------------------------------------------------------
  // Geometry

  addMeshes(meshes: MeshData[], streaming: boolean): AddMeshesResult {
    if (this.state === 'lost') return { ok: false, reason: 'device-lost' };
    if (this.outOfMemory === 'pending') {
      this.outOfMemory = 'reported';
      return { ok: false, reason: 'out-of-memory' };
    }
    if (meshes.length === 0) {
      console.warn(RENDERER_MESSAGES.emptyMeshes);
      return { ok: true };
    }
    this.scene.addMeshes(meshes, streaming);
    this.requestRender();
    return this.uploadNow();
  }

  addInstancedShard(shard: DecodedInstancedShard, modelIndex: number): AddMeshesResult {
    if (this.state === 'lost') return { ok: false, reason: 'device-lost' };
    this.scene.addInstancedShard(shard, modelIndex);
    this.requestRender();
    return this.uploadNow();
  }

  /** Uploads what the scene gained, so a refused buffer fails the call that brought it. */
  private uploadNow(): AddMeshesResult {
    const device = this.device;
    if (this.state !== 'ready' || !device || !this.gpu) return { ok: true };
    device.pushErrorScope('out-of-memory');
    const failures = this.gpu.sync(this.scene);
    void device.popErrorScope().then(
      (err) => {
        if (err) this.noteOutOfMemory(err.message);
      },
      () => {},
    );
    if (failures.length > 0) {
      this.noteOutOfMemory(String(failures[0]));
      if (this.outOfMemory === 'pending') {
        this.outOfMemory = 'reported';
        return { ok: false, reason: 'out-of-memory' };
      }
    }
    return { ok: true };
  }

  /** The device's first out-of-memory error goes to the next geometry call. */
  private noteOutOfMemory(detail: string): void {
    if (this.outOfMemory !== 'none') return;
    this.outOfMemory = 'pending';
    console.warn(RENDERER_MESSAGES.outOfMemory, detail);
  }

  removeMeshesForEntities(ids: Iterable<number>): void {
    this.scene.removeEntities(ids);
    this.requestRender();
  }

  async finalizeStreamingAsync(groupSize: number): Promise<void> {
    await this.scene.finalizeStreaming(groupSize);
    this.requestRender();
  }

  clearScene(): void {
    this.scene.clear();
    this.gpu?.dropPartials();
    this.requestRender();
  }

  setModelTranslation(modelIndex: number, t: Vec3): void {
    this.scene.setModelTranslation(modelIndex, t);
    this.requestRender();
  }

  setModelRotation(modelIndex: number, rotation: Mat4 | null): void {
    this.scene.setModelRotation(modelIndex, rotation);
    this.requestRender();
  }

  setSpatialChunking(options: { cellSize: number } | null): void {
    this.scene.setSpatialChunking(options);
    this.requestRender();
  }

  enableQuantizedBatches(): boolean {
    if (!this.quantizedOk) return false;
    this.scene.setQuantized(true);
    this.requestRender();
    return true;
  }

  setEntityColor(id: number, color: Rgba | null): void {
    this.scene.setEntityColor(id, color);
    this.requestRender();
  }

  // -------------------------------------------------------------------------------------------
  // Frames

  resize(cssWidth: number, cssHeight: number, devicePixelRatio: number): void {
    if (Number.isFinite(cssWidth) && cssWidth >= 0) this.cssWidth = cssWidth;
    if (Number.isFinite(cssHeight) && cssHeight >= 0) this.cssHeight = cssHeight;
    if (Number.isFinite(devicePixelRatio) && devicePixelRatio > 0) this.dpr = devicePixelRatio;
    this.requestRender();
  }

  requestRender(): void {
    if (this.frameScheduled || this.isDestroyed()) return;
    this.frameScheduled = true;
    const run = (): void => {
      this.frameScheduled = false;
      if (!this.isDestroyed()) this.render(this.lastOptions);
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
    else setTimeout(run, 16);
  }

  getFrameStats(): FrameStats {
    const stats: FrameStats = { ...this.stats };
    const gpu = this.timer?.times();
    if (gpu) stats.gpuPassMs = { ...gpu };
    return stats;
  }

  /** The timestamp writes of a pass descriptor, when the frame times this pass. */
  private timed(pass: GpuTimedPass): { timestampWrites?: GPURenderPassTimestampWrites } {
    const writes = this.timer?.writesFor(pass);
    return writes ? { timestampWrites: writes } : {};
  }

  render(options: RenderOptions): void {
    this.lastOptions = options;
    // While interacting, frames keep the requested interval; the latest options draw when it ends.
    const wait = pacingDelay(
      performance.now(),
      this.lastFrameAt,
      options.interactionFrameIntervalMs,
      options.isInteracting === true,
    );
    if (wait > 0 && !this.captureRequest) {
      if (this.pacingTimer === null) {
        this.pacingTimer = setTimeout(() => {
          this.pacingTimer = null;
          if (!this.isDestroyed()) this.render(this.lastOptions);
        }, wait);
      }
      return;
    }
    const cssH =
      this.cssHeight > 0 ? this.cssHeight : this.canvas.clientHeight || this.canvas.height;
    if (this.state === 'ready' && !this.contextConfigured) this.configureContext();
    const skip = frameSkipReason({
      deviceLost: this.state === 'lost',
      ready: this.state === 'ready' && this.device !== null && this.pipelines !== null,
      canvasHeight: cssH,
      contextConfigured: this.contextConfigured,
    });
    if (skip) {
      this.stats.skippedFrames++;
      return;
    }
    const t0 = performance.now();
    const device = this.device!;
    const validate = this.framesSinceInit < VALIDATED_FRAMES;
    const frameNo = ++this.framesSinceInit;
    if (validate) device.pushErrorScope('validation');
    try {
      this.drawFrame(device, options);
      this.degradedFrames = 0;
      this.degradedRetries = 0;
      this.degradationReported = false;
      this.stats.frames++;
      this.lastFrameAt = performance.now();
    } catch (e) {
      this.frameError(e);
    } finally {
      if (validate) {
        void device.popErrorScope().then(
          (err) => {
            if (err) console.warn(RENDERER_MESSAGES.validation(frameNo), err.message);
          },
          () => {},
        );
      }
    }
    this.stats.lastFrameMs = performance.now() - t0;
  }

  private frameError(e: unknown): void {
    if (e instanceof DOMException) {
      this.handleDeviceLoss(e.message);
      return;
    }
    this.throttledWarn(RENDERER_MESSAGES.frameFailed, e);
    this.contextConfigured = false;
    this.degradedFrames++;
    if (this.degradedRetries < DEGRADED_RETRIES) {
      this.degradedRetries++;
      this.requestRender();
    } else if (!this.degradationReported) {
      this.degradationReported = true;
      console.warn(RENDERER_MESSAGES.degraded(this.degradedFrames));
      for (const l of [...this.degradationListeners]) l();
    }
  }

  private throttledWarn(message: string, detail: unknown): void {
    const now = performance.now();
    if (now - this.lastWarnAt < WARN_INTERVAL_MS) return;
    this.lastWarnAt = now;
    console.warn(message, detail);
  }

  private sizeCanvas(device: GPUDevice, withId: boolean): Targets {
    const cssW = this.cssWidth > 0 ? this.cssWidth : this.canvas.clientWidth || this.canvas.width;
    const cssH =
      this.cssHeight > 0 ? this.cssHeight : this.canvas.clientHeight || this.canvas.height;
    const explicit = this.cssWidth > 0 && this.cssHeight > 0;
    const size = explicit
      ? canvasSize(cssW, cssH, this.dpr, this.lastOptions.maxPixelRatio, this.maxTextureDimension)
      : { width: this.canvas.width, height: this.canvas.height, ratio: 1 };
    this.ratio = size.ratio;
    if (this.canvas.width !== size.width) this.canvas.width = size.width;
    if (this.canvas.height !== size.height) this.canvas.height = size.height;
    const t = this.targets;
    if (t && t.width === size.width && t.height === size.height && (t.id !== null) === withId)
      return t;
    this.destroyTargets();
    const aspect = size.width / size.height;
    if (Number.isFinite(aspect) && aspect > 0) this.camera.setAspect(aspect);
    const sz = [size.width, size.height];
    const color = device.createTexture({
      label: 'colour',
      size: sz,
      format: this.formats.view,
      sampleCount: this.sampleCount,
      usage: GPUTextureUsage.RENDER_ATTACHMENT,
    });
    const depth = device.createTexture({
      label: 'depth',
      size: sz,
      format: DEPTH_FORMAT,
      sampleCount: this.sampleCount,
      usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.TEXTURE_BINDING,
    });
    let id: GPUTexture | null = null;
    let idResolve: GPUTexture | null = null;
    if (withId) {
      id = device.createTexture({
        label: 'object id',
        size: sz,
        format: ID_FORMAT,
        sampleCount: this.sampleCount,
        usage: GPUTextureUsage.RENDER_ATTACHMENT,
      });
      idResolve = device.createTexture({
        label: 'object id resolved',
        size: sz,
        format: ID_FORMAT,
        usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.TEXTURE_BINDING,
      });
    }
    this.targets = {
      width: size.width,
      height: size.height,
      color,
      colorView: color.createView(),
      depth,
      depthView: depth.createView(),
      depthOnlyView: depth.createView({ aspect: 'depth-only' }),
      stencilView: depth.createView({ aspect: 'stencil-only' }),
      id,
      idView: id?.createView() ?? null,
      idResolve,
      idResolveView: idResolve?.createView() ?? null,
    };
    return this.targets;
  }

  private destroyTargets(): void {
    const t = this.targets;
    if (!t) return;
    t.color.destroy();
    t.depth.destroy();
    t.id?.destroy();
    t.idResolve?.destroy();
    this.targets = null;
  }

  private releaseShadowMap(): void {
    this.shadowMap?.destroy();
    this.shadowMap = null;
  }

  private visibilityInput(o: RenderOptions | PickOptions, full: boolean): VisibilityInput {
    const v: VisibilityInput = {};
    if (o.hiddenIds) v.hiddenIds = o.hiddenIds;
    if (o.isolatedIds !== undefined) v.isolatedIds = o.isolatedIds;
    if (full) {
      const r = o as RenderOptions;
      if (r.transparencyOverrides) v.transparencyOverrides = r.transparencyOverrides;
      if (r.ghostExceptIds !== undefined) v.ghostExceptIds = r.ghostExceptIds;
      if (r.ghostAlpha !== undefined) v.ghostAlpha = r.ghostAlpha;
      if (r.emphasizeOverrides) v.emphasizeOverrides = true;
      const sel = selectedSet(r);
      if (sel.size) v.selectedIds = sel;
    }
    return v;
  }

  private frameClip(options: RenderOptions): FrameClip {
    const section = sectionPlaneOf(options.sectionPlane, this.scene.bounds());
    const flipped =
      !!section && !!options.sectionPlane?.flipped && options.sectionPlane.normal === undefined;
    const extra = extraPlanesOf(options.extraSectionPlanes);
    const box = clipBoxOf(options.clipBox);
    const flags = clipFlags({ section: !!section, flipped, box: !!box, extra: extra.length > 0 });
    return { section, flipped, extra, box, flags };
  }

  /** Fills the frame uniform for a view-projection (relative to `eye`). */
  private writeFrame(
    out: Float32Array,
    viewProj: Mat4,
    eye: Vec3,
    clip: FrameClip,
    options: RenderOptions,
    light: { viewProj: Mat4; size: number; softness: number } | null,
  ): void {
    out.fill(0);
    out.set(viewProj, FRAME.viewProj);
    const inv = invert(viewProj);
    if (inv) out.set(inv, FRAME.invViewProj);
    if (light) out.set(light.viewProj, FRAME.lightViewProj);
    const env = options.environment;
    const sun = normalizeOr(env?.sunDirection, DEFAULT_SUN);
    out.set([sun[0], sun[1], sun[2], env?.sunIntensity ?? 0.4], FRAME.sunDir);
    const sc = env?.sunColor ?? [1, 1, 1];
    out.set([sc[0], sc[1], sc[2], env?.ambientIntensity ?? 0.775], FRAME.sunColor);
    const sky = env?.skyColor ?? [0.34, 0.35, 0.36];
    out.set([sky[0], sky[1], sky[2], env?.exposure ?? 0.85], FRAME.skyColor);
    const gr = env?.groundColor ?? [0.24, 0.2, 0.17];
    out.set([gr[0], gr[1], gr[2], light ? 1 : 0], FRAME.groundColor);
    if (clip.section) {
      const n = clip.section.normal;
      out.set(
        [n[0], n[1], n[2], clip.section.distance - (n[0] * eye[0] + n[1] * eye[1] + n[2] * eye[2])],
        FRAME.section,
      );
    }
    if (clip.box) {
      const { min, max } = clip.box;
      out.set([min[0] - eye[0], min[1] - eye[1], min[2] - eye[2], 0], FRAME.boxMin);
      out.set([max[0] - eye[0], max[1] - eye[1], max[2] - eye[2], 0], FRAME.boxMax);
    }
    clip.extra.forEach((p, i) => {
      const n = p.normal;
      out.set(
        [n[0], n[1], n[2], p.distance - (n[0] * eye[0] + n[1] * eye[1] + n[2] * eye[2])],
        FRAME.extra + i * 4,
      );
    });
    new Uint32Array(out.buffer)[FRAME.counts] = clip.extra.length;
    out.set(
      [
        SHADOW_DEPTH_BIAS,
        light?.softness ?? 1,
        light ? 1 / light.size : 0,
        env?.fillIntensity ?? 0.1,
      ],
      FRAME.shadow,
    );
    out.set(
      [
        this.targets?.width ?? 1,
        this.targets?.height ?? 1,
        SELECTION_COLOR[3],
        this.camera.getDepthRange().near,
      ],
      FRAME.viewport,
    );
    out.set(
      [...(options.selectionColor ?? SELECTION_COLOR).slice(0, 3), HOVER_MIX],
      FRAME.highlight,
    );
    const skyColors = env?.skyColors ?? skyBackground(sun[1]);
    out.set([...skyColors.zenith, 1], FRAME.zenith);
    out.set([...skyColors.horizon, 1], FRAME.horizon);
    out.set([...skyColors.ground, 1], FRAME.skyGround);
  }

  /** Writes a drawable's uniform slot. */
  private writeDraw(
    slots: SlotWriter,
    placement: ModelPlacement,
    delta: Vec3,
    color: Rgba,
    alpha: number,
    metallic: number,
    roughness: number,
    flags: number,
    quant: { min: Vec3; step: Vec3 } | null,
    /** Occurrences take `color` instead of their own. */
    overrideColor = false,
  ): number {
    const slot = slots.next();
    const b = (slot * DRAW_SLOT_BYTES) / 4;
    const d = slots.data;
    const r = placement.rotation;
    if (r) {
      for (let c = 0; c < 3; c++) for (let k = 0; k < 3; k++) d[b + c * 4 + k] = r[c * 4 + k]!;
    } else {
      d.fill(0, b, b + 12);
      d[b] = d[b + 5] = d[b + 10] = 1;
    }
    d[b + 3] = d[b + 7] = d[b + 11] = 0;
    d[b + 12] = delta[0];
    d[b + 13] = delta[1];
    d[b + 14] = delta[2];
    d[b + 15] = 1;
    d[b + DRAW.color] = color[0];
    d[b + DRAW.color + 1] = color[1];
    d[b + DRAW.color + 2] = color[2];
    d[b + DRAW.color + 3] = alpha;
    d[b + DRAW.finish] = metallic;
    d[b + DRAW.finish + 1] = roughness;
    d[b + DRAW.finish + 2] = 0;
    d[b + DRAW.finish + 3] = overrideColor ? 1 : 0;
    if (quant) {
      d.set([quant.min[0], quant.min[1], quant.min[2], 0], b + DRAW.qmin);
      d.set([quant.step[0], quant.step[1], quant.step[2], 0], b + DRAW.qstep);
    }
    slots.u32[b + DRAW.flags] = flags;
    slots.u32[b + DRAW.flags + 1] = 0;
    return slot;
  }

  /** The looks of a drawable's occurrences when the scene does not work them out. */
  private instanceGroups(
    dr: InstancedDrawable,
    vis: VisibilityInput,
    selected: ReadonlySet<number>,
    visible: (id: number) => boolean,
    pick: boolean,
  ): InstanceGroup[] {
    const n = dr.instances.length;
    const classes = dr.instances.map((inst): { alpha: number; ghost: boolean } | null => {
      const id = inst.entityId;
      if (!visible(id)) return null;
      if (pick) return { alpha: 1, ghost: false };
      const o = vis.transparencyOverrides?.get(id);
      if (o !== undefined) return { alpha: o, ghost: false };
      const except = vis.ghostExceptIds;
      if (except && !except.has(id) && !selected.has(id)) {
        return { alpha: vis.ghostAlpha ?? DEFAULT_GHOST_ALPHA, ghost: true };
      }
      return { alpha: (this.scene.entityColor(id) ?? inst.color)[3], ghost: false };
    });
    const out: InstanceGroup[] = [];
    const seen = new Set<string>();
    for (const c of classes) {
      if (!c || seen.has(`${c.alpha}|${c.ghost}`)) continue;
      seen.add(`${c.alpha}|${c.ghost}`);
      const same = (i: number): boolean => {
        const x = classes[i];
        return !!x && x.alpha === c.alpha && x.ghost === c.ghost;
      };
      const runs = instanceRuns(n, same);
      out.push({
        alpha: c.alpha,
        ghost: c.ghost,
        transparent: c.ghost || c.alpha < OPAQUE_ALPHA,
        color: null,
        runs,
        count: runs.reduce((sum, r) => sum + r.count, 0),
      });
    }
    return out;
  }

  /** Builds the draw lists of one view: batches, instances, highlights. */
  private collectDraws(
    slots: SlotWriter,
    eye: Vec3,
    viewProj: Mat4,
    options: RenderOptions,
    clip: FrameClip,
    purpose: 'frame' | 'pick',
    vis: VisibilityInput,
  ): {
    opaque: DrawCmd[];
    transparent: DrawCmd[];
    highlight: DrawCmd[];
    outline: DrawCmd[];
    shadow: DrawCmd[];
  } {
    const gpu = this.gpu!;
    const outline: DrawCmd[] = [];
    const opaque: DrawCmd[] = [];
    const transparent: DrawCmd[] = [];
    const highlight: DrawCmd[] = [];
    const shadow: DrawCmd[] = [];
    const planes = frustumPlanes(viewProj);
    const heightPx = this.targets?.height ?? this.canvas.height;
    const ortho = this.camera.getProjectionMode() === 'orthographic';
    const cull = purpose === 'frame' ? options.contributionCull : undefined;
    const cullPx = cull
      ? options.isInteracting
        ? cull.interactingPixelRadius
        : cull.pixelRadius
      : 0;
    const lodPx = purpose === 'frame' ? (options.lod?.screenPx ?? 0) : 0;
    const withShadows = purpose === 'frame' && options.sunShadows?.enabled === true;
    const excluded = options.sectionExcludedIds;
    const selected = purpose === 'frame' ? selectedSet(options) : new Set<number>();
    const hover = purpose === 'frame' ? (options.hoverOutline ?? null) : null;
    // The drawables the selection or the hover touches, found once per frame from the ids.
    const touchedBatches = new Set<number>();
    const touchedInstanced = new Set<number>();
    const selectedInstanced = new Set<number>();
    for (const id of hover ? [...selected, hover.id] : selected) {
      for (const uid of gpu.entityBatches.get(id) ?? []) touchedBatches.add(uid);
      for (const e of gpu.entityInstances.get(id) ?? []) {
        touchedInstanced.add(e.uid);
        if (selected.has(id)) selectedInstanced.add(e.uid);
      }
    }
    const hidden = vis.hiddenIds;
    const isolated = vis.isolatedIds ?? null;
    const visible = (id: number): boolean =>
      !(hidden?.has(id) ?? false) && (isolated === null || isolated.has(id));
    const stats = this.stats;
    if (purpose === 'frame') {
      stats.batchesDrawn = stats.batchesFrustumCulled = stats.batchesContributionCulled = 0;
      stats.instancesDrawn = stats.instancesCulled = 0;
    }
    // The projection's vertical scale: clip units per view unit (at unit distance in perspective).
    const projY = ortho
      ? 1 / Math.max(this.camera.getOrthoSize(), 1e-6)
      : 1 / Math.tan(Math.min(Math.max(this.camera.getFOV(), 1e-3), Math.PI - 1e-3) / 2);
    const placements = new Map<number, ModelPlacement>();
    const placementOf = (m: number): ModelPlacement => {
      let p = placements.get(m);
      if (!p) {
        p = this.scene.placement(m);
        placements.set(m, p);
      }
      return p;
    };
    const mode = (d: { transparent: boolean; ghost: boolean }): MeshMode =>
      purpose === 'pick' ? 'pick' : d.ghost ? 'ghost' : d.transparent ? 'transparent' : 'opaque';

    const draws: BatchDraw[] = this.scene.visibleDraws(vis);
    let key = 0;
    for (const d of draws) {
      const g = gpu.batches.get(d.batch.uid);
      if (!g) continue;
      const b = d.batch;
      key++;
      const placement = placementOf(b.modelIndex);
      const world = placeBox(placement, b.bounds);
      if (!isValidBox(world)) continue;
      const origin = placePoint(placement, b.origin);
      const delta = eyeDelta(origin, eye);
      if (!delta) continue;
      const min: Vec3 = [world.min.x - eye[0], world.min.y - eye[1], world.min.z - eye[2]];
      const max: Vec3 = [world.max.x - eye[0], world.max.y - eye[1], world.max.z - eye[2]];
      const c = boxCenter(world);
      const distance = Math.hypot(c[0] - eye[0], c[1] - eye[1], c[2] - eye[2]);
      const inView = boxInFrustum(planes, min, max);
      const m = mode(d);
      const flags = clip.flags;
      const kind: VertexKind = b.quantized ? 'quantized' : 'flat';
      const finish = b.finish;
      const color = d.color ?? b.color;
      const alpha = purpose === 'pick' ? 1 : d.alpha;
      // The batch's own look at the given clip flags (0: drawn whole through the section).
      const lookSlot = (clipFlags: number): number =>
        this.writeDraw(
          slots,
          placement,
          delta,
          color,
          alpha,
          finish?.metallic ?? 0,
          finish?.roughness ?? 0.8,
          clipFlags,
          b.quantized,
        );
      const slot = lookSlot(flags);
      const group: DrawGroup = d.partial ? 'partial' : 'batch';
      const cmd = (mode: MeshMode, at: number, index: GPUBuffer, first: number, count: number) =>
        drawCmd(group, kind, mode, at, g.vertex, index, null, first, count, 0, 1, distance, key);
      const full = (index: GPUBuffer, count: number): DrawCmd => cmd(m, slot, index, 0, count);

      // Entities exempt from the section draw unclipped, in runs of the batch's own ranges.
      const hasExcluded =
        clip.flags !== 0 &&
        excluded &&
        excluded.size > 0 &&
        b.slotIds.some((id) => excluded.has(id));
      let cmds: DrawCmd[];
      if (hasExcluded) {
        const unclippedSlot = lookSlot(0);
        cmds = indexRuns(b.ranges, visible, (id) => excluded.has(id)).map((r) =>
          cmd(m, r.unclipped ? unclippedSlot : slot, g.index, r.firstIndex, r.indexCount),
        );
      } else if (d.partial) {
        cmds = [full(gpu.partialIndex(d.partial), d.partial.indices.length)];
      } else {
        cmds = [full(g.index, b.indices.length)];
      }
      if (withShadows && m === 'opaque') for (const c of cmds) shadow.push(withMode(c, 'shadow'));
      if (!inView) {
        if (purpose === 'frame') stats.batchesFrustumCulled++;
        continue;
      }
      const radiusPx = projectedRadiusPx(boxRadius(world), distance, projY, heightPx, ortho);
      if (cullPx > 0 && radiusPx < cullPx) {
        stats.batchesContributionCulled++;
        continue;
      }
      if (
        lodPx > 0 &&
        radiusPx * 2 < lodPx &&
        g.lod1 &&
        !d.partial &&
        !hasExcluded &&
        b.lod1Indices
      ) {
        cmds = [full(g.lod1, b.lod1Indices.length)];
      }
      if (purpose === 'frame') stats.batchesDrawn++;
      (m === 'opaque' || m === 'pick' ? opaque : transparent).push(...cmds);

      // Selection and hover highlights over the batch's ranges of those entities.
      if (purpose === 'frame' && (selected.size > 0 || hover)) {
        const hoverId = hover && hover.modelIndex === b.modelIndex ? hover.id : null;
        const want = (id: number): boolean => visible(id) && (selected.has(id) || id === hoverId);
        if (touchedBatches.has(b.uid)) {
          for (const r of indexRuns(b.ranges, want, (id) => selected.has(id))) {
            const hs = this.writeDraw(
              slots,
              placement,
              delta,
              color,
              r.unclipped ? SELECTION_COLOR[3] : HOVER_MIX,
              0,
              1,
              flags,
              b.quantized,
            );
            highlight.push(cmd('highlight', hs, g.index, r.firstIndex, r.indexCount));
            if (!r.unclipped) outline.push(cmd('outline', hs, g.index, r.firstIndex, r.indexCount));
          }
        }
      }
    }

    // Instanced templates, with the scene's looks of their occurrences when it works them out.
    let sceneGroups: Map<number, InstanceDraw[]> | null = null;
    if (this.scene.visibleInstanceDraws) {
      sceneGroups = new Map();
      for (const d of this.scene.visibleInstanceDraws(vis)) {
        const list = sceneGroups.get(d.drawable.uid);
        if (list) list.push(d);
        else sceneGroups.set(d.drawable.uid, [d]);
      }
    }
    for (const g of gpu.instanced.values()) {
      const dr = g.drawable;
      key++;
      const placement = placementOf(dr.modelIndex);
      const world = placeBox(placement, dr.bounds);
      if (!isValidBox(world)) continue;
      const delta = eyeDelta(placePoint(placement, g.anchor), eye);
      if (!delta) continue;
      const min: Vec3 = [world.min.x - eye[0], world.min.y - eye[1], world.min.z - eye[2]];
      const max: Vec3 = [world.max.x - eye[0], world.max.y - eye[1], world.max.z - eye[2]];
      const c = boxCenter(world);
      const distance = Math.hypot(c[0] - eye[0], c[1] - eye[1], c[2] - eye[2]);
      const n = dr.instances.length;
      const inView = boxInFrustum(planes, min, max);
      const anySelected = selectedInstanced.has(dr.uid);
      let culled = !inView;
      if (!culled && cullPx > 0 && !anySelected) {
        const rpx = projectedRadiusPx(dr.largestOccurrenceRadius, distance, projY, heightPx, ortho);
        culled = rpx < cullPx;
      }
      const groups = sceneGroups
        ? groupsFromScene(sceneGroups.get(dr.uid) ?? [], n)
        : this.instanceGroups(dr, vis, selected, visible, purpose === 'pick');
      const shown = new Uint8Array(n);
      for (const grp of groups) for (const r of grp.runs) shown.fill(1, r.first, r.first + r.count);
      const visibleCount = groups.reduce((sum, grp) => sum + grp.count, 0);
      const instCmd = (slot: number, m: MeshMode, first: number, count: number): DrawCmd =>
        drawCmd(
          'instance',
          'instanced',
          m,
          slot,
          g.vertex,
          g.index,
          g.instance,
          0,
          g.indexCount,
          first,
          count,
          distance,
          key,
        );
      for (const grp of groups) {
        const m: MeshMode =
          purpose === 'pick'
            ? 'pick'
            : grp.ghost
              ? 'ghost'
              : grp.transparent
                ? 'transparent'
                : 'opaque';
        const slot = this.writeDraw(
          slots,
          placement,
          delta,
          grp.color ?? [1, 1, 1, 1],
          grp.alpha,
          0,
          0.8,
          clip.flags,
          null,
          grp.color !== null,
        );
        const cmds = grp.runs.map((r) => instCmd(slot, m, r.first, r.count));
        if (withShadows && m === 'opaque') for (const c of cmds) shadow.push(withMode(c, 'shadow'));
        if (culled) continue;
        (m === 'opaque' || m === 'pick' ? opaque : transparent).push(...cmds);
      }
      if (purpose === 'frame') {
        if (culled) stats.instancesCulled += visibleCount;
        else stats.instancesDrawn += visibleCount;
      }
      if (!culled && purpose === 'frame' && touchedInstanced.has(dr.uid)) {
        const hoverId = hover && hover.modelIndex === dr.modelIndex ? hover.id : null;
        for (const [mix, pick] of [
          [SELECTION_COLOR[3], (id: number) => selected.has(id)],
          [HOVER_MIX, (id: number) => id === hoverId && !selected.has(id)],
        ] as const) {
          const runs = instanceRuns(n, (i) => shown[i] === 1 && pick(dr.instances[i]!.entityId));
          if (runs.length === 0) continue;
          const slot = this.writeDraw(
            slots,
            placement,
            delta,
            [1, 1, 1, 1],
            mix,
            0,
            1,
            clip.flags,
            null,
          );
          for (const r of runs) {
            highlight.push(instCmd(slot, 'highlight', r.first, r.count));
            if (mix === HOVER_MIX) outline.push(instCmd(slot, 'outline', r.first, r.count));
          }
        }
      }
    }

    orderOpaque(opaque);
    orderTransparent(transparent);
    return { opaque, transparent, highlight, outline, shadow };
  }

  private encodeDraws(
    pass: GPURenderPassEncoder,
    cmds: readonly DrawCmd[],
    t: PipelineTargets,
    uniforms: DrawUniforms,
    slots: SlotWriter,
  ): number {
    const p = this.pipelines!;
    const floats = DRAW_SLOT_BYTES / 4;
    let calls = 0;
    let current: GPURenderPipeline | null = null;
    for (const c of cmds) {
      // A drawable no plane or box cuts draws without the clip test while that variant exists.
      const unclipped = slots.u32[c.slot * floats + DRAW.flags] === 0;
      let pipeline =
        (unclipped ? p.mesh(c.kind, c.mode, t, false) : null) ?? p.mesh(c.kind, c.mode, t);
      if (!pipeline && c.mode === 'ghost') pipeline = p.mesh(c.kind, 'transparent', t);
      if (!pipeline) continue;
      if (pipeline !== current) {
        pass.setPipeline(pipeline);
        current = pipeline;
      }
      pass.setBindGroup(1, uniforms.bindGroup!, [c.slot * DRAW_SLOT_BYTES]);
      pass.setVertexBuffer(0, c.vertex);
      if (c.instance) pass.setVertexBuffer(1, c.instance);
      pass.setIndexBuffer(c.index, 'uint32');
      pass.drawIndexed(c.indexCount, c.instanceCount, c.firstIndex, 0, c.firstInstance);
      calls++;
    }
    return calls;
  }

  private lightFor(
    device: GPUDevice,
    options: RenderOptions,
    eye: Vec3,
    viewProj: Mat4,
  ): { viewProj: Mat4; size: number; softness: number } | null {
    const shadows = options.sunShadows;
    const bounds = this.scene.bounds();
    if (!shadows?.enabled || !isValidBox(bounds)) {
      this.releaseShadowMap();
      return null;
    }
    const size = shadowResolution(shadows.resolution, this.maxTextureDimension);
    if (!this.shadowMap || this.shadowMap.width !== size) {
      this.releaseShadowMap();
      try {
        this.shadowMap = device.createTexture({
          label: 'shadow map',
          size: [size, size],
          format: SHADOW_FORMAT,
          usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.TEXTURE_BINDING,
        });
      } catch (e) {
        console.warn(MESSAGES.passUnavailable('shadow'), e);
        return null;
      }
    }
    const sun = normalizeOr(options.environment?.sunDirection, DEFAULT_SUN);
    // Fit to the model bounds, narrowed to what the camera sees while it holds still.
    let fit: Box3 = bounds;
    if (!options.isInteracting) {
      const inv = invert(viewProj);
      if (inv) {
        const lo = [Infinity, Infinity, Infinity];
        const hi = [-Infinity, -Infinity, -Infinity];
        for (let i = 0; i < 8; i++) {
          const p = transformPoint(inv, [i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : 1e-6]);
          for (let k = 0; k < 3; k++) {
            lo[k] = Math.min(lo[k]!, p[k]! + eye[k]!);
            hi[k] = Math.max(hi[k]!, p[k]! + eye[k]!);
          }
        }
        const cut: Box3 = {
          min: {
            x: Math.max(bounds.min.x, lo[0]!),
            y: Math.max(bounds.min.y, lo[1]!),
            z: Math.max(bounds.min.z, lo[2]!),
          },
          max: {
            x: Math.min(bounds.max.x, hi[0]!),
            y: Math.min(bounds.max.y, hi[1]!),
            z: Math.min(bounds.max.z, hi[2]!),
          },
        };
        if (isValidBox(cut)) fit = cut;
      }
    }
    const c = boxCenter(bounds);
    const r = Math.max(boxRadius(bounds), 1e-3);
    const cRel: Vec3 = [c[0] - eye[0], c[1] - eye[1], c[2] - eye[2]];
    const from: Vec3 = [
      cRel[0] + sun[0] * r * 2,
      cRel[1] + sun[1] * r * 2,
      cRel[2] + sun[2] * r * 2,
    ];
    const up: Vec3 = Math.abs(sun[1]) > 0.99 ? [0, 0, 1] : [0, 1, 0];
    const view = lookAt(from, cRel, up);
    let hx = 0;
    let hy = 0;
    let cx = 0;
    let cy = 0;
    {
      const lo = [Infinity, Infinity];
      const hi = [-Infinity, -Infinity];
      for (let i = 0; i < 8; i++) {
        const p = transformPoint(view, [
          (i & 1 ? fit.max.x : fit.min.x) - eye[0],
          (i & 2 ? fit.max.y : fit.min.y) - eye[1],
          (i & 4 ? fit.max.z : fit.min.z) - eye[2],
        ]);
        lo[0] = Math.min(lo[0]!, p[0]);
        lo[1] = Math.min(lo[1]!, p[1]);
        hi[0] = Math.max(hi[0]!, p[0]);
        hi[1] = Math.max(hi[1]!, p[1]);
      }
      cx = (lo[0]! + hi[0]!) / 2;
      cy = (lo[1]! + hi[1]!) / 2;
      hx = Math.max((hi[0]! - lo[0]!) / 2, 1e-3) * 1.02;
      hy = Math.max((hi[1]! - lo[1]!) / 2, 1e-3) * 1.02;
    }
    const proj = orthographic(hx, hy, r * 0.5, r * 3.5);
    proj[12] = -cx / hx;
    proj[13] = -cy / hy;
    return { viewProj: multiply(proj, view), size, softness: shadowSoftness(shadows.sunAngleDeg) };
  }

  private drawFrame(device: GPUDevice, options: RenderOptions): void {
    const pipelines = this.pipelines!;
    const gpu = this.gpu!;
    const ve = options.visualEnhancement;
    const edges = !!(ve?.enabled && ve.separationLines?.enabled);
    const aoQuality = ve?.enabled ? (ve.contactShading?.quality ?? 'off') : 'off';
    const withId = edges;
    const targets = this.sizeCanvas(device, withId);
    const t: PipelineTargets = { color: this.formats.view, sampleCount: this.sampleCount, withId };
    const failed = gpu.sync(this.scene);
    if (failed.length > 0) this.noteOutOfMemory(String(failed[0]));

    const eye = this.camera.getPosition();
    const viewProj = this.camera.getRelativeViewProjection();
    const clip = this.frameClip(options);
    const canvasTexture = this.context!.getCurrentTexture();
    const canvasView = canvasTexture.createView({ format: this.formats.view });
    const clear = options.clearColor ?? DEFAULT_CLEAR_COLOR;

    this.slots.reset();
    const vis = this.visibilityInput(options, true);
    gpu.beginFrame();
    const lists = viewProj
      ? this.collectDraws(this.slots, eye, viewProj, options, clip, 'frame', vis)
      : { opaque: [], transparent: [], highlight: [], outline: [], shadow: [] };
    gpu.endFrame();
    const caps = viewProj
      ? this.capDraws(device, eye, options, clip, vis)
      : { fill: [], highlight: [] };
    const light = viewProj ? this.lightFor(device, options, eye, viewProj) : null;
    if (viewProj) this.writeFrame(this.frameData, viewProj, eye, clip, options, light);
    device.queue.writeBuffer(this.frameUniform!, 0, this.frameData);
    this.drawUniforms!.upload(this.slots);

    const encoder = device.createCommandEncoder({ label: 'frame' });
    this.timer?.beginFrame();
    let calls = 0;
    if (light && this.shadowMap && lists.shadow.length > 0) {
      const shadowFrame = new Float32Array(this.frameData);
      shadowFrame.set(light.viewProj, FRAME.viewProj);
      device.queue.writeBuffer(this.shadowFrameUniform!, 0, shadowFrame);
      const pass = encoder.beginRenderPass({
        label: 'shadow',
        colorAttachments: [],
        depthStencilAttachment: {
          view: this.shadowMap.createView(),
          depthClearValue: 0,
          depthLoadOp: 'clear',
          depthStoreOp: 'store',
        },
        ...this.timed('shadow'),
      });
      pass.setBindGroup(0, this.shadowFrameBindGroup!);
      calls += this.encodeDraws(pass, lists.shadow, t, this.drawUniforms!, this.slots);
      pass.end();
    }

    const colorAttachments: GPURenderPassColorAttachment[] = [
      {
        view: targets.colorView,
        resolveTarget: canvasView,
        // The clear colour is linear; the target holds encoded values.
        clearValue: {
          r: linearToSrgb(clear[0]),
          g: linearToSrgb(clear[1]),
          b: linearToSrgb(clear[2]),
          a: clear[3],
        },
        loadOp: 'clear',
        storeOp: 'discard',
      },
    ];
    if (withId && targets.idView && targets.idResolveView) {
      colorAttachments.push({
        view: targets.idView,
        resolveTarget: targets.idResolveView,
        clearValue: { r: 0, g: 0, b: 0, a: 0 },
        loadOp: 'clear',
        storeOp: 'discard',
      });
    }
    const rim = lists.outline.length > 0;
    // Depth and stencil outlive the main pass only for the post pass that reads them.
    const post = (edges || aoQuality !== 'off' || rim) && viewProj !== null;
    const pass = encoder.beginRenderPass({
      label: 'main',
      colorAttachments,
      depthStencilAttachment: {
        view: targets.depthView,
        depthClearValue: 0,
        depthLoadOp: 'clear',
        depthStoreOp: post ? 'store' : 'discard',
        stencilClearValue: 0,
        stencilLoadOp: 'clear',
        stencilStoreOp: rim ? 'store' : 'discard',
      },
      ...this.timed('main'),
    });
    pass.setBindGroup(0, this.frameGroup(device, light ? this.shadowMap : null));
    if (options.environment?.sky && viewProj) {
      const sky = pipelines.overlay('sky', t);
      if (sky) {
        pass.setPipeline(sky);
        pass.draw(3);
        calls++;
      }
    }
    calls += this.encodeDraws(pass, lists.opaque, t, this.drawUniforms!, this.slots);
    calls += this.encodeDraws(pass, lists.transparent, t, this.drawUniforms!, this.slots);
    calls += this.encodeDraws(pass, lists.highlight, t, this.drawUniforms!, this.slots);
    if (lists.outline.length > 0) {
      pass.setStencilReference(1);
      calls += this.encodeDraws(pass, lists.outline, t, this.drawUniforms!, this.slots);
    }
    calls += this.encodeDraws(pass, caps.fill, t, this.drawUniforms!, this.slots);
    calls += this.encodeDraws(pass, caps.highlight, t, this.drawUniforms!, this.slots);
    if (viewProj) calls += this.encodeLines(device, pass, eye, t);
    pass.end();

    if (post) {
      calls += this.encodePost(
        device,
        encoder,
        canvasView,
        targets,
        options,
        edges,
        aoQuality,
        rim,
      );
    }
    const capture = this.captureRequest;
    let captureBuffer: GPUBuffer | null = null;
    let bytesPerRow = 0;
    if (capture) {
      this.captureRequest = null;
      bytesPerRow = Math.ceil((targets.width * 4) / 256) * 256;
      captureBuffer = device.createBuffer({
        label: 'screenshot',
        size: bytesPerRow * targets.height,
        usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ,
      });
      this.readbacks.add(captureBuffer);
      encoder.copyTextureToBuffer(
        { texture: canvasTexture },
        { buffer: captureBuffer, bytesPerRow, rowsPerImage: targets.height },
        [targets.width, targets.height],
      );
    }
    this.timer?.resolve(encoder);
    device.queue.submit([encoder.finish()]);
    this.timer?.requestReadback();
    this.stats.drawCalls = calls;
    if (capture && captureBuffer) {
      void this.finishCapture(captureBuffer, bytesPerRow, targets.width, targets.height).then(
        capture.resolve,
      );
    }
  }

  /** The frame's cap draws: the caps of the primary section plane over the elements the frame
   * shows cut (not hidden, isolated when an isolation is on, not exempt from the section, not
   * seen through), lit flat in the cap colour, and the selection's tint over the selected ones'.
   * The clip box and the extra planes still cut the caps; their own plane does not. */
  private capDraws(
    device: GPUDevice,
    eye: Vec3,
    options: RenderOptions,
    clip: FrameClip,
    vis: VisibilityInput,
  ): { fill: DrawCmd[]; highlight: DrawCmd[] } {
    const none = { fill: [], highlight: [] };
    this.stats.sectionCapTriangles = 0;
    const section = options.sectionCaps === false ? null : clip.section;
    const side = clip.flipped ? -1 : 1;
    const geometry = this.sectionCaps.update(
      this.scene,
      section && {
        n: [section.normal[0] * side, section.normal[1] * side, section.normal[2] * side],
        limit: section.distance * side,
      },
    );
    if (!geometry) {
      this.dropCapBuffers();
      return none;
    }
    if (this.capBuffers?.geometry !== geometry) {
      this.dropCapBuffers();
      try {
        this.capBuffers = {
          geometry,
          vertex: uploadBuffer(device, 'section caps', geometry.vertexData, GPUBufferUsage.VERTEX),
          index: uploadBuffer(
            device,
            'section cap indices',
            geometry.indices,
            GPUBufferUsage.INDEX,
          ),
        };
      } catch (e) {
        this.throttledWarn(MESSAGES.passUnavailable('section caps'), e);
        return none;
      }
    }
    const delta = eyeDelta(geometry.origin, eye);
    if (!delta) return none;
    const hidden = vis.hiddenIds;
    const isolated = vis.isolatedIds ?? null;
    const excluded = options.sectionExcludedIds;
    const seeThrough = vis.transparencyOverrides;
    const ghostExcept = vis.ghostExceptIds ?? null;
    const selected = vis.selectedIds ?? new Set<number>();
    const shown = (id: number): boolean =>
      !(hidden?.has(id) ?? false) &&
      (isolated === null || isolated.has(id)) &&
      !(excluded?.has(id) ?? false) &&
      !(seeThrough?.has(id) ?? false) &&
      (ghostExcept === null || ghostExcept.has(id) || selected.has(id));
    const runs = indexRuns(geometry.ranges, shown, () => false);
    if (runs.length === 0) return none;
    const { vertex, index } = this.capBuffers!;
    const flags = clip.flags & ~(CLIP_SECTION | CLIP_FLIPPED);
    const world: ModelPlacement = { translation: [0, 0, 0], rotation: null };
    const cmd = (mode: MeshMode, slot: number, first: number, count: number): DrawCmd =>
      drawCmd('batch', 'flat', mode, slot, vertex, index, null, first, count, 0, 1, 0, 0);
    // Rough through and through: a cut face has no sheen, so it reads one colour all over.
    const slot = this.writeDraw(this.slots, world, delta, CAP_COLOR, 1, 0, 1, flags, null);
    const fill = runs.map((r) => cmd('opaque', slot, r.firstIndex, r.indexCount));
    this.stats.sectionCapTriangles = runs.reduce((n, r) => n + r.indexCount / 3, 0);
    const highlight: DrawCmd[] = [];
    if (selected.size > 0) {
      const tinted = indexRuns(
        geometry.ranges,
        (id) => selected.has(id) && shown(id),
        () => false,
      );
      if (tinted.length > 0) {
        const hs = this.writeDraw(
          this.slots,
          world,
          delta,
          CAP_COLOR,
          SELECTION_COLOR[3],
          0,
          1,
          flags,
          null,
        );
        for (const r of tinted) highlight.push(cmd('highlight', hs, r.firstIndex, r.indexCount));
      }
    }
    return { fill, highlight };
  }

  private dropCapBuffers(): void {
    this.capBuffers?.vertex.destroy();
    this.capBuffers?.index.destroy();
    this.capBuffers = null;
  }

  private encodeLines(
    device: GPUDevice,
    pass: GPURenderPassEncoder,
    eye: Vec3,
    t: PipelineTargets,
  ): number {
    if (this.lineOverlays.size === 0) return 0;
    const overlays = [...this.lineOverlays.values()].filter((o) => o.segments.length >= 2);
    const total = overlays.reduce((s, o) => s + (o.segments.length - (o.segments.length % 2)), 0);
    if (total === 0) return 0;
    const data = new Float32Array(total * 3);
    let k = 0;
    for (const o of overlays) {
      const n = o.segments.length - (o.segments.length % 2);
      for (let i = 0; i < n; i++) {
        const p = o.segments[i]!;
        data[k++] = p[0] - eye[0];
        data[k++] = p[1] - eye[1];
        data[k++] = p[2] - eye[2];
      }
    }
    if (!this.lineBuffer || this.lineBuffer.size < data.byteLength) {
      this.lineBuffer?.destroy();
      this.lineBuffer = device.createBuffer({
        label: 'lines',
        size: Math.max(256, data.byteLength * 2),
        usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST,
      });
    }
    device.queue.writeBuffer(this.lineBuffer, 0, data);
    // The line colours go into slots after the frame's drawables.
    const lineSlots = new SlotWriter();
    const identity = { translation: [0, 0, 0] as Vec3, rotation: null };
    for (const o of overlays)
      this.writeDraw(lineSlots, identity, [0, 0, 0], o.color, o.color[3], 0, 1, 0, null);
    this.lineUniforms ??= new DrawUniforms(device, this.pipelines!.drawLayout, 'line draws');
    const uniforms = this.lineUniforms;
    uniforms.upload(lineSlots);
    let first = 0;
    let calls = 0;
    overlays.forEach((o, i) => {
      const n = o.segments.length - (o.segments.length % 2);
      const pipeline = this.pipelines!.overlay(o.onTop ? 'line-top' : 'line', t);
      if (pipeline) {
        pass.setPipeline(pipeline);
        pass.setBindGroup(1, uniforms.bindGroup!, [i * DRAW_SLOT_BYTES]);
        pass.setVertexBuffer(0, this.lineBuffer!);
        pass.draw(n, 1, first, 0);
        calls++;
      }
      first += n;
    });
    return calls;
  }

  private encodePost(
    device: GPUDevice,
    encoder: GPUCommandEncoder,
    canvasView: GPUTextureView,
    targets: Targets,
    options: RenderOptions,
    edges: boolean,
    ao: 'off' | 'low' | 'high',
    rim: boolean,
  ): number {
    const t: PipelineTargets = {
      color: this.formats.view,
      sampleCount: this.sampleCount,
      withId: targets.id !== null,
    };
    const pipeline = this.pipelines!.overlay('post', t);
    if (!pipeline) return 0;
    const lines = options.visualEnhancement?.separationLines;
    const idView = targets.idResolveView;
    if (!idView && edges) return 0;
    const high = lines?.quality === 'high';
    const data = new Float32Array([
      lines?.intensity ?? 0.5,
      high ? 1 : 0,
      edges ? 1 : 0,
      0.004,
      ao === 'high' ? 0.55 : 0.4,
      ao === 'high' ? 10 * this.ratio : 6 * this.ratio,
      ao === 'high' ? 12 : 6,
      ao !== 'off' ? 1 : 0,
      targets.width,
      targets.height,
      0,
      0,
      HOVER_OUTLINE[0],
      HOVER_OUTLINE[1],
      HOVER_OUTLINE[2],
      rim ? 1 : 0,
    ]);
    device.queue.writeBuffer(this.postUniform!, 0, data);
    // Without edge lines there is no id target; contact shading then reads a dummy id texture.
    // Targets are remade (a new object) whenever their size or id target changes.
    if (this.postGroup?.targets !== targets) {
      const group = device.createBindGroup({
        layout: this.pipelines!.postLayout,
        entries: [
          { binding: 0, resource: { buffer: this.postUniform! } },
          { binding: 1, resource: targets.depthOnlyView },
          { binding: 2, resource: idView ?? this.dummyId!.createView() },
          { binding: 3, resource: targets.stencilView },
        ],
      });
      this.postGroup = { targets, group };
    }
    const group = this.postGroup.group;
    const pass = encoder.beginRenderPass({
      label: 'post',
      colorAttachments: [{ view: canvasView, loadOp: 'load', storeOp: 'store' }],
      ...this.timed('post'),
    });
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.draw(3);
    pass.end();
    return 1;
  }

  // -------------------------------------------------------------------------------------------
  // Queries

  getScene(): SceneView {
    return this.scene;
  }

  getCamera(): RenderCamera {
    return this.camera;
  }

  getModelBounds(): Box3 | null {
    return this.scene.bounds();
  }

  fitToView(): void {
    const bounds = this.scene.bounds();
    if (!isValidBox(bounds)) {
      console.warn(RENDERER_MESSAGES.noGeometryToFit);
      return;
    }
    const { eye, target } = fitEye(bounds);
    this.camera.setSceneBounds(bounds);
    this.camera.setPose(eye, target);
    this.requestRender();
  }

  gpuBytes(): number {
    return this.gpu?.bytes() ?? 0;
  }

  setLineOverlay(key: string, overlay: LineOverlay | null): void {
    if (overlay) this.lineOverlays.set(key, overlay);
    else this.lineOverlays.delete(key);
    this.requestRender();
  }

  async pick(x: number, y: number, options: PickOptions = {}): Promise<PickResult | null> {
    if (this.state !== 'ready' || !this.device || !this.gpu || !this.pipelines) return null;
    await this.pipelines.settled();
    if (this.state !== 'ready' || !this.device || !this.gpu || !this.pipelines) return null;
    const device = this.device;
    const targets = this.targets;
    const width = targets?.width ?? this.canvas.width;
    const height = targets?.height ?? this.canvas.height;
    const ratio = targets ? this.ratio : 1;
    const px = Math.floor(x * ratio);
    const py = Math.floor(y * ratio);
    if (!(px >= 0 && py >= 0 && px < width && py < height)) return null;
    const viewProj = this.camera.getRelativeViewProjection();
    if (!viewProj) return null;
    const eye = this.camera.getPosition();
    const pickVP = multiply(pixelWindow(px, py, width, height), viewProj);
    this.gpu.sync(this.scene);
    const clip = this.frameClip(this.lastOptions);
    const frameOptions: RenderOptions = { ...this.lastOptions };
    if (this.lastOptions.sectionExcludedIds)
      frameOptions.sectionExcludedIds = this.lastOptions.sectionExcludedIds;
    this.pickSlots.reset();
    const lists = this.collectDraws(
      this.pickSlots,
      eye,
      pickVP,
      frameOptions,
      clip,
      'pick',
      this.visibilityInput(options, false),
    );
    // One frame uniform serves every pick: its write and the pick's submit follow each other
    // without a wait, so a later pick cannot overwrite it before the earlier one is queued.
    this.writeFrame(this.pickFrameData, pickVP, eye, clip, frameOptions, null);
    device.queue.writeBuffer(this.pickFrameUniform!, 0, this.pickFrameData);
    this.pickUniforms!.upload(this.pickSlots);
    const group = this.pickFrameBindGroup!;
    const encoder = device.createCommandEncoder({ label: 'pick' });
    const pass = encoder.beginRenderPass({
      label: 'pick',
      colorAttachments: [
        {
          view: this.pickColorView!,
          clearValue: { r: 0, g: 0, b: 0, a: 0 },
          loadOp: 'clear',
          storeOp: 'store',
        },
      ],
      depthStencilAttachment: {
        view: this.pickDepthView!,
        depthClearValue: 0,
        depthLoadOp: 'clear',
        depthStoreOp: 'store',
      },
    });
    pass.setBindGroup(0, group);
    const t: PipelineTargets = {
      color: this.formats.view,
      sampleCount: this.sampleCount,
      withId: false,
    };
    this.encodeDraws(
      pass,
      [...lists.opaque, ...lists.transparent],
      t,
      this.pickUniforms!,
      this.pickSlots,
    );
    pass.end();
    const readback = device.createBuffer({
      label: 'pick readback',
      size: 256,
      usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ,
    });
    this.readbacks.add(readback);
    encoder.copyTextureToBuffer(
      { texture: this.pickColor! },
      { buffer: readback, offset: 0, bytesPerRow: 256 },
      [1, 1],
    );
    encoder.copyTextureToBuffer(
      { texture: this.pickDepth!, aspect: 'depth-only' },
      { buffer: readback, offset: 4, bytesPerRow: 256 },
      [1, 1],
    );
    device.queue.submit([encoder.finish()]);
    let value = 0;
    let depth = 0;
    try {
      await readback.mapAsync(GPUMapMode.READ);
      if (this.device !== device || !this.readbacks.has(readback)) return null;
      const range = readback.getMappedRange(0, 8);
      value = new Uint32Array(range, 0, 1)[0]!;
      depth = new Float32Array(range, 4, 1)[0]!;
      readback.unmap();
    } catch {
      return null;
    } finally {
      this.readbacks.delete(readback);
      readback.destroy();
    }
    if (this.state !== 'ready') return null;
    const hit = this.scene.decodePick(value);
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
        normal = this.pickedNormal(inv, eye, nx, ny, depth, width, point, hit, clip);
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
  private pickedNormal(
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
    const pieces = this.entityPieces.of(this.scene, hit.expressId, hit.modelIndex);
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
      new ClipResolver(clipStateOfFrame(clip, this.lastOptions.sectionExcludedIds)),
    );
  }

  async captureScreenshot(): Promise<Blob | null> {
    if (this.state !== 'ready' || !this.pipelines) return null;
    await this.pipelines.settled();
    if (this.state !== 'ready') return null;
    // Caps still being cut off the frame belong in the picture: on a busy machine the first slice
    // may not finish them. Wait for them, for a bounded while, rather than capture a bare cut.
    const deadline = performance.now() + CAPTURE_CAP_WAIT_MS;
    while (this.sectionCaps.pending && performance.now() < deadline) {
      await new Promise((r) => setTimeout(r, 10));
      if (this.state !== 'ready') return null;
    }
    return new Promise((resolve) => {
      this.captureRequest?.resolve(null);
      this.captureRequest = { resolve };
      this.render(this.lastOptions);
      // A frame that was skipped leaves the request behind: answer it.
      if (this.captureRequest?.resolve === resolve) {
        this.captureRequest = null;
        resolve(null);
      }
    });
  }

  private async finishCapture(
    buffer: GPUBuffer,
    bytesPerRow: number,
    width: number,
    height: number,
  ): Promise<Blob | null> {
    try {
      await buffer.mapAsync(GPUMapMode.READ);
      if (!this.readbacks.has(buffer)) return null;
      const src = new Uint8Array(buffer.getMappedRange());
      const pixels = new Uint8ClampedArray(width * height * 4);
      const bgra = this.formats.format.startsWith('bgra');
      for (let y = 0; y < height; y++) {
        const row = src.subarray(y * bytesPerRow, y * bytesPerRow + width * 4);
        const out = y * width * 4;
        for (let x = 0; x < width * 4; x += 4) {
          pixels[out + x] = bgra ? row[x + 2]! : row[x]!;
          pixels[out + x + 1] = row[x + 1]!;
          pixels[out + x + 2] = bgra ? row[x]! : row[x + 2]!;
          pixels[out + x + 3] = 255;
        }
      }
      buffer.unmap();
      return await encodePng(pixels, width, height);
    } catch {
      return null;
    } finally {
      this.readbacks.delete(buffer);
      buffer.destroy();
    }
  }
}

/** A buffer made with its contents. */
function uploadBuffer(
  device: GPUDevice,
  label: string,
  data: ArrayBuffer | ArrayBufferView,
  usage: number,
): GPUBuffer {
  const bytes =
    data instanceof ArrayBuffer
      ? new Uint8Array(data)
      : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  const buffer = device.createBuffer({
    label,
    size: Math.max(4, Math.ceil(bytes.byteLength / 4) * 4),
    usage,
    mappedAtCreation: true,
  });
  new Uint8Array(buffer.getMappedRange()).set(bytes);
  buffer.unmap();
  return buffer;
}

/** A draw command, always built with the same shape (the frame makes thousands). */
function drawCmd(
  group: DrawGroup,
  kind: VertexKind,
  mode: MeshMode,
  slot: number,
  vertex: GPUBuffer,
  index: GPUBuffer,
  instance: GPUBuffer | null,
  firstIndex: number,
  indexCount: number,
  firstInstance: number,
  instanceCount: number,
  distance: number,
  key: number,
): DrawCmd {
  return {
    group,
    kind,
    mode,
    slot,
    vertex,
    index,
    instance,
    firstIndex,
    indexCount,
    firstInstance,
    instanceCount,
    distance,
    key,
  };
}

function withMode(c: DrawCmd, mode: MeshMode): DrawCmd {
  return drawCmd(
    c.group,
    c.kind,
    mode,
    c.slot,
    c.vertex,
    c.index,
    c.instance,
    c.firstIndex,
    c.indexCount,
    c.firstInstance,
    c.instanceCount,
    c.distance,
    c.key,
  );
}

interface InstanceGroup {
  alpha: number;
  ghost: boolean;
  transparent: boolean;
  /** Replaces the occurrences' own colours when set. */
  color: Rgba | null;
  runs: { first: number; count: number }[];
  count: number;
}

/** The scene's occurrence groups of one drawable as runs of its instance buffer. */
function groupsFromScene(draws: readonly InstanceDraw[], n: number): InstanceGroup[] {
  return draws.map((d) => {
    let runs: { first: number; count: number }[];
    if (d.whole) runs = n > 0 ? [{ first: 0, count: n }] : [];
    else {
      runs = [];
      const occ = d.occurrences;
      for (let i = 0; i < occ.length;) {
        let j = i + 1;
        while (j < occ.length && occ[j] === occ[j - 1]! + 1) j++;
        runs.push({ first: occ[i]!, count: j - i });
        i = j;
      }
    }
    return {
      alpha: d.alpha,
      ghost: d.ghost,
      transparent: d.transparent,
      color: d.color ?? null,
      runs,
      count: d.whole ? n : d.occurrences.length,
    };
  });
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

function selectedSet(o: RenderOptions): Set<number> {
  const s = new Set<number>(o.selectedIds ?? []);
  if (o.selectedId !== undefined && o.selectedId !== null) s.add(o.selectedId);
  return s;
}

function normalizeOr(v: Vec3 | undefined, fallback: Vec3): Vec3 {
  if (!v || !v.every(Number.isFinite)) return fallback;
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 1e-6 ? [v[0] / l, v[1] / l, v[2] / l] : fallback;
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

async function encodePng(
  pixels: Uint8ClampedArray,
  width: number,
  height: number,
): Promise<Blob | null> {
  const image = new ImageData(pixels as Uint8ClampedArray<ArrayBuffer>, width, height);
  if (typeof OffscreenCanvas !== 'undefined') {
    const c = new OffscreenCanvas(width, height);
    const ctx = c.getContext('2d');
    if (!ctx) return null;
    ctx.putImageData(image, 0, 0);
    return c.convertToBlob({ type: 'image/png' });
  }
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const ctx = c.getContext('2d');
  if (!ctx) return null;
  ctx.putImageData(image, 0, 0);
  return new Promise((resolve) => c.toBlob((b) => resolve(b), 'image/png'));
}
