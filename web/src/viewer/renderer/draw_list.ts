// The draw list of one view: which batches and instanced occurrences a frame or a pick draws,
// in what mode and order, with the uniform slot of each, and the loop that records them into a
// pass. Apart from the renderer so the GPU lifetime code and the list building read on their own.

import type { Mat4 } from '../math/mat4';
import type { Vec3 } from '../math/vec3';
import type { FrameStats, RenderCamera, RenderOptions, Rgba } from '../types';
import type { GpuScene } from './gpu_scene';
import type { MeshMode, PipelineTargets, Pipelines } from './pipelines';
import {
  OPAQUE_ALPHA,
  boxCenter,
  boxInFrustum,
  boxRadius,
  eyeDelta,
  frustumPlanes,
  indexRuns,
  instanceRuns,
  isValidBox,
  placeBox,
  placePoint,
  projectedRadiusPx,
  orderOpaque,
  orderTransparent,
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
import { DRAW, DRAW_SLOT_BYTES, type VertexKind } from './shaders';

export const DEFAULT_GHOST_ALPHA = 0.12;
export const SELECTION_COLOR: Rgba = [0.12, 0.55, 1, 0.55];
export const HOVER_MIX = 0.18;

/** What a draw list reads of its renderer: taken when the list is built, which runs at once. */
export interface DrawListView {
  gpu: GpuScene;
  scene: SceneStore;
  camera: RenderCamera;
  /** The target's height in device pixels, for the contribution cull. */
  heightPx: number;
  stats: FrameStats;
}

export interface DrawCmd {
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

export interface FrameClip {
  section: KeptPlane | null;
  flipped: boolean;
  extra: KeptPlane[];
  box: { min: Vec3; max: Vec3 } | null;
  /** Flags of a clipped drawable this frame. */
  flags: number;
}

/** Uniform slots of one pass list, grown as needed. */
export class SlotWriter {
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

export class DrawUniforms {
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

/** Writes a drawable's uniform slot. */
export function writeDraw(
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
function instanceGroups(
  scene: SceneStore,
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
    return { alpha: (scene.entityColor(id) ?? inst.color)[3], ghost: false };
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
export function collectDraws(
  view: DrawListView,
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
  const gpu = view.gpu;
  const outline: DrawCmd[] = [];
  const opaque: DrawCmd[] = [];
  const transparent: DrawCmd[] = [];
  const highlight: DrawCmd[] = [];
  const shadow: DrawCmd[] = [];
  const planes = frustumPlanes(viewProj);
  const heightPx = view.heightPx;
  const ortho = view.camera.getProjectionMode() === 'orthographic';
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
  const stats = view.stats;
  if (purpose === 'frame') {
    stats.batchesDrawn = stats.batchesFrustumCulled = stats.batchesContributionCulled = 0;
    stats.instancesDrawn = stats.instancesCulled = 0;
  }
  // The projection's vertical scale: clip units per view unit (at unit distance in perspective).
  const projY = ortho
    ? 1 / Math.max(view.camera.getOrthoSize(), 1e-6)
    : 1 / Math.tan(Math.min(Math.max(view.camera.getFOV(), 1e-3), Math.PI - 1e-3) / 2);
  const placements = new Map<number, ModelPlacement>();
  const placementOf = (m: number): ModelPlacement => {
    let p = placements.get(m);
    if (!p) {
      p = view.scene.placement(m);
      placements.set(m, p);
    }
    return p;
  };
  const mode = (d: { transparent: boolean; ghost: boolean }): MeshMode =>
    purpose === 'pick' ? 'pick' : d.ghost ? 'ghost' : d.transparent ? 'transparent' : 'opaque';

  const draws: BatchDraw[] = view.scene.visibleDraws(vis);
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
      writeDraw(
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
      clip.flags !== 0 && excluded && excluded.size > 0 && b.slotIds.some((id) => excluded.has(id));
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
          const hs = writeDraw(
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
  if (view.scene.visibleInstanceDraws) {
    sceneGroups = new Map();
    for (const d of view.scene.visibleInstanceDraws(vis)) {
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
      : instanceGroups(view.scene, dr, vis, selected, visible, purpose === 'pick');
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
      const slot = writeDraw(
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
        const slot = writeDraw(slots, placement, delta, [1, 1, 1, 1], mix, 0, 1, clip.flags, null);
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

/** The draw lists of one view, by pass. */
export type DrawLists = ReturnType<typeof collectDraws>;

export function encodeDraws(
  pipelines: Pipelines,
  pass: GPURenderPassEncoder,
  cmds: readonly DrawCmd[],
  t: PipelineTargets,
  uniforms: DrawUniforms,
  slots: SlotWriter,
): number {
  const p = pipelines;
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

/** A draw command, always built with the same shape (the frame makes thousands). */
export function drawCmd(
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

export function selectedSet(o: RenderOptions): Set<number> {
  const s = new Set<number>(o.selectedIds ?? []);
  if (o.selectedId !== undefined && o.selectedId !== null) s.add(o.selectedId);
  return s;
}
