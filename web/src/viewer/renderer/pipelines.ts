// Render pipelines of the renderer, built asynchronously and kept by key. A pipeline that cannot
// be built is remembered as unavailable, so the frame draws with its base pipeline or without it.

import { FLAT_VERTEX_STRIDE, QUANTIZED_VERTEX_STRIDE } from './scene_contract';
import { INSTANCE_STRIDE } from './gpu_scene';
import {
  LINE_SHADER,
  POST_SHADER,
  SKY_SHADER,
  TEXTURED_SHADER,
  meshShader,
  type VertexKind,
} from './shaders';

export const DEPTH_FORMAT: GPUTextureFormat = 'depth24plus-stencil8';
export const ID_FORMAT: GPUTextureFormat = 'rgba8unorm';
export const PICK_FORMAT: GPUTextureFormat = 'r32uint';
export const PICK_DEPTH_FORMAT: GPUTextureFormat = 'depth32float';
export const SHADOW_FORMAT: GPUTextureFormat = 'depth32float';

export type MeshMode =
  'opaque' | 'transparent' | 'ghost' | 'highlight' | 'outline' | 'pick' | 'shadow';
export type OverlayMode = 'sky' | 'line' | 'line-top' | 'post';

/** Modes with a variant that skips the clip test (see `Pipelines.mesh`). */
export const UNCLIPPED_MODES: ReadonlySet<MeshMode> = new Set(['opaque', 'pick', 'shadow']);

export interface PipelineTargets {
  /** The colour view format of the main pass. */
  color: GPUTextureFormat;
  sampleCount: number;
  /** Whether the main pass carries the object-id target. */
  withId: boolean;
}

export const MESSAGES = {
  pipelineUnavailable: (label: string): string =>
    `[Pipeline] ${label} unavailable; drawing with the base pipeline:`,
  passUnavailable: (pass: string): string =>
    `[Renderer] ${pass} pass unavailable; rendering without it:`,
} as const;

/** The optional pass each overlay or mesh mode belongs to. */
const PASS_OF: Record<string, string> = {
  sky: 'sky',
  post: 'edge and contact shading',
  line: 'overlay',
  'line-top': 'overlay',
  shadow: 'shadow',
  outline: 'hover outline',
};

const BLEND: GPUBlendState = {
  color: { srcFactor: 'src-alpha', dstFactor: 'one-minus-src-alpha', operation: 'add' },
  alpha: { srcFactor: 'one', dstFactor: 'one-minus-src-alpha', operation: 'add' },
};

function vertexBuffers(kind: VertexKind): GPUVertexBufferLayout[] {
  if (kind === 'quantized') {
    return [
      {
        arrayStride: QUANTIZED_VERTEX_STRIDE,
        attributes: [
          { shaderLocation: 0, offset: 0, format: 'uint16x4' },
          { shaderLocation: 1, offset: 8, format: 'snorm8x4' },
          { shaderLocation: 2, offset: 12, format: 'uint32' },
        ],
      },
    ];
  }
  const flat: GPUVertexBufferLayout = {
    arrayStride: FLAT_VERTEX_STRIDE,
    attributes: [
      { shaderLocation: 0, offset: 0, format: 'float32x3' },
      { shaderLocation: 1, offset: 12, format: 'float32x3' },
      { shaderLocation: 2, offset: 24, format: 'uint32' },
    ],
  };
  if (kind === 'flat') return [flat];
  return [
    flat,
    {
      arrayStride: INSTANCE_STRIDE,
      stepMode: 'instance',
      attributes: [
        { shaderLocation: 3, offset: 0, format: 'float32x4' },
        { shaderLocation: 4, offset: 16, format: 'float32x4' },
        { shaderLocation: 5, offset: 32, format: 'float32x4' },
        { shaderLocation: 6, offset: 48, format: 'float32x4' },
        { shaderLocation: 7, offset: 64, format: 'uint32' },
      ],
    },
  ];
}

export class Pipelines {
  readonly frameLayout: GPUBindGroupLayout;
  readonly drawLayout: GPUBindGroupLayout;
  readonly postLayout: GPUBindGroupLayout;
  readonly textureLayout: GPUBindGroupLayout;
  private readonly texturedLayout: GPUPipelineLayout;
  private readonly meshLayout: GPUPipelineLayout;
  private readonly skyLayout: GPUPipelineLayout;
  private readonly postPipelineLayout: GPUPipelineLayout;
  private readonly modules = new Map<string, GPUShaderModule>();
  private readonly ready = new Map<string, GPURenderPipeline>();
  private readonly pending = new Map<string, Promise<GPURenderPipeline | null>>();
  private readonly failed = new Set<string>();

