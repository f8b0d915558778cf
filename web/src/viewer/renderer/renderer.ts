// The WebGPU renderer of the web viewer: one per canvas. It owns the device, the canvas context,
// the targets and pipelines and the GPU copies of the scene; the scene (CPU side) and the camera
// come in by injection. Frames are drawn on demand. What a view draws is built in draw_list.ts,
// picks run in picking.ts and screenshots in capture.ts; this class holds their state.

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
  SHADOW_DEPTH_BIAS,
  boxCenter,
  boxRadius,
  canvasSize,
  clipBoxOf,
  clipFlags,
  extraPlanesOf,
  eyeDelta,
  placePoint,
  fitEye,
  frameSkipReason,
  indexRuns,
  isValidBox,
  sectionPlaneOf,
  shadowResolution,
  shadowSoftness,
  pacingDelay,
} from './rules';
import type { ModelPlacement, SceneStore, VisibilityInput } from './scene_contract';
import { DRAW, DRAW_SLOT_BYTES, FRAME, type VertexKind } from './shaders';
import { CAP_COLOR, type CapGeometry } from './section_caps';
import { SectionCapLayer } from './section_cap_layer';
import { EntityPieces } from './pick_normal';
import { GpuPassTimer, type GpuTimedPass } from './gpu_timing';
import {
  DrawUniforms,
  HOVER_MIX,
  SELECTION_COLOR,
  SlotWriter,
  collectDraws,
  drawCmd,
  encodeDraws,
  selectedSet,
  writeDraw,
  type DrawCmd,
  type DrawListView,
  type DrawLists,
  type FrameClip,
} from './draw_list';
import { pickAt, type PickHost } from './picking';
import {
  computeDeviations,
  sceneTriangles,
  type DeviationReport,
  type TriangleSoup,
} from './deviations';
import {
  resolveEdlOptions,
  resolvePointOptions,
  type EdlOptions,
  type PointChunkInput,
  type PointCloudInput,
  type PointCloudOptions,
  type PointStreamStart,
} from './point_clouds';
import { PointCloudLayer, pixelsPerUnit } from './point_gpu';
import { SplatSlots } from './splats';
import { IDENTITY_PLACEMENT } from './scene/placement';
import { TexturedLayer, isTexturedMesh, type ReferenceImage, type TexturedEntry } from './textured';
import {
  captureScreenshot,
  copyCanvas,
  finishCapture,
  type CaptureCopy,
  type CaptureHost,
} from './capture';

export { DEFAULT_GHOST_ALPHA } from './draw_list';
export { pixelWindow } from './picking';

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
const DEFAULT_SUN: Vec3 = (() => {
  const l = Math.hypot(-0.45, 1, 0.6);
  return [-0.45 / l, 1 / l, 0.6 / l];
})();
/** The hover rim, sRGB-encoded. */
const HOVER_OUTLINE: Vec3 = [0.55, 0.8, 1];
/** Frames wrapped in a validation error scope after (re)initialisation. */
const VALIDATED_FRAMES = 5;
/** Extra frames requested while a degradation lasts. */
const DEGRADED_RETRIES = 3;
const WARN_INTERVAL_MS = 1000;

export interface RendererDeps {
  scene: SceneStore;
  camera: RenderCamera;
}

