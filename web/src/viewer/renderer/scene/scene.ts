// The renderer's scene: meshes grouped into buckets (colour key, model, spatial cell), each
// bucket merged into one batch; streaming meshes first go into fragments that the finish merges.
// It also keeps the instanced templates, the model placements, the entity colour table and what
// picking, snapping and walking read (pick pieces in world coordinates, bounds, entity ids).
//
// Batches are rebuilt lazily: a change marks its buckets dirty and raises `batchRevision`; the
// next read of the batch list (or of the frame's draws) rebuilds them, so several changes between
// two frames cost one rebuild.

import type { Mat4 } from '../../math/mat4';
import type { Vec3 } from '../../math/vec3';
import type {
  Box3,
  DecodedInstancedShard,
  InstanceRecord,
  InstancedTemplate,
  MeshData,
  MeshPiece,
  Rgba,
} from '../../types';
import type {
  Batch,
  BatchDraw,
  InstanceDraw,
  InstancedDrawable,
  ModelPlacement,
  SceneStore,
  VisibilityInput,
} from '../scene_contract';
import {
  emptyAabb,
  growBox,
  growMappedCorners,
  growPoint,
  isEmpty,
  toBox3,
  type Aabb,
} from './box';
import { buildBatch } from './batch_build';
import {
  buildInstanced,
  isPlaceable,
  occurrenceBounds,
  occurrenceMap,
  templateBounds,
} from './instanced';
import { bucketKeyOf, toSceneMesh, wholeTriangles, type SceneMesh } from './mesh';
import { decodePickId, INSTANCE_ID_MASK, MAX_MESH_NUMBER } from './pick';
import {
  IDENTITY_PLACEMENT,
  placementLinear,
  placementMap,
  samePlacement,
  type PointMap,
} from './placement';
import {
  batchDraws,
  DEFAULT_GHOST_ALPHA,
  instanceDraws,
  mapPrint,
  setPrint,
  type LookContext,
  type PartialCache,
} from './visibility';

/** What the scene holds, for the load log and the diagnostics. */
export interface SceneStats {
  meshes: number;
  batches: number;
  fragments: number;
  partialBatches: number;
  instancedDrawables: number;
  occurrences: number;
  /** Bytes of the merged vertex and index buffers (what the GPU side uploads). */
  batchBytes: number;
  /** Bytes of the mesh copies kept in page memory for picking and rebuilding. */
  meshBytes: number;
  /** Counts changes of the hidden and isolated sets seen by `visibleDraws`. */
  visibilityVersion: number;
}

/** Optional ceilings on what the scene holds; crossing one is logged. Eviction of cold batches
 * and of host copies is not built: the viewer sets no budget. */
export interface ResidencyBudgets {
  /** Bytes of merged vertex and index data (what the GPU side uploads). */
  gpuBytes?: number;
  /** Bytes of mesh copies kept in page memory. */
  hostBytes?: number;
}

export const SCENE_MESSAGES = {
  gpuBudget: (mib: string, budget: string) =>
    `[Renderer] GPU residency budget exceeded: ${mib} MiB of ${budget} MiB`,
  hostBudget: (mib: string, budget: string) =>
    `[Renderer] host geometry budget exceeded: ${mib} MiB of ${budget} MiB`,
  meshNumbersExhausted: '[Renderer] scene mesh numbers exhausted; later meshes are not drawn',
};

export interface Scene extends SceneStore {
  entityBoundsEach(ids: Iterable<number>): Map<number, Box3>;
  visibleInstanceDraws(input: VisibilityInput): InstanceDraw[];
  setResidencyBudgets(budgets: ResidencyBudgets | null): void;
  stats(): SceneStats;
}

interface Fragment {
  batch: Batch;
  meshes: number[];
}

interface Bucket {
  key: string;
  modelIndex: number;
  color: Rgba;
  finish: Batch['finish'];
  /** Meshes merged (or to be merged) into `batch`, in arrival order. */
  settled: Set<number>;
  batch: Batch | null;
  fragments: Fragment[];
}

interface InstancedEntry {
  drawable: InstancedDrawable;
  /** Bounds of the template's points, before any occurrence. */
  local: Aabb;
}

interface DrawMemo<T> {
  visibility: number;
  appearance: number;
  draws: T[];
}

const yieldToPage = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

const EMPTY_COLORS: ReadonlyMap<number, Rgba> = new Map();
// Distinct colours kept shared; past it the palette starts again (equal colours set later get
// new arrays, which only costs the frame its shortcut).
const PALETTE_LIMIT = 4096;

// Pieces placed between two looks at the clock while the pick pieces are built in slices, and
// the longest slice, in milliseconds.
const PIECE_STEP = 64;
const PIECE_SLICE_MS = 12;

class SceneStoreImpl implements Scene {
  batchRevision = 0;
  colorGeneration = 0;
  pickGeometryRevision = 0;

