// The GPU side of the point layer: per-chunk vertex buffers, the point sprite pass (its own
// colour and log-depth targets, hidden behind the scene's depth), the eye-dome composite onto
// the canvas, and the points' draw into the pick pass.

import type { Vec3 } from '../math/vec3';
import {
  DEFAULT_EDL,
  DEFAULT_POINT_OPTIONS,
  POINT_ATTR_STRIDE,
  POINT_STRIDE,
  POINT_UNIFORM_BYTES,
  PointCloudStore,
  pointUniform,
  type EdlOptions,
  type PointAsset,
  type PointChunk,
  type PointCloudOptions,
  type PointView,
} from './point_clouds';
import { PICK_DEPTH_FORMAT } from './pipelines';

const PICK_FORMAT: GPUTextureFormat = 'r32uint';
const POINT_COLOUR_FORMAT: GPUTextureFormat = 'rgba16float';
const POINT_DEPTH_FORMAT: GPUTextureFormat = 'r32float';
const POINT_Z_FORMAT: GPUTextureFormat = 'depth32float';

const POINT_COMMON = /* wgsl */ `
struct Points {
  viewProj: mat4x4f,
  delta: vec4f,
  viewport: vec4f,
  size: vec4f,
  colour: vec4f,
  ramp: vec4f,
  window: vec4f,
  pick: vec4u,
  mask: array<vec4u, 2>,
  clipFlags: vec4u,   // x: 1 section, 2 flipped, 4 box, 8 extra planes; y: extra plane count
  section: vec4f,     // eye-relative, kept where dot(n, p) - d <= 0
  boxMin: vec4f,
  boxMax: vec4f,
  extra: array<vec4f, 6>,
};
@group(0) @binding(0) var<uniform> P: Points;

struct VOut {
  @builtin(position) clip: vec4f,
  @location(0) uv: vec2f,
  @location(1) colour: vec3f,
  @location(2) dist: f32,
};

fn masked(c: u32) -> bool {
  let word = P.mask[c >> 7u][(c >> 5u) & 3u];
  return ((word >> (c & 31u)) & 1u) == 1u;
}

// The meshes' rule: a point past the section or an extra plane, or outside the box, is cut.
fn clipped(rel: vec3f) -> bool {
  let flags = P.clipFlags.x;
  if ((flags & 1u) != 0u) {
    var s = dot(P.section.xyz, rel) - P.section.w;
    if ((flags & 2u) != 0u) { s = -s; }
    if (s > 1e-6) { return true; }
  }
  if ((flags & 8u) != 0u) {
    for (var i = 0u; i < min(P.clipFlags.y, 6u); i++) {
      let q = P.extra[i];
      if (dot(q.xyz, rel) - q.w > 1e-6) { return true; }
    }
  }
  if ((flags & 4u) != 0u) {
    if (any(rel < P.boxMin.xyz - vec3f(1e-4)) || any(rel > P.boxMax.xyz + vec3f(1e-4))) {
      return true;
    }
  }
  return false;
}

fn hsv(h: f32, s: f32, v: f32) -> vec3f {
  let k = vec3f(5.0, 3.0, 1.0);
  let p = abs(fract(vec3f(h) + k / 6.0) * 6.0 - 3.0);
  return v * mix(vec3f(1.0), clamp(p - 1.0, vec3f(0.0), vec3f(1.0)), s);
}

fn classColour(c: u32) -> vec3f {
  switch c {
    case 2u: { return vec3f(0.63, 0.45, 0.26); }
    case 3u: { return vec3f(0.55, 0.8, 0.35); }
    case 4u: { return vec3f(0.3, 0.65, 0.2); }
    case 5u: { return vec3f(0.1, 0.45, 0.1); }
    case 6u: { return vec3f(0.85, 0.3, 0.25); }
    case 7u, 18u: { return vec3f(0.9, 0.1, 0.7); }
    case 9u: { return vec3f(0.2, 0.45, 0.9); }
    case 11u: { return vec3f(0.45, 0.45, 0.45); }
    case 0u, 1u: { return vec3f(0.75, 0.75, 0.75); }
    default: { return hsv(fract(f32(c) * 0.618034), 0.65, 0.9); }
  }
}

fn heightColour(t: f32) -> vec3f {
  return hsv((1.0 - clamp(t, 0.0, 1.0)) * 0.66, 0.85, 0.95);
}

fn deviationColour(d: f32) -> vec3f {
  // NaN never compares equal to itself: a point without a deviation is grey.
  if (d != d) { return vec3f(0.6); }
  let t = clamp((d - P.ramp.w) / P.ramp.z, -1.0, 1.0);
  if (t < 0.0) { return vec3f(0.0, 1.0 + t, -t); }
  return vec3f(t, 1.0 - t, 0.0);
}

fn pointColour(rel: vec3f, rgb: vec4f, attr: u32, dev: f32) -> vec3f {
  let mode = u32(P.colour.w + 0.5);
  switch mode {
    case 1u: { return heightColour((rel.y - P.ramp.x) / max(P.ramp.y - P.ramp.x, 1e-6)); }
    case 2u: { return P.colour.xyz; }
    case 3u: { return classColour(attr & 0xffu); }
    case 4u: { let i = f32(attr >> 16u) / 65535.0; return vec3f(i); }
    case 5u: { return deviationColour(dev); }
    default: { return rgb.xyz; }
  }
}

@vertex
fn vs(
  @builtin(vertex_index) vi: u32,
  @location(0) pos: vec3f,
  @location(1) rgb: vec4f,
  @location(2) attr: u32,
  @location(3) dev: f32,
) -> VOut {
  var o: VOut;
  o.uv = vec2f(0.0);
  o.colour = vec3f(0.0);
  o.dist = 0.0;
  let finite = all(abs(pos) < vec3f(1e30));
  let rel = pos + P.delta.xyz;
  // A cut point is dropped whole, here rather than per fragment: no sprite straddles a plane,
  // and the pick pass, which shares this stage, never sees it.
  if (!finite || masked(attr & 0xffu) || clipped(rel)) {
    o.clip = vec4f(0.0, 0.0, -2.0, 1.0);
    return o;
  }
  let c = P.viewProj * vec4f(rel, 1.0);
  if (c.w <= 0.0) {
    o.clip = vec4f(0.0, 0.0, -2.0, 1.0);
    return o;
  }
  let worldPx = 2.0 * P.size.y * P.viewport.z / c.w;
  var px = P.size.x;
  let sizeMode = u32(P.size.z + 0.5);
  if (sizeMode == 1u) { px = clamp(worldPx, 1.0, P.size.x); }
  if (sizeMode == 2u) { px = clamp(worldPx, 1.0, 64.0 * P.viewport.w); }
  let corner = vec2f(f32(vi & 1u), f32((vi >> 1u) & 1u)) * 2.0 - 1.0;
  var clip = c;
  clip.x = clip.x + corner.x * px / P.viewport.x * c.w;
  clip.y = clip.y + corner.y * px / P.viewport.y * c.w;
  clip.x = clip.x * P.window.x + clip.w * P.window.z;
  clip.y = clip.y * P.window.y + clip.w * P.window.w;
  o.clip = clip;
  o.uv = corner;
  o.colour = pointColour(pos, rgb, attr, dev);
  o.dist = c.w;
  return o;
}

fn roundOut(uv: vec2f) -> bool {
  return P.size.w > 0.5 && dot(uv, uv) > 1.0;
}
`;