  constructor(
    private readonly device: GPUDevice,
    private readonly onReady: () => void,
  ) {
    this.frameLayout = device.createBindGroupLayout({
      label: 'frame',
      entries: [
        {
          binding: 0,
          visibility: GPUShaderStage.VERTEX | GPUShaderStage.FRAGMENT,
          buffer: { type: 'uniform' },
        },
        { binding: 1, visibility: GPUShaderStage.FRAGMENT, texture: { sampleType: 'depth' } },
        { binding: 2, visibility: GPUShaderStage.FRAGMENT, sampler: { type: 'comparison' } },
      ],
    });
    this.drawLayout = device.createBindGroupLayout({
      label: 'draw',
      entries: [
        {
          binding: 0,
          visibility: GPUShaderStage.VERTEX | GPUShaderStage.FRAGMENT,
          buffer: { type: 'uniform', hasDynamicOffset: true },
        },
      ],
    });
    this.postLayout = device.createBindGroupLayout({
      label: 'post',
      entries: [
        { binding: 0, visibility: GPUShaderStage.FRAGMENT, buffer: { type: 'uniform' } },
        {
          binding: 1,
          visibility: GPUShaderStage.FRAGMENT,
          texture: { sampleType: 'depth', multisampled: true },
        },
        {
          binding: 2,
          visibility: GPUShaderStage.FRAGMENT,
          texture: { sampleType: 'unfilterable-float' },
        },
        {
          binding: 3,
          visibility: GPUShaderStage.FRAGMENT,
          texture: { sampleType: 'uint', multisampled: true },
        },
      ],
    });
    this.meshLayout = device.createPipelineLayout({
      bindGroupLayouts: [this.frameLayout, this.drawLayout],
    });
    this.textureLayout = device.createBindGroupLayout({
      label: 'texture',
      entries: [
        { binding: 0, visibility: GPUShaderStage.FRAGMENT, texture: { sampleType: 'float' } },
        { binding: 1, visibility: GPUShaderStage.FRAGMENT, sampler: { type: 'filtering' } },
      ],
    });
    this.texturedLayout = device.createPipelineLayout({
      bindGroupLayouts: [this.frameLayout, this.drawLayout, this.textureLayout],
    });
    this.skyLayout = device.createPipelineLayout({ bindGroupLayouts: [this.frameLayout] });
    this.postPipelineLayout = device.createPipelineLayout({ bindGroupLayouts: [this.postLayout] });
  }

  private module(key: string, code: string): GPUShaderModule {
    let m = this.modules.get(key);
    if (!m) {
      m = this.device.createShaderModule({ label: key, code });
      this.modules.set(key, m);
    }
    return m;
  }

  /** The pipeline, or null while it is being built or when it is unavailable. `clip` false asks
   * for the variant of a mode in `UNCLIPPED_MODES` without the per-fragment clip test, for
   * drawables no plane or box applies to: a fragment shader that cannot discard lets the depth
   * test run before shading, so hidden surfaces cost no shading. */
  mesh(
    kind: VertexKind,
    mode: MeshMode,
    t: PipelineTargets,
    clip = true,
  ): GPURenderPipeline | null {
    const unclipped = !clip && UNCLIPPED_MODES.has(mode);
    const key = `${kind}:${mode}${unclipped ? '-unclipped' : ''}:${this.targetKey(mode, t)}`;
    return this.get(key, () => this.meshDescriptor(kind, mode, t, unclipped));
  }

  /** The textured pipeline of opaque or blended draws. */
  textured(mode: 'opaque' | 'transparent', t: PipelineTargets): GPURenderPipeline | null {
    const key = `textured:${mode}:${this.targetKey('opaque', t)}`;
    return this.get(key, () => this.texturedDescriptor(mode, t));
  }