  private nextMeshNumber = 0;
  private nextUid = 1;
  private readonly meshes = new Map<number, SceneMesh>();
  private readonly byEntity = new Map<number, number[]>();
  private readonly buckets = new Map<string, Bucket>();
  private readonly dirty = new Set<string>();
  /** Replaced, never changed in place, so the list the GPU side holds stays what it read. */
  private instancedEntries: InstancedEntry[] = [];
  private instancedView: { entries: InstancedEntry[]; list: InstancedDrawable[] } | null = null;
  /** Entity id → model index of every instanced occurrence's entity. */
  private readonly instancedEntities = new Map<number, number>();
  /** The same entities by the id their pick value carries (bits 0-29): global ids of later models
   * reach past 2^30, and a pick must still name the full id. */
  private readonly instancedByPickId = new Map<number, number>();
  private readonly placements = new Map<number, ModelPlacement>();
  private readonly colors = new Map<number, Rgba>();
  private readonly palette = new Map<string, Rgba>();
  private removed: number[] = [];
  private cellSize: number | null = null;
  private quantized = false;
  private clearGeneration = 0;
  private triangles = 0;
  /** Bytes of every live batch and instanced drawable, by uid, and their sum. */
  private readonly bytesByUid = new Map<number, number>();
  private drawableBytes = 0;
  private meshBytes = 0;
  private budgets: ResidencyBudgets | null = null;
  private overBudget = { gpu: false, host: false };
  private numbersExhausted = false;
  private occurrences = 0;
  private occurrenceTriangles = 0;

  private batchList: { revision: number; list: Batch[] } | null = null;
  private pieceList: { revision: number; list: MeshPiece[] } | null = null;
  /** The last list's pieces by mesh number (occurrences by drawable uid and instance), with the
   * placement they were made under: a piece whose mesh and placement stayed is handed out again
   * as the same object, so what is worked out per piece (section caps) survives a growing scene. */
  private pieceMemo = new Map<number | string, { placement: ModelPlacement; piece: MeshPiece }>();
  private worldBounds: { revision: number; box: Box3 | null } | null = null;
  private idSet: { revision: number; set: Set<number> } | null = null;

  private readonly partials = new Map<number, PartialCache>();
  private readonly drawMemo = new Map<number, DrawMemo<BatchDraw>>();
  private readonly instanceMemo = new Map<number, DrawMemo<InstanceDraw>>();
  private frame: {
    version: number | undefined;
    colorGeneration: number;
    visibilityKey: string;
    appearanceKey: string;
    isolating: boolean;
  } | null = null;
  private visibilityVersion = 0;
  private lastLook: { input: VisibilityInput; colorGeneration: number; ctx: LookContext } | null =
    null;
  private appearanceVersion = 0;

  // -------------------------------------------------------------------------------------------
  // Geometry in

  addMeshes(meshes: MeshData[], streaming: boolean): void {
    const arrived = new Map<string, SceneMesh[]>();
    for (const data of meshes) {
      if (this.nextMeshNumber > MAX_MESH_NUMBER) {
        if (!this.numbersExhausted) console.warn(SCENE_MESSAGES.meshNumbersExhausted);
        this.numbersExhausted = true;
        break;
      }
      const m = toSceneMesh(data, this.nextMeshNumber);
      if (!m) continue;
      this.nextMeshNumber++;
      m.bucketKey = bucketKeyOf(m, this.cellSize);
      this.meshes.set(m.number, m);
      const list = this.byEntity.get(m.expressId);
      if (list) list.push(m.number);
      else this.byEntity.set(m.expressId, [m.number]);
      this.triangles += m.indices.length / 3;
      this.meshBytes += meshBytesOf(m);
      const group = arrived.get(m.bucketKey);
      if (group) group.push(m);
      else arrived.set(m.bucketKey, [m]);
    }
    if (arrived.size === 0) return;
    for (const [key, group] of arrived) {
      const bucket = this.bucketFor(key, group[0]!);
      if (streaming) {
        // Drawable at once; the finish merges the fragments with the rest of the bucket.
        bucket.fragments.push({
          batch: this.build(bucket, group, true),
          meshes: group.map((m) => m.number),
        });
      } else {
        for (const m of group) bucket.settled.add(m.number);
        this.dirty.add(key);
      }
    }
    this.batchRevision++;
    this.pickGeometryRevision++;
    this.checkBudgets();
  }