function drawShader(multisampled: boolean): string {
  const depthType = multisampled ? 'texture_depth_multisampled_2d' : 'texture_depth_2d';
  return `${POINT_COMMON}
@group(1) @binding(0) var sceneDepth: ${depthType};

struct FOut {
  @location(0) colour: vec4f,
  @location(1) depth: vec4f,
};

@fragment
fn fs(v: VOut) -> FOut {
  if (roundOut(v.uv)) { discard; }
  // Reversed depth: the scene's surface in front of this point has the larger value.
  let scene = textureLoad(sceneDepth, vec2i(v.clip.xy), 0);
  if (scene > v.clip.z) { discard; }
  var o: FOut;
  o.colour = vec4f(v.colour, 1.0);
  o.depth = vec4f(log2(max(v.dist, 1e-6)), 0.0, 0.0, 0.0);
  return o;
}
`;
}

const PICK_SHADER = `${POINT_COMMON}
@fragment
fn fs(v: VOut) -> @location(0) vec4u {
  if (roundOut(v.uv)) { discard; }
  return vec4u(P.pick.x, 0u, 0u, 0u);
}
`;

/** The log2 depth step an empty neighbour pixel counts as: one point alone on the background
 * (eight empty neighbours) keeps exp(-0.4), two thirds of its colour, at strength 1. */