type Lifecycle = 'new' | 'initialising' | 'ready' | 'lost' | 'destroyed';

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
  /**
   * What the pick and the screenshot read and set of this renderer, through getters: both wait
   * (for the pipelines, a readback, a frame), and what they read must be what holds by then.
   */
  private readonly parts: PickHost & CaptureHost = this.liveParts();
  /** Scans: their assets outlive the device, their GPU copies do not. */
  private readonly points = new PointCloudLayer();
  /** Gaussian splats, drawn in two slots around transparent geometry. */
  private readonly splats = new SplatSlots();
  private readonly textured = new TexturedLayer();
  /** Reference images by key: kept through a device loss, which takes them off the GPU, and
   * laid in again once a device is back. */
  private readonly references = new Map<string, ReferenceImage>();

  constructor(
    private readonly canvas: HTMLCanvasElement,
    deps: RendererDeps,
  ) {
    this.scene = deps.scene;
    this.camera = deps.camera;
  }

  private liveParts(): PickHost & CaptureHost {
    const r = this;
    return {
      get state() {
        return r.state;
      },
      get device() {
        return r.device;
      },
      get gpu() {
        return r.gpu;
      },
      get pipelines() {
        return r.pipelines;
      },
      get targets() {
        return r.targets;
      },
      get canvas() {
        return r.canvas;
      },
      get ratio() {
        return r.ratio;
      },
      get camera() {
        return r.camera;
      },
      get scene() {
        return r.scene;
      },
      get lastOptions() {
        return r.lastOptions;
      },
      get formats() {
        return r.formats;
      },
      get sampleCount() {
        return r.sampleCount;
      },
      get readbacks() {
        return r.readbacks;
      },
      get entityPieces() {
        return r.entityPieces;
      },
      get points() {
        return r.points;
      },
      get sectionCaps() {
        return r.sectionCaps;
      },
      get captureRequest() {
        return r.captureRequest;
      },
      set captureRequest(request) {
        r.captureRequest = request;
      },
      get pickSlots() {
        return r.pickSlots;
      },
      get pickFrameData() {
        return r.pickFrameData;
      },
      get pickFrameUniform() {
        return r.pickFrameUniform;
      },
      get pickUniforms() {
        return r.pickUniforms;
      },
      get pickFrameBindGroup() {
        return r.pickFrameBindGroup;
      },
      get pickColor() {
        return r.pickColor;
      },
      get pickDepth() {
        return r.pickDepth;
      },
      get pickColorView() {
        return r.pickColorView;
      },
      get pickDepthView() {
        return r.pickDepthView;
      },
      render: (options) => r.render(options),
      frameClip: (options) => r.frameClip(options),
      visibilityInput: (o, full) => r.visibilityInput(o, full),
      collectDraws: (...args) => r.collectDraws(...args),
      writeFrame: (...args) => r.writeFrame(...args),
      encodeDraws: (...args) => r.encodeDraws(...args),
      texturedPick: (slots, eye, options, clip) => {
        const draws = r.texturedDraws(r.device!, slots, eye, options, clip, true);
        return (pass, t, uniforms) => r.encodeTexturedPick(pass, draws, t, uniforms);
      },
      decodeTexturedPick: (value) => {
        const e = r.textured.picked(value);
        return e ? { expressId: e.expressId, modelIndex: e.modelIndex, kind: 'mesh' } : null;
      },
    };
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
      pipelines.textured('opaque', t);
      pipelines.textured('transparent', t);
    }
    this.device = device;
    this.pipelines = pipelines;
    this.gpu = new GpuScene(device);
    this.setupResources(device, pipelines);
    this.points.attach(device, this.formats.view, this.sampleCount, () => this.requestRender());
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
    for (const [key, image] of this.references) this.textured.setReference(key, image);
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
    this.textured.dropReferences();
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
    this.points.release();
    this.textured.release();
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
    const textured = meshes.filter(isTexturedMesh);
    if (textured.length > 0) {
      this.textured.add(textured);
      meshes = meshes.filter((m) => !isTexturedMesh(m));
      if (meshes.length === 0) {
        this.requestRender();
        return { ok: true };
      }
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
    const set = new Set(ids);
    this.textured.removeEntities(set);
    this.scene.removeEntities(set);
    this.requestRender();
  }

  async finalizeStreamingAsync(groupSize: number): Promise<void> {
    await this.scene.finalizeStreaming(groupSize);
    this.requestRender();
  }

  clearScene(): void {
    this.scene.clear();
    this.textured.clear();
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

  entityColor(id: number): Rgba | null {
    return this.scene.entityColor(id);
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

  /** Builds the draw lists of one view: batches, instances, highlights. */
  private collectDraws(
    slots: SlotWriter,
    eye: Vec3,
    viewProj: Mat4,
    options: RenderOptions,
    clip: FrameClip,
    purpose: 'frame' | 'pick',
    vis: VisibilityInput,
  ): DrawLists {
    const view: DrawListView = {
      gpu: this.gpu!,
      scene: this.scene,
      camera: this.camera,
      heightPx: this.targets?.height ?? this.canvas.height,
      stats: this.stats,
    };
    return collectDraws(view, slots, eye, viewProj, options, clip, purpose, vis);
  }

  private encodeDraws(
    pass: GPURenderPassEncoder,
    cmds: readonly DrawCmd[],
    t: PipelineTargets,
    uniforms: DrawUniforms,
    slots: SlotWriter,
  ): number {
    return encodeDraws(this.pipelines!, pass, cmds, t, uniforms, slots);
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
    const texturedDraws = viewProj
      ? this.texturedDraws(device, this.slots, eye, options, clip, false)
      : [];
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
    // The points hide behind the scene's surfaces by reading its depth.
    const points = viewProj !== null && this.points.hasPoints();
    const pass = encoder.beginRenderPass({
      label: 'main',
      colorAttachments,
      depthStencilAttachment: {
        view: targets.depthView,
        depthClearValue: 0,
        depthLoadOp: 'clear',
        depthStoreOp: post || points ? 'store' : 'discard',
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
    calls += this.encodeTextured(pass, texturedDraws, 'opaque', t);
    calls += this.splats.encode(pass, 'under-transparent');
    calls += this.encodeTextured(pass, texturedDraws, 'transparent', t);
    calls += this.encodeDraws(pass, lists.transparent, t, this.drawUniforms!, this.slots);
    calls += this.splats.encode(pass, 'over-transparent');
    calls += this.encodeDraws(pass, lists.highlight, t, this.drawUniforms!, this.slots);
    calls += this.encodeTexturedHighlight(pass, texturedDraws, t);
    if (lists.outline.length > 0) {
      pass.setStencilReference(1);
      calls += this.encodeDraws(pass, lists.outline, t, this.drawUniforms!, this.slots);
    }
    calls += this.encodeDraws(pass, caps.fill, t, this.drawUniforms!, this.slots);
    calls += this.encodeDraws(pass, caps.highlight, t, this.drawUniforms!, this.slots);
    if (viewProj) calls += this.encodeLines(device, pass, eye, t);
    pass.end();

    if (!points) this.points.prune();
    else {
      calls += this.points.encodeFrame({
        encoder,
        canvasView,
        sceneDepthView: targets.depthOnlyView,
        view: {
          ...this.pointView(viewProj, eye, targets.width, targets.height),
          clip,
          sectionExcludedIds: options.sectionExcludedIds,
        },
      });
    }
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
    let copy: CaptureCopy | null = null;
    if (capture) {
      this.captureRequest = null;
      copy = copyCanvas(device, encoder, canvasTexture, targets, this.readbacks);
    }
    this.timer?.resolve(encoder);
    device.queue.submit([encoder.finish()]);
    this.timer?.requestReadback();
    this.stats.drawCalls = calls;
    if (capture && copy) void finishCapture(this.parts, copy).then(capture.resolve);
  }

  /** Uniform slots of this frame's textured draws: hidden, not isolated or almost invisible
   * meshes are left out; reference images are always drawn. */
  private texturedDraws(
    device: GPUDevice,
    slots: SlotWriter,
    eye: Vec3,
    options: RenderOptions,
    clip: FrameClip,
    forPick: boolean,
  ): TexturedDraw[] {
    const out: TexturedDraw[] = [];
    const hidden = options.hiddenIds;
    const isolated = options.isolatedIds;
    const layout = this.pipelines!.textureLayout;
    const selected = forPick ? null : selectedSet(options);
    for (const e of this.textured.entries()) {
      const reference = e.modelIndex < 0;
      if (forPick && e.pick === 0) continue;
      if (!reference && (hidden?.has(e.expressId) || (isolated && !isolated.has(e.expressId))))
        continue;
      const alpha = options.transparencyOverrides?.get(e.expressId) ?? e.color[3];
      if (alpha <= 0.01) continue;
      const placement = reference ? IDENTITY_PLACEMENT : this.scene.placement(e.modelIndex);
      const delta = eyeDelta(placePoint(placement, e.origin), eye);
      if (!delta) continue;
      if (e.indices.length === 0) continue;
      const g = this.textured.gpuOf(device, layout, e);
      if (!g) continue;
      const slot = writeDraw(slots, placement, delta, e.color, alpha, 0, 1, clip.flags, null);
      // The textured shader filters by hand and wraps each axis as the texture asks.
      slots.u32[(slot * DRAW_SLOT_BYTES) / 4 + DRAW.flags + 1] =
        (e.repeatS ? 1 : 0) | (e.repeatT ? 2 : 0);
      // A selected one gets the selection's tint laid over it, as the batches' entities do.
      const highlight =
        !reference && selected?.has(e.expressId)
          ? writeDraw(slots, placement, delta, e.color, SELECTION_COLOR[3], 0, 1, clip.flags, null)
          : null;
      out.push({ entry: e, gpu: g, slot, highlight, opaque: alpha >= 0.99 });
    }
    return out;
  }

  private encodeTextured(
    pass: GPURenderPassEncoder,
    draws: readonly TexturedDraw[],
    mode: 'opaque' | 'transparent',
    t: PipelineTargets,
  ): number {
    const list = draws.filter((d) => d.opaque === (mode === 'opaque'));
    if (list.length === 0) return 0;
    const pipeline = this.pipelines!.textured(mode, t);
    if (!pipeline) return 0;
    pass.setPipeline(pipeline);
    for (const d of list) {
      pass.setBindGroup(1, this.drawUniforms!.bindGroup!, [d.slot * DRAW_SLOT_BYTES]);
      pass.setBindGroup(2, d.gpu.group);
      pass.setVertexBuffer(0, d.gpu.vertex);
      pass.setVertexBuffer(1, d.gpu.uv);
      pass.setIndexBuffer(d.gpu.index, 'uint32');
      pass.drawIndexed(d.entry.indices.length);
    }
    return list.length;
  }

  /** The selection's tint over selected textured meshes, with the flat highlight pipeline. */
  private encodeTexturedHighlight(
    pass: GPURenderPassEncoder,
    draws: readonly TexturedDraw[],
    t: PipelineTargets,
  ): number {
    const list = draws.filter((d) => d.highlight !== null);
    const pipeline = list.length > 0 ? this.pipelines!.mesh('flat', 'highlight', t) : null;
    if (!pipeline) return 0;
    pass.setPipeline(pipeline);
    for (const d of list) {
      pass.setBindGroup(1, this.drawUniforms!.bindGroup!, [d.highlight! * DRAW_SLOT_BYTES]);
      pass.setVertexBuffer(0, d.gpu.vertex);
      pass.setIndexBuffer(d.gpu.index, 'uint32');
      pass.drawIndexed(d.entry.indices.length);
    }
    return list.length;
  }

  /** The textured meshes into the pick pass, with the flat pick pipeline: their vertex buffer
   * carries position, normal and pick value where the flat batches do. */
  private encodeTexturedPick(
    pass: GPURenderPassEncoder,
    draws: readonly TexturedDraw[],
    t: PipelineTargets,
    uniforms: DrawUniforms,
  ): void {
    const pipeline = draws.length > 0 ? this.pipelines!.mesh('flat', 'pick', t) : null;
    if (!pipeline) return;
    pass.setPipeline(pipeline);
    for (const d of draws) {
      pass.setBindGroup(1, uniforms.bindGroup!, [d.slot * DRAW_SLOT_BYTES]);
      pass.setVertexBuffer(0, d.gpu.vertex);
      pass.setIndexBuffer(d.gpu.index, 'uint32');
      pass.drawIndexed(d.entry.indices.length);
    }
  }

  /** Lays a picture into the scene under `key`, replacing one of that key; it stays through a
   * device loss. */
  setReferenceImage(key: string, image: ReferenceImage): void {
    this.references.set(key, image);
    if (this.state !== 'lost') this.textured.setReference(key, image);
    this.requestRender();
  }

  removeReferenceImage(key: string): void {
    this.references.delete(key);
    this.textured.setReference(key, null);
    this.requestRender();
  }

  referenceImageKeys(): string[] {
    return [...this.references.keys()];
  }

  /** The reference images set, also while the device is lost (the canvas hands them on to the
   * renderer it builds after a loss). */
  referenceImages(): ReadonlyMap<string, ReferenceImage> {
    return new Map(this.references);
  }

  /** Textured meshes held and textures on the GPU now. */
  texturedTriangles(): number {
    return this.textured.triangleCount();
  }

  texturedStats(): { meshes: number; textures: number } {
    return { meshes: this.textured.meshCount(), textures: this.textured.textureCount() };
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
    const slot = writeDraw(this.slots, world, delta, CAP_COLOR, 1, 0, 1, flags, null);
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
        const hs = writeDraw(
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
      writeDraw(lineSlots, identity, [0, 0, 0], o.color, o.color[3], 0, 1, 0, null);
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
    const textured = this.textured.bounds((m, p) => placePoint(this.scene.placement(m), p));
    return unionBounds(unionBounds(this.scene.bounds(), this.points.store.bounds()), textured);
  }

  fitToView(): void {
    const bounds = this.getModelBounds();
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
    return (this.gpu?.bytes() ?? 0) + this.points.gpuBytes() + this.textured.gpuBytes();
  }

  // -------------------------------------------------------------------------------------------
  // Point clouds

  /** Whole clouds at once; their handles in order. */
  addPointClouds(clouds: readonly PointCloudInput[]): number[] {
    const handles = this.points.store.add(clouds);
    this.requestRender();
    return handles;
  }

  /** Replaces every cloud with these. */
  setPointClouds(clouds: readonly PointCloudInput[]): number[] {
    this.points.store.clear();
    return this.addPointClouds(clouds);
  }

  beginPointCloudStream(o: PointStreamStart): number {
    return this.points.store.begin(o);
  }

  appendPointCloudChunk(handle: number, chunk: PointChunkInput): void {
    if (this.points.store.append(handle, chunk)) this.requestRender();
  }

  endPointCloudStream(handle: number): void {
    this.points.store.end(handle);
    this.requestRender();
  }

  removePointCloudAsset(handle: number): void {
    if (this.points.store.remove(handle)) this.requestRender();
  }

  /** Where a cloud's relative positions sit in the world. */
  setPointCloudOrigin(handle: number, origin: Vec3): void {
    this.points.store.setOrigin(handle, origin);
    this.requestRender();
  }

  /** Per-point deviations (metres, NaN for none) the deviation colour mode draws. */
  setPointCloudDeviations(handle: number, values: Float32Array | null): boolean {
    const ok = this.points.store.setDeviations(handle, values);
    if (ok) this.requestRender();
    return ok;
  }

  /** The given entities' triangles in their models' own frame (placements left out). */
  entityTriangles(ids: ReadonlySet<number>): TriangleSoup {
    return sceneTriangles(
      this.scene.batches(),
      this.scene.instanced(),
      () => ({ translation: [0, 0, 0], rotation: null }),
      (id) => ids.has(id),
    );
  }

  /**
   * Colours every cloud by its signed distance to the scene's triangles and reports the run; the
   * caller switches the colour mode with the suggested half range.
   */
  computeDeviations(): DeviationReport {
    const soup = sceneTriangles(this.scene.batches(), this.scene.instanced(), (m) =>
      this.scene.placement(m),
    );
    const assets = this.points.store.list();
    const { report, values } = computeDeviations(soup, assets);
    for (const [handle, v] of values) this.points.store.setDeviations(handle, v);
    if (assets.length > 0) this.requestRender();
    return report;
  }

  setPointCloudOptions(o: Partial<PointCloudOptions>): PointCloudOptions {
    this.points.options = resolvePointOptions(o, this.points.options);
    this.requestRender();
    return this.points.options;
  }

  setEdlOptions(o: Partial<EdlOptions>): EdlOptions {
    this.points.edl = resolveEdlOptions(o, this.points.edl);
    this.requestRender();
    return this.points.edl;
  }

  getPointCloudOptions(): { points: PointCloudOptions; edl: EdlOptions } {
    return { points: this.points.options, edl: this.points.edl };
  }

  private pointView(viewProj: Mat4, eye: Vec3, width: number, height: number) {
    const cam = this.camera;
    return {
      viewProj,
      eye,
      width,
      height,
      pixelsPerUnit: pixelsPerUnit(
        cam.getProjectionMode(),
        cam.getFOV(),
        cam.getOrthoSize(),
        height,
      ),
      ratio: this.ratio,
    };
  }

  setLineOverlay(key: string, overlay: LineOverlay | null): void {
    if (overlay) this.lineOverlays.set(key, overlay);
    else this.lineOverlays.delete(key);
    this.requestRender();
  }

  pick(x: number, y: number, options: PickOptions = {}): Promise<PickResult | null> {
    return pickAt(this.parts, x, y, options);
  }

  captureScreenshot(): Promise<Blob | null> {
    return captureScreenshot(this.parts);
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

function normalizeOr(v: Vec3 | undefined, fallback: Vec3): Vec3 {
  if (!v || !v.every(Number.isFinite)) return fallback;
  const l = Math.hypot(v[0], v[1], v[2]);
  return l > 1e-6 ? [v[0] / l, v[1] / l, v[2] / l] : fallback;
}

interface TexturedDraw {
  entry: TexturedEntry;
  gpu: NonNullable<ReturnType<TexturedLayer['gpuOf']>>;
  slot: number;
  highlight: number | null;
  opaque: boolean;
}

function unionBounds(
  a: Box3 | null,
  b: { min: readonly number[]; max: readonly number[] } | null,
): Box3 | null {
  if (!b) return a;
  const pb: Box3 = {
    min: { x: b.min[0]!, y: b.min[1]!, z: b.min[2]! },
    max: { x: b.max[0]!, y: b.max[1]!, z: b.max[2]! },
  };
  if (!a || !isValidBox(a)) return pb;
  return {
    min: {
      x: Math.min(a.min.x, pb.min.x),
      y: Math.min(a.min.y, pb.min.y),
      z: Math.min(a.min.z, pb.min.z),
    },
    max: {
      x: Math.max(a.max.x, pb.max.x),
      y: Math.max(a.max.y, pb.max.y),
      z: Math.max(a.max.z, pb.max.z),
    },
  };
}