  addInstancedShard(shard: DecodedInstancedShard, modelIndex: number): void {
    const perTemplate = new Map<number, InstanceRecord[]>();
    for (const r of shard.instances) {
      const template = shard.templates[r.templateIndex];
      if (!template || !isPlaceable(r)) continue;
      const list = perTemplate.get(r.templateIndex);
      if (list) list.push(r);
      else perTemplate.set(r.templateIndex, [r]);
    }
    const added: InstancedEntry[] = [];
    for (const [index, instances] of perTemplate) {
      const given = shard.templates[index]!;
      const vertexCount = Math.floor(given.positions.length / 3);
      const indices = wholeTriangles(given.indices, vertexCount);
      if (indices.length === 0) continue;
      const template: InstancedTemplate = indices === given.indices ? given : { ...given, indices };
      const local = templateBounds(template);
      if (isEmpty(local)) continue;
      const drawable = buildInstanced(this.nextUid++, modelIndex, template, local, instances);
      this.track(drawable.uid, drawable.vertexData.byteLength + template.indices.byteLength);
      added.push({ drawable, local });
      this.countOccurrences(instances, template, modelIndex, +1);
    }
    if (added.length === 0) return;
    this.instancedEntries = [...this.instancedEntries, ...added];
    this.batchRevision++;
    this.pickGeometryRevision++;
    this.checkBudgets();
  }

  removeEntities(ids: Iterable<number>): void {
    const gone = new Set<number>();
    for (const id of ids) gone.add(id);
    let changed = false;
    for (const id of gone) {
      const numbers = this.byEntity.get(id);
      if (!numbers) continue;
      this.byEntity.delete(id);
      for (const n of numbers) {
        const m = this.meshes.get(n);
        if (!m) continue;
        this.meshes.delete(n);
        this.triangles -= m.indices.length / 3;
        this.meshBytes -= meshBytesOf(m);
        this.buckets.get(m.bucketKey)?.settled.delete(n);
        this.dirty.add(m.bucketKey);
        changed = true;
      }
    }
    if (this.instancedEntries.some((e) => e.drawable.instances.some((r) => gone.has(r.entityId)))) {
      const kept: InstancedEntry[] = [];
      for (const e of this.instancedEntries) {
        const d = e.drawable;
        if (!d.instances.some((r) => gone.has(r.entityId))) {
          kept.push(e);
          continue;
        }
        this.retire(d.uid);
        this.countOccurrences(d.instances, d.template, d.modelIndex, -1);
        const left = d.instances.filter((r) => !gone.has(r.entityId));
        if (left.length === 0) continue;
        const drawable = buildInstanced(this.nextUid++, d.modelIndex, d.template, e.local, left);
        this.track(drawable.uid, drawable.vertexData.byteLength + d.template.indices.byteLength);
        kept.push({ ...e, drawable });
        this.countOccurrences(left, d.template, d.modelIndex, +1);
      }
      this.instancedEntries = kept;
      this.recountInstancedEntities();
      changed = true;
    }
    if (!changed) return;
    this.batchRevision++;
    this.pickGeometryRevision++;
  }

  async finalizeStreaming(groupSize: number): Promise<void> {
    const size = Math.max(1, Math.floor(groupSize) || 1);
    const generation = this.clearGeneration;
    for (;;) {
      const pending = [...this.buckets.values()].filter((b) => b.fragments.length > 0);
      if (pending.length === 0) return;
      for (const bucket of pending.slice(0, size)) this.rebuild(bucket);
      this.batchRevision++;
      if (pending.length <= size) return;
      await yieldToPage();
      // A clear during the pause ends this finish; a later load brings its own.
      if (generation !== this.clearGeneration) return;
    }
  }

  clear(): void {
    for (const b of this.buckets.values()) this.retireBucket(b);
    for (const e of this.instancedEntries) this.retire(e.drawable.uid);
    const hadAnything = this.meshes.size > 0 || this.instancedEntries.length > 0;
    this.meshes.clear();
    this.byEntity.clear();
    this.buckets.clear();
    this.dirty.clear();
    this.instancedEntries = [];
    this.instancedEntities.clear();
    this.instancedByPickId.clear();
    this.partials.clear();
    this.drawMemo.clear();
    this.instanceMemo.clear();
    this.pieceMemo.clear();
    this.triangles = 0;
    this.meshBytes = 0;
    this.occurrences = 0;
    this.occurrenceTriangles = 0;
    // A fresh scene starts with fresh placements and colours: stale ones would land on the next
    // model's ids.
    const hadPlacements = this.placements.size > 0;
    this.placements.clear();
    if (this.colors.size > 0) {
      this.colors.clear();
      this.colorGeneration++;
    }
    this.palette.clear();
    this.clearGeneration++;
    this.batchRevision++;
    if (hadAnything || hadPlacements) this.pickGeometryRevision++;
  }

  // -------------------------------------------------------------------------------------------
  // Settings

  setModelTranslation(modelIndex: number, t: Vec3): void {
    const now = this.placement(modelIndex);
    this.setPlacement(modelIndex, { translation: [t[0], t[1], t[2]], rotation: now.rotation });
  }