const EDL_BACKGROUND_STEP = 0.005;

/** Eye-dome lighting over the point targets: a point whose neighbours within the radius lie
 * nearer is darkened by how much nearer (log2 eye distances, summed, times 10 at strength 1, as
 * the desktop pass does). An empty neighbour counts as a small fixed step, not as a drop to the
 * far plane: a cloud's silhouette still reads darker, while a lone sprite, all rim, keeps most
 * of its colour. */
const EDL_SHADER = /* wgsl */ `
struct Edl { strength: f32, radius: f32, enabled: f32, high: f32 };
@group(0) @binding(0) var<uniform> E: Edl;
@group(0) @binding(1) var colourTex: texture_2d<f32>;
@group(0) @binding(2) var depthTex: texture_2d<f32>;

@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let p = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4f(p * 2.0 - 1.0, 0.0, 1.0);
}

@fragment
fn fs(@builtin(position) fc: vec4f) -> @location(0) vec4f {
  let size = vec2i(textureDimensions(colourTex));
  let p = vec2i(fc.xy);
  let c = textureLoad(colourTex, p, 0);
  if (c.a <= 0.0) { discard; }
  if (E.enabled < 0.5 || E.strength <= 0.0) { return vec4f(c.rgb, 1.0); }
  let d = textureLoad(depthTex, p, 0).r;
  var dirs = array<vec2f, 8>(
    vec2f(1.0, 0.0), vec2f(-1.0, 0.0), vec2f(0.0, 1.0), vec2f(0.0, -1.0),
    vec2f(0.7071, 0.7071), vec2f(-0.7071, 0.7071), vec2f(0.7071, -0.7071), vec2f(-0.7071, -0.7071),
  );
  let n = select(4u, 8u, E.high > 0.5);
  var sum = 0.0;
  for (var k = 0u; k < n; k = k + 1u) {
    let q = clamp(p + vec2i(round(dirs[k] * E.radius)), vec2i(0), size - 1);
    let a = textureLoad(colourTex, q, 0).a;
    if (a <= 0.0) {
      sum = sum + ${EDL_BACKGROUND_STEP};
    } else {
      sum = sum + max(0.0, d - textureLoad(depthTex, q, 0).r);
    }
  }
  // The low-quality four-neighbour ring weighs each neighbour twice to match the full ring.
  let shade = exp(-sum * (8.0 / f32(n)) * 10.0 * E.strength);
  return vec4f(c.rgb * shade, 1.0);
}
`;

interface ChunkGpu {
  vertices: GPUBuffer;
  attributes: GPUBuffer;
  revision: number;
}

interface AssetGpu {
  uniform: GPUBuffer;
  pickUniform: GPUBuffer;
  group: GPUBindGroup;
  pickGroup: GPUBindGroup;
  chunks: Map<PointChunk, ChunkGpu>;
}

interface Pipes {
  draw: GPURenderPipeline;
  pick: GPURenderPipeline;
  edl: GPURenderPipeline;
  assetLayout: GPUBindGroupLayout;
  depthLayout: GPUBindGroupLayout;
  edlLayout: GPUBindGroupLayout;
}