  private texturedDescriptor(
    mode: 'opaque' | 'transparent',
    t: PipelineTargets,
  ): GPURenderPipelineDescriptor {
    const module = this.module('textured', TEXTURED_SHADER);
    const opaque = mode === 'opaque';
    return {
      label: `textured-${mode}`,
      layout: this.texturedLayout,
      vertex: {
        module,
        entryPoint: 'vs',
        buffers: [
          ...vertexBuffers('flat'),
          { arrayStride: 8, attributes: [{ shaderLocation: 4, offset: 0, format: 'float32x2' }] },
        ],
      },
      primitive: { topology: 'triangle-list', cullMode: 'none' },
      fragment: {
        module,
        entryPoint: opaque ? (t.withId ? 'fs_opaque_id' : 'fs_opaque') : 'fs_transparent',
        targets: this.colorTargets(t, !opaque, opaque),
      },
      depthStencil: { format: DEPTH_FORMAT, depthWriteEnabled: opaque, depthCompare: 'greater' },
      multisample: { count: t.sampleCount },
    };
  }

  overlay(mode: OverlayMode, t: PipelineTargets): GPURenderPipeline | null {
    const key = `${mode}:${this.targetKey('opaque', t)}`;
    return this.get(key, () => this.overlayDescriptor(mode, t));
  }

  /** Builds and waits for a pipeline; null when it cannot be built. */
  async build(
    kind: VertexKind,
    mode: MeshMode,
    t: PipelineTargets,
  ): Promise<GPURenderPipeline | null> {
    this.mesh(kind, mode, t);
    const key = `${kind}:${mode}:${this.targetKey(mode, t)}`;
    return this.ready.get(key) ?? (await this.pending.get(key)) ?? null;
  }

  async buildOverlay(mode: OverlayMode, t: PipelineTargets): Promise<GPURenderPipeline | null> {
    this.overlay(mode, t);
    const key = `${mode}:${this.targetKey('opaque', t)}`;
    return this.ready.get(key) ?? (await this.pending.get(key)) ?? null;
  }

  /** Resolves once every pipeline being built is ready or known to be unavailable. */
  async settled(): Promise<void> {
    while (this.pending.size > 0) await Promise.all([...this.pending.values()]);
  }

  isUnavailable(kind: VertexKind, mode: MeshMode, t: PipelineTargets): boolean {
    return this.failed.has(`${kind}:${mode}:${this.targetKey(mode, t)}`);
  }

  private targetKey(mode: MeshMode, t: PipelineTargets): string {
    if (mode === 'pick' || mode === 'shadow') return mode;
    return `${t.color}/${t.sampleCount}/${t.withId ? 'id' : 'noid'}`;
  }

  private get(key: string, describe: () => GPURenderPipelineDescriptor): GPURenderPipeline | null {
    const have = this.ready.get(key);
    if (have) return have;
    if (this.failed.has(key) || this.pending.has(key)) return null;
    let desc: GPURenderPipelineDescriptor;
    try {
      desc = describe();
    } catch (e) {
      this.fail(key, e);
      return null;
    }
    const p = this.device.createRenderPipelineAsync(desc).then(
      (pipeline) => {
        this.ready.set(key, pipeline);
        this.pending.delete(key);
        this.onReady();
        return pipeline;
      },
      (e: unknown) => {
        this.pending.delete(key);
        this.fail(key, e);
        return null;
      },
    );
    this.pending.set(key, p);
    return null;
  }

  /** Pipelines of optional passes name their pass; the others name the pipeline whose draws
   * fall back to the base one. */
  private fail(key: string, e: unknown): void {
    this.failed.add(key);
    const [first, second] = key.split(':');
    const pass = PASS_OF[first ?? ''] ?? PASS_OF[second ?? ''];
    if (pass) console.warn(MESSAGES.passUnavailable(pass), e);
    else console.warn(MESSAGES.pipelineUnavailable(key), e);
  }

  private colorTargets(
    t: PipelineTargets,
    blend: boolean,
    writeId: boolean,
  ): GPUColorTargetState[] {
    const out: GPUColorTargetState[] = [
      blend ? { format: t.color, blend: BLEND } : { format: t.color },
    ];
    if (t.withId) out.push(writeId ? { format: ID_FORMAT } : { format: ID_FORMAT, writeMask: 0 });
    return out;
  }