  setModelRotation(modelIndex: number, rotation: Mat4 | null): void {
    const now = this.placement(modelIndex);
    this.setPlacement(modelIndex, {
      translation: now.translation,
      rotation: rotation ? new Float64Array(rotation) : null,
    });
  }

  private setPlacement(modelIndex: number, p: ModelPlacement): void {
    if (samePlacement(p, this.placement(modelIndex))) return;
    this.placements.set(modelIndex, p);
    this.partials.clear();
    this.drawMemo.clear();
    this.pickGeometryRevision++;
  }

  setSpatialChunking(options: { cellSize: number } | null): void {
    const cell =
      options && Number.isFinite(options.cellSize) && options.cellSize > 0
        ? options.cellSize
        : null;
    if (cell === this.cellSize) return;
    this.cellSize = cell;
    for (const b of this.buckets.values()) this.retireBucket(b);
    this.buckets.clear();
    this.dirty.clear();
    for (const m of this.meshes.values()) {
      m.bucketKey = bucketKeyOf(m, cell);
      this.bucketFor(m.bucketKey, m).settled.add(m.number);
      this.dirty.add(m.bucketKey);
    }
    this.batchRevision++;
  }

  setQuantized(on: boolean): void {
    if (on === this.quantized) return;
    this.quantized = on;
    for (const key of this.buckets.keys()) this.dirty.add(key);
    this.batchRevision++;
  }

  setEntityColor(id: number, color: Rgba | null): void {
    const now = this.colors.get(id);
    if (color === null) {
      if (!now) return;
      this.colors.delete(id);
    } else {
      if (now && now.every((v, i) => v === color[i])) return;
      this.colors.set(id, this.sharedColor(color));
    }
    this.colorGeneration++;
  }

  // Equal colours share one array, so a frame groups the entities' looks by the array instead
  // of building a key from the values of each.
  private sharedColor(c: Rgba): Rgba {
    const key = `${c[0]},${c[1]},${c[2]},${c[3]}`;
    let shared = this.palette.get(key);
    if (!shared) {
      if (this.palette.size >= PALETTE_LIMIT) this.palette.clear();
      shared = [c[0], c[1], c[2], c[3]];
      this.palette.set(key, shared);
    }
    return shared;
  }

  entityColor(id: number): Rgba | null {
    return this.colors.get(id) ?? null;
  }

  placement(modelIndex: number): ModelPlacement {
    return this.placements.get(modelIndex) ?? IDENTITY_PLACEMENT;
  }

  // -------------------------------------------------------------------------------------------
  // What the GPU side reads

  batches(): readonly Batch[] {
    this.flush();
    if (this.batchList?.revision !== this.batchRevision) {
      const list: Batch[] = [];
      for (const b of this.buckets.values()) {
        if (b.batch) list.push(b.batch);
        for (const f of b.fragments) list.push(f.batch);
      }
      this.batchList = { revision: this.batchRevision, list };
    }
    return this.batchList.list;
  }

  instanced(): readonly InstancedDrawable[] {
    if (this.instancedView?.entries !== this.instancedEntries) {
      this.instancedView = {
        entries: this.instancedEntries,
        list: this.instancedEntries.map((e) => e.drawable),
      };
    }
    return this.instancedView.list;
  }

  takeRemovedBatchUids(): number[] {
    this.flush();
    const out = this.removed;
    this.removed = [];
    return out;
  }

  /** The draws kept for `uid`, worked out again once visibility or appearance has changed. */
  private memoDraws<T>(memos: Map<number, DrawMemo<T>>, uid: number, build: () => T[]): T[] {
    const memo = memos.get(uid);
    if (
      memo &&
      memo.visibility === this.visibilityVersion &&
      memo.appearance === this.appearanceVersion
    )
      return memo.draws;
    const draws = build();
    memos.set(uid, {
      visibility: this.visibilityVersion,
      appearance: this.appearanceVersion,
      draws,
    });
    return draws;
  }

  visibleDraws(input: VisibilityInput): BatchDraw[] {
    const batches = this.batches();
    const ctx = this.lookContext(input);
    const opaque: BatchDraw[] = [];
    const opaquePartial: BatchDraw[] = [];
    const transparentPartial: BatchDraw[] = [];
    const transparent: BatchDraw[] = [];
    for (const batch of batches) {
      const draws = this.memoDraws(this.drawMemo, batch.uid, () =>
        batchDraws(batch, ctx, () => this.partialCache(batch.uid)),
      );
      for (const d of draws) {
        if (d.transparent) (d.partial ? transparentPartial : transparent).push(d);
        else (d.partial ? opaquePartial : opaque).push(d);
      }
    }
    // The order the frame draws them in: opaque whole batches, opaque partials, then the
    // transparent partials before the transparent whole batches.
    return [...opaque, ...opaquePartial, ...transparentPartial, ...transparent];
  }