interface Targets {
  width: number;
  height: number;
  colour: GPUTexture;
  depth: GPUTexture;
  z: GPUTexture;
  colourView: GPUTextureView;
  depthView: GPUTextureView;
  zView: GPUTextureView;
  edlGroup: GPUBindGroup;
  sceneDepth: GPUTextureView | null;
  sceneGroup: GPUBindGroup | null;
}

const VERTEX_BUFFERS: GPUVertexBufferLayout[] = [
  {
    arrayStride: POINT_STRIDE,
    stepMode: 'instance',
    attributes: [
      { shaderLocation: 0, offset: 0, format: 'float32x3' },
      { shaderLocation: 1, offset: 12, format: 'unorm8x4' },
    ],
  },
  {
    arrayStride: POINT_ATTR_STRIDE,
    stepMode: 'instance',
    attributes: [
      { shaderLocation: 2, offset: 0, format: 'uint32' },
      { shaderLocation: 3, offset: 4, format: 'float32' },
    ],
  },
];

export const POINT_MESSAGES = {
  unavailable: '[Renderer] points pass unavailable; rendering without it:',
};

/** What a frame needs of the renderer to draw the points. */
export interface PointFrame {
  encoder: GPUCommandEncoder;
  /** The canvas texture's view the composite draws on. */
  canvasView: GPUTextureView;
  /** The scene's depth (depth aspect) after the main pass. */
  sceneDepthView: GPUTextureView;
  view: PointView;
  timestampWrites?: GPURenderPassTimestampWrites;
}

export class PointCloudLayer {
  readonly store = new PointCloudStore();
  options: PointCloudOptions = { ...DEFAULT_POINT_OPTIONS };
  edl: EdlOptions = { ...DEFAULT_EDL };
  private device: GPUDevice | null = null;
  private pipes: Pipes | null = null;
  private pipesFailed = false;
  private building: Promise<void> | null = null;
  private onReady: () => void = () => {};
  private sampleCount = 1;
  private canvasFormat: GPUTextureFormat = 'rgba8unorm';
  private readonly gpu = new Map<number, AssetGpu>();
  private targets: Targets | null = null;
  private edlUniform: GPUBuffer | null = null;
  private readonly scratch = new ArrayBuffer(POINT_UNIFORM_BYTES);

  /** Takes a (new) device; the CPU copies are uploaded again on the next frame. */
  attach(
    device: GPUDevice,
    canvasFormat: GPUTextureFormat,
    sampleCount: number,
    onReady: () => void,
  ): void {
    this.release();
    this.device = device;
    this.onReady = onReady;
    this.canvasFormat = canvasFormat;
    this.sampleCount = sampleCount;
    this.pipesFailed = false;
  }

  /** Drops every GPU object; the assets stay. */
  release(): void {
    for (const g of this.gpu.values()) destroyAsset(g);
    this.gpu.clear();
    this.destroyTargets();
    this.edlUniform?.destroy();
    this.edlUniform = null;
    this.pipes = null;
    this.building = null;
    this.device = null;
  }

  /** Resolves once the pipelines are built or have failed (at once when none was asked for). */
  async settled(): Promise<void> {
    await this.building;
  }

  hasPoints(): boolean {
    return this.store.pointCount() > 0;
  }

  /** The pipelines once built; the first call starts the build and the frame after it shows
   * the points. */
  private pipelines(): Pipes | null {
    if (this.pipes || this.pipesFailed || this.building || !this.device) return this.pipes;
    const device = this.device;
    const build = this.build(device).then(
      (pipes) => {
        if (this.device !== device) return;
        this.pipes = pipes;
        this.onReady();
      },
      (e: unknown) => {
        if (this.device !== device) return;
        this.pipesFailed = true;
        console.warn(POINT_MESSAGES.unavailable, e);
      },
    );
    this.building = build;
    return null;
  }