  private meshDescriptor(
    kind: VertexKind,
    mode: MeshMode,
    t: PipelineTargets,
    unclipped = false,
  ): GPURenderPipelineDescriptor {
    const suffix = unclipped ? '_unclipped' : '';
    const module = this.module(`mesh-${kind}`, meshShader(kind));
    const vertex: GPUVertexState = { module, entryPoint: 'vs', buffers: vertexBuffers(kind) };
    const primitive: GPUPrimitiveState = { topology: 'triangle-list', cullMode: 'none' };
    const label = `${kind}-${mode}${unclipped ? '-unclipped' : ''}`;
    if (mode === 'pick') {
      return {
        label,
        layout: this.meshLayout,
        vertex,
        primitive,
        fragment: { module, entryPoint: `fs_pick${suffix}`, targets: [{ format: PICK_FORMAT }] },
        depthStencil: {
          format: PICK_DEPTH_FORMAT,
          depthWriteEnabled: true,
          depthCompare: 'greater',
        },
      };
    }
    if (mode === 'shadow') {
      return {
        label,
        layout: this.meshLayout,
        vertex,
        primitive,
        // Depth alone needs no fragment stage unless the clip test may discard.
        ...(unclipped ? {} : { fragment: { module, entryPoint: 'fs_shadow', targets: [] } }),
        depthStencil: { format: SHADOW_FORMAT, depthWriteEnabled: true, depthCompare: 'greater' },
      };
    }
    if (mode === 'outline') {
      // Marks the hovered entity's visible pixels in the stencil; the post pass draws its rim.
      const targets: GPUColorTargetState[] = [{ format: t.color, writeMask: 0 }];
      if (t.withId) targets.push({ format: ID_FORMAT, writeMask: 0 });
      const mark: GPUStencilFaceState = { compare: 'always', passOp: 'replace' };
      return {
        label,
        layout: this.meshLayout,
        vertex,
        primitive,
        fragment: { module, entryPoint: 'fs_shadow', targets },
        depthStencil: {
          format: DEPTH_FORMAT,
          depthWriteEnabled: false,
          depthCompare: 'greater-equal',
          stencilFront: mark,
          stencilBack: mark,
        },
        multisample: { count: t.sampleCount },
      };
    }
    const opaque = mode === 'opaque';
    const entry =
      mode === 'opaque'
        ? t.withId
          ? 'fs_opaque_id'
          : 'fs_opaque'
        : mode === 'transparent'
          ? 'fs_transparent'
          : mode === 'ghost'
            ? 'fs_ghost'
            : 'fs_highlight';
    return {
      label,
      layout: this.meshLayout,
      vertex,
      primitive,
      fragment: {
        module,
        entryPoint: opaque ? `${entry}${suffix}` : entry,
        targets: this.colorTargets(t, !opaque, opaque),
      },
      depthStencil: {
        format: DEPTH_FORMAT,
        depthWriteEnabled: opaque,
        depthCompare: mode === 'highlight' ? 'greater-equal' : 'greater',
      },
      multisample: { count: t.sampleCount },
    };
  }

  private overlayDescriptor(mode: OverlayMode, t: PipelineTargets): GPURenderPipelineDescriptor {
    if (mode === 'post') {
      const module = this.module('post', POST_SHADER);
      return {
        label: 'post',
        layout: this.postPipelineLayout,
        vertex: { module, entryPoint: 'vs' },
        fragment: { module, entryPoint: 'fs', targets: [{ format: t.color, blend: BLEND }] },
        primitive: { topology: 'triangle-list' },
      };
    }
    if (mode === 'sky') {
      const module = this.module('sky', SKY_SHADER);
      return {
        label: 'sky',
        layout: this.skyLayout,
        vertex: { module, entryPoint: 'vs' },
        fragment: { module, entryPoint: 'fs', targets: this.colorTargets(t, false, false) },
        primitive: { topology: 'triangle-list' },
        depthStencil: { format: DEPTH_FORMAT, depthWriteEnabled: false, depthCompare: 'always' },
        multisample: { count: t.sampleCount },
      };
    }
    const module = this.module('line', LINE_SHADER);
    return {
      label: mode,
      layout: this.meshLayout,
      vertex: {
        module,
        entryPoint: 'vs',
        buffers: [
          { arrayStride: 12, attributes: [{ shaderLocation: 0, offset: 0, format: 'float32x3' }] },
        ],
      },
      fragment: { module, entryPoint: 'fs', targets: this.colorTargets(t, true, false) },
      primitive: { topology: 'line-list' },
      depthStencil: {
        format: DEPTH_FORMAT,
        depthWriteEnabled: false,
        depthCompare: mode === 'line-top' ? 'always' : 'greater-equal',
      },
      multisample: { count: t.sampleCount },
    };
  }
}