  visibleInstanceDraws(input: VisibilityInput): InstanceDraw[] {
    const ctx = this.lookContext(input);
    const opaque: InstanceDraw[] = [];
    const transparent: InstanceDraw[] = [];
    for (const { drawable } of this.instancedEntries) {
      const draws = this.memoDraws(this.instanceMemo, drawable.uid, () =>
        instanceDraws(drawable, ctx),
      );
      for (const d of draws) (d.transparent ? transparent : opaque).push(d);
    }
    return [...opaque, ...transparent];
  }

  decodePick(
    value: number,
  ): { expressId: number; modelIndex: number; kind: 'mesh' | 'instance' | 'point' } | null {
    const id = decodePickId(value);
    if (!id) return null;
    if (id.kind === 'mesh') {
      const m = this.meshes.get(id.meshNumber);
      return m ? { expressId: m.expressId, modelIndex: m.modelIndex, kind: 'mesh' } : null;
    }
    if (id.kind === 'instance') {
      const expressId = this.instancedByPickId.get(id.expressId);
      if (expressId === undefined) return null;
      return { expressId, modelIndex: this.instancedEntities.get(expressId)!, kind: 'instance' };
    }
    // Point clouds keep their own model table; until they join the scene, model 0.
    return { expressId: id.expressId, modelIndex: 0, kind: 'point' };
  }

  // -------------------------------------------------------------------------------------------
  // What picking, snapping and the canvas read

  /** Pieces in world coordinates: a translated model's pieces share the delivered positions and
   * carry the translated origin; a rotated model's pieces get rotated copies of their positions
   * (relative to the placed origin, so precision is kept). Instanced occurrences come as one
   * piece each, keyed "{expressId}:inst:{n}". */
  pickPieces(): readonly MeshPiece[] {
    const steps = this.pieceSteps();
    for (;;) {
      const step = steps.next();
      if (step.done) return step.value;
    }
  }

  async pickPiecesSliced(
    pause: () => Promise<void>,
    sliceMs = PIECE_SLICE_MS,
  ): Promise<readonly MeshPiece[]> {
    // A scene that changes while the pieces are gathered makes the half-built list stale: start
    // over, and after a few tries (a model still streaming in) build the rest in one go.
    for (let attempt = 0; attempt < 4; attempt++) {
      const revision = this.pickGeometryRevision;
      const steps = this.pieceSteps();
      let sliceStart = performance.now();
      let step = steps.next();
      while (!step.done) {
        if (performance.now() - sliceStart > sliceMs) {
          await pause();
          if (this.pickGeometryRevision !== revision) break;
          sliceStart = performance.now();
        }
        step = steps.next();
      }
      if (step.done) return step.value;
    }
    return this.pickPieces();
  }

  // Builds the piece list, pausing (yield) every so many pieces; the list and its memo are kept
  // only once it is whole.
  private *pieceSteps(): Generator<void, readonly MeshPiece[], void> {
    if (this.pieceList?.revision === this.pickGeometryRevision) return this.pieceList.list;
    let count = 0;
    const list: MeshPiece[] = [];
    const before = this.pieceMemo;
    const memo: typeof before = new Map();
    const again = (key: number | string, p: ModelPlacement, occurrenceKey?: string) => {
      const kept = before.get(key);
      if (!kept || kept.placement !== p || kept.piece.occurrenceKey !== occurrenceKey) return false;
      memo.set(key, kept);
      list.push(kept.piece);
      return true;
    };
    for (const m of this.meshes.values()) {
      if (++count % PIECE_STEP === 0) yield;
      const p = this.placement(m.modelIndex);
      if (again(m.number, p)) continue;
      const piece = placedPiece(m.positions, m.origin, placementMap(p), placementLinear(p));
      const out: MeshPiece = {
        expressId: m.expressId,
        modelIndex: m.modelIndex,
        positions: piece.positions,
        indices: m.indices,
        origin: piece.origin,
      };
      if (m.geometryItemId !== null) out.geometryItemId = m.geometryItemId;
      if (m.ifcType !== null) out.ifcType = m.ifcType;
      memo.set(m.number, { placement: p, piece: out });
      list.push(out);
    }
    const perEntity = new Map<number, number>();
    for (const { drawable: d } of this.instancedEntries) {
      const p = this.placement(d.modelIndex);
      const world = placementMap(p);
      const linear = placementLinear(p);
      let i = 0;
      for (const r of d.instances) {
        if (++count % PIECE_STEP === 0) yield;
        const n = perEntity.get(r.entityId) ?? 0;
        perEntity.set(r.entityId, n + 1);
        const key = `${d.uid}:${i++}`;
        if (again(key, p, `${r.entityId}:inst:${n}`)) continue;
        const occ = occurrenceMap(r.transform);
        const t = r.transform;
        const occLinear: PointMap = (x, y, z) => [
          t[0]! * x + t[1]! * y + t[2]! * z,
          t[4]! * x + t[5]! * y + t[6]! * z,
          t[8]! * x + t[9]! * y + t[10]! * z,
        ];
        const o = d.template.origin;
        const placedOrigin = occ(o[0], o[1], o[2]);
        const piece = placedPiece(
          d.template.positions,
          [0, 0, 0],
          (x, y, z) => world(x + placedOrigin[0], y + placedOrigin[1], z + placedOrigin[2]),
          linear ? compose(linear, occLinear) : occLinear,
        );
        const out: MeshPiece = {
          expressId: r.entityId,
          modelIndex: d.modelIndex,
          positions: piece.positions,
          indices: d.template.indices,
          origin: piece.origin,
          occurrenceKey: `${r.entityId}:inst:${n}`,
        };
        if (r.itemId !== undefined) out.geometryItemId = r.itemId;
        memo.set(key, { placement: p, piece: out });
        list.push(out);
      }
    }
    this.pieceMemo = memo;
    this.pieceList = { revision: this.pickGeometryRevision, list };
    return list;
  }