  private async build(device: GPUDevice): Promise<Pipes> {
    {
      const assetLayout = device.createBindGroupLayout({
        label: 'points asset',
        entries: [
          {
            binding: 0,
            visibility: GPUShaderStage.VERTEX | GPUShaderStage.FRAGMENT,
            buffer: { type: 'uniform' },
          },
        ],
      });
      const depthLayout = device.createBindGroupLayout({
        label: 'points scene depth',
        entries: [
          {
            binding: 0,
            visibility: GPUShaderStage.FRAGMENT,
            texture: { sampleType: 'depth', multisampled: this.sampleCount > 1 },
          },
        ],
      });
      const edlLayout = device.createBindGroupLayout({
        label: 'points edl',
        entries: [
          { binding: 0, visibility: GPUShaderStage.FRAGMENT, buffer: { type: 'uniform' } },
          {
            binding: 1,
            visibility: GPUShaderStage.FRAGMENT,
            texture: { sampleType: 'unfilterable-float' },
          },
          {
            binding: 2,
            visibility: GPUShaderStage.FRAGMENT,
            texture: { sampleType: 'unfilterable-float' },
          },
        ],
      });
      const drawModule = device.createShaderModule({
        label: 'points',
        code: drawShader(this.sampleCount > 1),
      });
      const pickModule = device.createShaderModule({ label: 'points pick', code: PICK_SHADER });
      const edlModule = device.createShaderModule({ label: 'points edl', code: EDL_SHADER });
      const primitive: GPUPrimitiveState = { topology: 'triangle-strip', cullMode: 'none' };
      const [draw, pick, edl] = await Promise.all([
        device.createRenderPipelineAsync({
          label: 'points',
          layout: device.createPipelineLayout({ bindGroupLayouts: [assetLayout, depthLayout] }),
          vertex: { module: drawModule, entryPoint: 'vs', buffers: VERTEX_BUFFERS },
          fragment: {
            module: drawModule,
            entryPoint: 'fs',
            targets: [{ format: POINT_COLOUR_FORMAT }, { format: POINT_DEPTH_FORMAT }],
          },
          primitive,
          depthStencil: {
            format: POINT_Z_FORMAT,
            depthWriteEnabled: true,
            depthCompare: 'greater',
          },
        }),
        device.createRenderPipelineAsync({
          label: 'points pick',
          layout: device.createPipelineLayout({ bindGroupLayouts: [assetLayout] }),
          vertex: { module: pickModule, entryPoint: 'vs', buffers: VERTEX_BUFFERS },
          fragment: { module: pickModule, entryPoint: 'fs', targets: [{ format: PICK_FORMAT }] },
          primitive,
          depthStencil: {
            format: PICK_DEPTH_FORMAT,
            depthWriteEnabled: true,
            depthCompare: 'greater',
          },
        }),
        device.createRenderPipelineAsync({
          label: 'points edl',
          layout: device.createPipelineLayout({ bindGroupLayouts: [edlLayout] }),
          vertex: { module: edlModule, entryPoint: 'vs' },
          fragment: {
            module: edlModule,
            entryPoint: 'fs',
            targets: [{ format: this.canvasFormat }],
          },
          primitive: { topology: 'triangle-list' },
        }),
      ]);
      return { draw, pick, edl, assetLayout, depthLayout, edlLayout };
    }
  }

  /** Uploads what changed since the last frame and drops what went. */
  private sync(pipes: Pipes): void {
    const device = this.device!;
    const live = new Set<number>();
    for (const a of this.store.list()) {
      live.add(a.handle);
      let g = this.gpu.get(a.handle);
      if (!g) {
        const usage = GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST;
        const uniform = device.createBuffer({
          label: 'points uniform',
          size: POINT_UNIFORM_BYTES,
          usage,
        });
        const pickUniform = device.createBuffer({
          label: 'points pick uniform',
          size: POINT_UNIFORM_BYTES,
          usage,
        });
        g = {
          uniform,
          pickUniform,
          group: device.createBindGroup({
            layout: pipes.assetLayout,
            entries: [{ binding: 0, resource: { buffer: uniform } }],
          }),
          pickGroup: device.createBindGroup({
            layout: pipes.assetLayout,
            entries: [{ binding: 0, resource: { buffer: pickUniform } }],
          }),
          chunks: new Map(),
        };
        this.gpu.set(a.handle, g);
      }
      for (const c of a.chunks) {
        let cg = g.chunks.get(c);
        if (!cg) {
          cg = {
            vertices: upload(device, 'points', c.vertices),
            attributes: upload(device, 'point attributes', c.attributes),
            revision: c.revision,
          };
          g.chunks.set(c, cg);
        } else if (cg.revision !== c.revision) {
          device.queue.writeBuffer(cg.attributes, 0, c.attributes);
          cg.revision = c.revision;
        }
      }
    }
    this.dropGone(live);
  }