  bounds(): Box3 | null {
    if (this.worldBounds?.revision === this.pickGeometryRevision) return this.worldBounds.box;
    const b = emptyAabb();
    for (const m of this.meshes.values()) this.growWorld(b, m.bounds, m.modelIndex);
    for (const e of this.instancedEntries) {
      for (const r of e.drawable.instances) {
        this.growWorld(b, occurrenceBounds(e.local, r), e.drawable.modelIndex);
      }
    }
    const box = isEmpty(b) ? null : toBox3(b);
    this.worldBounds = { revision: this.pickGeometryRevision, box };
    return box;
  }

  entityBounds(ids: Iterable<number>): Box3 | null {
    const wanted = new Set(ids);
    const b = emptyAabb();
    for (const id of wanted) {
      for (const n of this.byEntity.get(id) ?? []) {
        const m = this.meshes.get(n);
        if (m) this.growWorld(b, m.bounds, m.modelIndex);
      }
    }
    if (this.instancedEntities.size > 0) {
      for (const e of this.instancedEntries) {
        for (const r of e.drawable.instances) {
          if (wanted.has(r.entityId)) {
            this.growWorld(b, occurrenceBounds(e.local, r), e.drawable.modelIndex);
          }
        }
      }
    }
    return isEmpty(b) ? null : toBox3(b);
  }

  /** World bounds of each given entity with geometry, the instances walked once for all. */
  entityBoundsEach(ids: Iterable<number>): Map<number, Box3> {
    const wanted = new Set(ids);
    const acc = new Map<number, ReturnType<typeof emptyAabb>>();
    const boxOf = (id: number) => {
      let b = acc.get(id);
      if (!b) acc.set(id, (b = emptyAabb()));
      return b;
    };
    for (const id of wanted)
      for (const n of this.byEntity.get(id) ?? []) {
        const m = this.meshes.get(n);
        if (m) this.growWorld(boxOf(id), m.bounds, m.modelIndex);
      }
    if (this.instancedEntities.size > 0)
      for (const e of this.instancedEntries)
        for (const r of e.drawable.instances)
          if (wanted.has(r.entityId))
            this.growWorld(boxOf(r.entityId), occurrenceBounds(e.local, r), e.drawable.modelIndex);
    const out = new Map<number, Box3>();
    for (const [id, b] of acc) if (!isEmpty(b)) out.set(id, toBox3(b));
    return out;
  }

  entityIds(): ReadonlySet<number> {
    if (this.idSet?.revision !== this.pickGeometryRevision) {
      const set = new Set<number>(this.byEntity.keys());
      for (const id of this.instancedEntities.keys()) set.add(id);
      this.idSet = { revision: this.pickGeometryRevision, set };
    }
    return this.idSet.set;
  }

  /** Meshes plus instanced occurrences. */
  meshCount(): number {
    return this.meshes.size + this.occurrences;
  }

  /** Triangles of the meshes plus those of every instanced occurrence. */
  triangleCount(): number {
    return this.triangles + this.occurrenceTriangles;
  }

  setResidencyBudgets(budgets: ResidencyBudgets | null): void {
    this.budgets = budgets;
    this.overBudget = { gpu: false, host: false };
    this.flush();
    this.checkBudgets();
  }

  stats(): SceneStats {
    const batches = this.batches();
    let fragments = 0;
    for (const b of batches) if (b.fragment) fragments++;
    let partialBatches = 0;
    for (const c of this.partials.values()) partialBatches += c.size;
    return {
      meshes: this.meshes.size,
      batches: batches.length - fragments,
      fragments,
      partialBatches,
      instancedDrawables: this.instancedEntries.length,
      occurrences: this.occurrences,
      batchBytes: this.drawableBytes,
      meshBytes: this.meshBytes,
      visibilityVersion: this.visibilityVersion,
    };
  }

  // -------------------------------------------------------------------------------------------
  // Inside

  private bucketFor(key: string, first: SceneMesh): Bucket {
    let b = this.buckets.get(key);
    if (!b) {
      b = {
        key,
        modelIndex: first.modelIndex,
        color: [first.color[0], first.color[1], first.color[2], first.color[3]],
        finish: first.finish,
        settled: new Set(),
        batch: null,
        fragments: [],
      };
      this.buckets.set(key, b);
    }
    return b;
  }

  private build(bucket: Bucket, meshes: readonly SceneMesh[], fragment: boolean): Batch {
    const batch = buildBatch({
      uid: this.nextUid++,
      bucketKey: bucket.key,
      modelIndex: bucket.modelIndex,
      color: bucket.color,
      finish: bucket.finish,
      meshes,
      quantized: this.quantized,
      fragment,
    });
    this.track(
      batch.uid,
      batch.vertexData.byteLength + batch.indices.byteLength + (batch.lod1Indices?.byteLength ?? 0),
    );
    return batch;
  }

  private track(uid: number, bytes: number): void {
    this.bytesByUid.set(uid, bytes);
    this.drawableBytes += bytes;
  }

  /** Logs each budget once when it is crossed, again after the scene went back below it. */
  private checkBudgets(): void {
    const b = this.budgets;
    if (!b) return;
    const mib = (n: number) => (n / (1024 * 1024)).toFixed(1);
    const over = (held: number, budget: number | undefined) =>
      budget !== undefined && Number.isFinite(budget) && budget >= 0 && held > budget;
    const gpu = over(this.drawableBytes, b.gpuBytes);
    if (gpu && !this.overBudget.gpu) {
      console.warn(SCENE_MESSAGES.gpuBudget(mib(this.drawableBytes), mib(b.gpuBytes!)));
    }
    const host = over(this.meshBytes, b.hostBytes);
    if (host && !this.overBudget.host) {
      console.warn(SCENE_MESSAGES.hostBudget(mib(this.meshBytes), mib(b.hostBytes!)));
    }
    this.overBudget = { gpu, host };
  }

  /** Merges everything of the bucket (its batch's meshes and its fragments') into one batch. */
  private rebuild(bucket: Bucket): void {
    this.dirty.delete(bucket.key);
    const members: SceneMesh[] = [];
    const seen = new Set<number>();
    const take = (n: number) => {
      const m = this.meshes.get(n);
      if (m && !seen.has(n)) {
        seen.add(n);
        members.push(m);
      }
    };
    for (const n of bucket.settled) take(n);
    for (const f of bucket.fragments) for (const n of f.meshes) take(n);
    this.retireBucket(bucket);
    if (members.length === 0) {
      this.buckets.delete(bucket.key);
      return;
    }
    bucket.settled = seen;
    bucket.batch = this.build(bucket, members, false);
  }

  private flush(): void {
    if (this.dirty.size === 0) return;
    for (const key of [...this.dirty]) {
      const bucket = this.buckets.get(key);
      if (bucket) this.rebuild(bucket);
      else this.dirty.delete(key);
    }
    this.checkBudgets();
  }

  private retireBucket(b: Bucket): void {
    if (b.batch) this.retire(b.batch.uid);
    for (const f of b.fragments) this.retire(f.batch.uid);
    b.batch = null;
    b.fragments = [];
  }

  private retire(uid: number): void {
    this.removed.push(uid);
    this.drawableBytes -= this.bytesByUid.get(uid) ?? 0;
    this.bytesByUid.delete(uid);
    this.partials.delete(uid);
    this.drawMemo.delete(uid);
    this.instanceMemo.delete(uid);
  }

  private partialCache(uid: number): PartialCache {
    let c = this.partials.get(uid);
    if (!c) this.partials.set(uid, (c = new Map()));
    return c;
  }

  private countOccurrences(
    instances: readonly InstanceRecord[],
    template: InstancedTemplate,
    modelIndex: number,
    sign: 1 | -1,
  ): void {
    this.occurrences += sign * instances.length;
    this.occurrenceTriangles += (sign * instances.length * template.indices.length) / 3;
    if (sign > 0) for (const r of instances) this.noteInstancedEntity(r.entityId, modelIndex);
  }

  /** An entity may have occurrences in several drawables: after a removal, recount. */
  private recountInstancedEntities(): void {
    this.instancedEntities.clear();
    this.instancedByPickId.clear();
    for (const e of this.instancedEntries) {
      for (const r of e.drawable.instances)
        this.noteInstancedEntity(r.entityId, e.drawable.modelIndex);
    }
  }

  private noteInstancedEntity(id: number, modelIndex: number): void {
    this.instancedEntities.set(id, modelIndex);
    this.instancedByPickId.set(id & INSTANCE_ID_MASK, id);
  }