  /** Frees the GPU copies of assets no longer in the store. */
  prune(): void {
    if (this.gpu.size > 0) this.dropGone(new Set(this.store.list().map((a) => a.handle)));
  }

  private dropGone(live: ReadonlySet<number>): void {
    for (const [handle, g] of this.gpu) {
      if (!live.has(handle)) {
        destroyAsset(g);
        this.gpu.delete(handle);
      }
    }
  }

  private targetsFor(
    pipes: Pipes,
    width: number,
    height: number,
    sceneDepth: GPUTextureView,
  ): Targets {
    const device = this.device!;
    let t = this.targets;
    if (!t || t.width !== width || t.height !== height) {
      this.destroyTargets();
      const usage = GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.TEXTURE_BINDING;
      const colour = device.createTexture({
        label: 'point colour',
        size: [width, height],
        format: POINT_COLOUR_FORMAT,
        usage,
      });
      const depth = device.createTexture({
        label: 'point depth',
        size: [width, height],
        format: POINT_DEPTH_FORMAT,
        usage,
      });
      const z = device.createTexture({
        label: 'point z',
        size: [width, height],
        format: POINT_Z_FORMAT,
        usage: GPUTextureUsage.RENDER_ATTACHMENT,
      });
      this.edlUniform ??= device.createBuffer({
        label: 'points edl',
        size: 16,
        usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST,
      });
      const colourView = colour.createView();
      const depthView = depth.createView();
      t = {
        width,
        height,
        colour,
        depth,
        z,
        colourView,
        depthView,
        zView: z.createView(),
        edlGroup: device.createBindGroup({
          layout: pipes.edlLayout,
          entries: [
            { binding: 0, resource: { buffer: this.edlUniform } },
            { binding: 1, resource: colourView },
            { binding: 2, resource: depthView },
          ],
        }),
        sceneDepth: null,
        sceneGroup: null,
      };
      this.targets = t;
    }
    if (t.sceneDepth !== sceneDepth) {
      t.sceneDepth = sceneDepth;
      t.sceneGroup = device.createBindGroup({
        layout: pipes.depthLayout,
        entries: [{ binding: 0, resource: sceneDepth }],
      });
    }
    return t;
  }

  private destroyTargets(): void {
    const t = this.targets;
    if (!t) return;
    t.colour.destroy();
    t.depth.destroy();
    t.z.destroy();
    this.targets = null;
  }