  private growWorld(out: Aabb, b: Aabb, modelIndex: number): void {
    const p = this.placement(modelIndex);
    if (!p.rotation) {
      const [tx, ty, tz] = p.translation;
      if (isEmpty(b)) return;
      growPoint(out, b[0]! + tx, b[1]! + ty, b[2]! + tz);
      growPoint(out, b[3]! + tx, b[4]! + ty, b[5]! + tz);
      return;
    }
    growMappedCorners(out, b, placementMap(p));
  }

  /** Works out the frame's look context and notices what changed since the last frame. */
  private lookContext(input: VisibilityInput): LookContext {
    // The batches' and the occurrences' draws of one frame share the input record; the reuse
    // ends with the frame's task, so sets changed in place before the next frame are seen.
    const reuse = this.lastLook;
    if (reuse && reuse.input === input && reuse.colorGeneration === this.colorGeneration) {
      return reuse.ctx;
    }
    const ctx = this.workOutLook(input);
    const look = { input, colorGeneration: this.colorGeneration, ctx };
    this.lastLook = look;
    queueMicrotask(() => {
      if (this.lastLook === look) this.lastLook = null;
    });
    return ctx;
  }

  private workOutLook(input: VisibilityInput): LookContext {
    const hidden = input.hiddenIds && input.hiddenIds.size > 0 ? input.hiddenIds : null;
    const isolated = input.isolatedIds ?? null;
    const overrides =
      input.transparencyOverrides && input.transparencyOverrides.size > 0
        ? input.transparencyOverrides
        : null;
    const ghostExcept = input.ghostExceptIds ?? null;
    const ghosting = ghostExcept !== null;
    const emphasize = input.emphasizeOverrides === true && this.colors.size > 0;
    const ghostAlpha =
      input.ghostAlpha !== undefined && Number.isFinite(input.ghostAlpha)
        ? input.ghostAlpha
        : DEFAULT_GHOST_ALPHA;
    const selected = input.selectedIds && input.selectedIds.size > 0 ? input.selectedIds : null;
    const ctx: LookContext = {
      hidden,
      isolated,
      overrides,
      ghostExcept,
      ghosting,
      ghostAlpha,
      selected,
      colors: this.colors.size > 0 ? this.colors : EMPTY_COLORS,
      emphasize,
      visibilityOnly: !overrides && !ghosting && !emphasize && this.colors.size === 0,
      plain: !hidden && !isolated && !overrides && !ghosting && this.colors.size === 0,
    };
    const last = this.frame;
    if (
      last &&
      input.version !== undefined &&
      last.version === input.version &&
      last.colorGeneration === this.colorGeneration
    ) {
      return ctx;
    }
    const visibilityKey = `${setPrint(hidden)}/${setPrint(isolated)}`;
    const ghostLike = ghosting || emphasize;
    // Selection only changes how things look while something is ghosted.
    const appearanceKey = [
      mapPrint(overrides),
      ghosting ? setPrint(ghostExcept) : '-',
      ghostLike ? ghostAlpha : '-',
      ghostLike ? setPrint(selected) : '-',
      this.colorGeneration,
      emphasize,
    ].join('/');
    if (!last || last.visibilityKey !== visibilityKey) this.visibilityVersion++;
    if (last && last.isolating && !isolated) this.partials.clear();
    if (!last || last.appearanceKey !== appearanceKey) {
      this.appearanceVersion++;
      this.partials.clear();
    }
    this.frame = {
      version: input.version,
      colorGeneration: this.colorGeneration,
      visibilityKey,
      appearanceKey,
      isolating: isolated !== null,
    };
    return ctx;
  }
}

function compose(a: PointMap, b: PointMap): PointMap {
  return (x, y, z) => {
    const q = b(x, y, z);
    return a(q[0], q[1], q[2]);
  };
}

/** Positions and origin of a piece placed by `world` (full map) and `linear` (its linear part;
 * null when the map only translates, so the positions can be shared). */
function placedPiece(
  positions: Float32Array,
  origin: readonly [number, number, number],
  world: PointMap,
  linear: PointMap | null,
): { positions: Float32Array; origin: [number, number, number] } {
  const o = world(origin[0], origin[1], origin[2]);
  const placedOrigin: [number, number, number] = [o[0], o[1], o[2]];
  if (!linear) return { positions, origin: placedOrigin };
  const out = new Float32Array(positions.length);
  for (let i = 0; i + 2 < positions.length; i += 3) {
    const q = linear(positions[i]!, positions[i + 1]!, positions[i + 2]!);
    out[i] = q[0];
    out[i + 1] = q[1];
    out[i + 2] = q[2];
  }
  return { positions: out, origin: placedOrigin };
}

export function createSceneStore(): Scene {
  return new SceneStoreImpl();
}

function meshBytesOf(m: SceneMesh): number {
  return m.positions.byteLength + m.normals.byteLength + m.indices.byteLength;
}