  /** The point pass and its eye-dome composite onto the canvas; the draw calls made. */
  encodeFrame(f: PointFrame): number {
    if (!this.device || !this.hasPoints()) return 0;
    const pipes = this.pipelines();
    if (!pipes) return 0;
    const device = this.device;
    this.sync(pipes);
    const t = this.targetsFor(pipes, f.view.width, f.view.height, f.sceneDepthView);
    const pass = f.encoder.beginRenderPass({
      label: 'points',
      colorAttachments: [
        {
          view: t.colourView,
          clearValue: { r: 0, g: 0, b: 0, a: 0 },
          loadOp: 'clear',
          storeOp: 'store',
        },
        {
          view: t.depthView,
          clearValue: { r: 0, g: 0, b: 0, a: 0 },
          loadOp: 'clear',
          storeOp: 'store',
        },
      ],
      depthStencilAttachment: {
        view: t.zView,
        depthClearValue: 0,
        depthLoadOp: 'clear',
        depthStoreOp: 'discard',
      },
      ...(f.timestampWrites ? { timestampWrites: f.timestampWrites } : {}),
    });
    pass.setPipeline(pipes.draw);
    pass.setBindGroup(1, t.sceneGroup!);
    let calls = 0;
    for (const a of this.store.list()) {
      const g = this.gpu.get(a.handle)!;
      device.queue.writeBuffer(g.uniform, 0, pointUniform(a, f.view, this.options, this.scratch));
      pass.setBindGroup(0, g.group);
      calls += drawChunks(pass, a, g);
    }
    pass.end();
    device.queue.writeBuffer(
      this.edlUniform!,
      0,
      new Float32Array([
        this.edl.strength,
        this.edl.radiusPx * f.view.ratio,
        this.edl.enabled ? 1 : 0,
        this.edl.highQuality ? 1 : 0,
      ]),
    );
    const composite = f.encoder.beginRenderPass({
      label: 'points edl',
      colorAttachments: [{ view: f.canvasView, loadOp: 'load', storeOp: 'store' }],
    });
    composite.setPipeline(pipes.edl);
    composite.setBindGroup(0, t.edlGroup);
    composite.draw(3);
    composite.end();
    return calls + 1;
  }

  /** The points' draw into a pick pass whose pipelines write r32uint ids over depth32float. */
  encodePick(pass: GPURenderPassEncoder, view: PointView): number {
    if (!this.device || !this.hasPoints()) return 0;
    const pipes = this.pipelines();
    if (!pipes) return 0;
    this.sync(pipes);
    pass.setPipeline(pipes.pick);
    let calls = 0;
    for (const a of this.store.list()) {
      const g = this.gpu.get(a.handle)!;
      this.device.queue.writeBuffer(g.pickUniform, 0, pointUniform(a, view, this.options));
      pass.setBindGroup(0, g.pickGroup);
      calls += drawChunks(pass, a, g);
    }
    return calls;
  }

  gpuBytes(): number {
    let n = 0;
    for (const a of this.store.list())
      for (const c of a.chunks)
        if (this.gpu.get(a.handle)?.chunks.has(c))
          n += c.vertices.byteLength + c.attributes.byteLength;
    return n;
  }
}

function drawChunks(pass: GPURenderPassEncoder, a: PointAsset, g: AssetGpu): number {
  let calls = 0;
  for (const c of a.chunks) {
    const cg = g.chunks.get(c);
    if (!cg) continue;
    pass.setVertexBuffer(0, cg.vertices);
    pass.setVertexBuffer(1, cg.attributes);
    pass.draw(4, c.count);
    calls++;
  }
  return calls;
}

function destroyAsset(g: AssetGpu): void {
  g.uniform.destroy();
  g.pickUniform.destroy();
  for (const c of g.chunks.values()) {
    c.vertices.destroy();
    c.attributes.destroy();
  }
}

function upload(device: GPUDevice, label: string, data: ArrayBuffer): GPUBuffer {
  const buffer = device.createBuffer({
    label,
    size: Math.max(4, Math.ceil(data.byteLength / 4) * 4),
    usage: GPUBufferUsage.VERTEX | GPUBufferUsage.COPY_DST,
    mappedAtCreation: true,
  });
  new Uint8Array(buffer.getMappedRange()).set(new Uint8Array(data));
  buffer.unmap();
  return buffer;
}

/** Pixels per world unit at distance 1 for a perspective camera of vertical `fovDeg` over a
 * target `height` pixels high; for orthographic, `orthoSize` is the half height in world units. */
export function pixelsPerUnit(
  mode: 'perspective' | 'orthographic' | string,
  fovDeg: number,
  orthoSize: number,
  height: number,
): number {
  if (mode === 'orthographic') return orthoSize > 0 ? height / (2 * orthoSize) : 1;
  const t = Math.tan(((fovDeg > 0 ? fovDeg : 45) * Math.PI) / 360);
  return height / (2 * t);
}

export type { Vec3 };
