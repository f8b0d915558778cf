// The page's one owner of model edits. Panels call it with global ids; it keeps one overlay and
// one entity editor per model, side tables for what the views need beyond the overlay, and the
// history. In the browser build it keeps its own undo and redo stacks of snapshots; in the native
// layout every write publishes the whole edit state to the desktop (one submission per turn,
// however many writes the turn made), and undo and redo step the desktop's history that all the
// web views share.

import { computed, effect, signal, type ReadonlySignal } from '@preact/signals';
import { editState, editStateGeneration, type EditStateReplica } from '../../platform/edit_state';
import { errorText, ownLabel } from '../../platform/ipc';
import { postNotice } from '../../platform/features/notice/state';
import { commandsBuilt } from '../../platform/stand_in_commands';
import {
  PropertyValueType,
  QuantityType,
  type ModelStore,
  type PropertySet,
  type QuantitySet,
} from '../model_store';
import { placementKeeper, type ModelPlacement } from '../model_placements';
import { EDIT_RESERVE, pageModels, resolveGlobalId, type PageModel } from '../sync/models';
import { modelStoreOf, type ModelData } from '../sync/store';
import { modelUnitScales, type UnitScales } from '../units';
import { MutationView, type MutationBase, type NewEntity } from './mutation_view';
import { writeBakedBody } from './bake';
import { StoreEditor } from './store_editor';
import {
  ModelRecords,
  newGlobalId,
  ref,
  shiftPlacements,
  type PlacementShift,
} from './structure_edits';

/** What the tree needs of the edits, by global id. */
export interface TreeEditAccessor {
  isDeleted(id: number): boolean;
  nameOf(id: number): string | null;
  typeOf(id: number): string | null;
  /** True when an edit moved the element away from its file parent. */
  movedAway(id: number): boolean;
  /** Elements an edit moved under this one. */
  extraChildren(id: number): number[];
  /** A node an edit created (a new assembly), or null. */
  createdNode(id: number): { name: string; kind: string } | null;
}

/** The whole edit state as undo keeps it and the desktop stores it. */
export interface EditSnapshot {
  transforms: Record<string, unknown>;
  overlays: Record<string, string>;
  newEntities: Record<string, { expressId: number; type: string; attributes: unknown[] }[]>;
  deleted: number[];
  reparented: [number, number][];
  created: [number, { modelId: string; name: string; guid: string }][];
  matAssigned: [number, number][];
  matRel: [number, number][];
  georefEdits: [string, unknown][];
  siteRefEdits: [string, unknown][];
  docLinks: [number, Record<string, unknown>[]][];
  approvals: [number, Record<string, unknown>[]][];
  demeshed: [number, number][];
  demeshInfo: [number, DemeshInfo][];
}

export interface DemeshInfo {
  level: number;
  created: number[];
  voids: number[];
  /** The element's triangles before and after, where the desktop's simplification told them:
   *  the status bars of every native page sum what was saved from these. */
  trisBefore?: number;
  trisAfter?: number;
}

export interface EditStore extends TreeEditAccessor {
  /** False while the page cannot record edits: edit buttons stay hidden. */
  readonly editingAvailable: boolean;
  /** Bumped by every change a view must re-read for. */
  readonly version: ReadonlySignal<number>;
  readonly editMode: ReadonlySignal<boolean>;
  readonly undoDepth: ReadonlySignal<number>;
  readonly redoDepth: ReadonlySignal<number>;
  /** Every deleted global id, the desktop's confirmed deletions included. */
  readonly deletedIds: ReadonlySignal<ReadonlySet<number>>;
  propertiesFor(id: number): PropertySet[] | null;
  quantitiesFor(id: number): QuantitySet[] | null;
  propertyType(id: number, set: string, name: string): number | null;
  attributeOverride(id: number, attribute: string): string | null;
  attributeOverrides(id: number): Map<string, string>;
  entityTypeOverride(id: number): string | null;
  hasChanges(modelId?: string): boolean;
  modifiedCount(): number;
  modifiedGlobalIds(): number[];
  aggregateParent(id: number): number | null;
  reparentParent(id: number): number | null;
  effectiveDescendants(id: number, children: (id: number) => number[]): number[];
  materialNamesOverride(id: number): string[] | null;
  materialReassigned(id: number): boolean;
  addedDocuments(id: number): unknown[];
  addedApprovals(id: number): unknown[];
  hasOverlayAssociations(): boolean;
  beginEdit(): void;
  commitEdit(): void;
  cancelEdit(): void;
  setProperty(id: number, set: string, name: string, value: unknown, type: number): boolean;
  deleteProperty(id: number, set: string, name: string): boolean;
  createPropertySet(
    id: number,
    name: string,
    properties: readonly { name: string; value: unknown; type?: number }[],
  ): boolean;
  deletePropertySet(id: number, name: string): boolean;
  setAttribute(id: number, attribute: string, value: string): boolean;
  setQuantity(id: number, set: string, name: string, value: number, type: number): boolean;
  setEntityType(id: number, ifcClass: string, predefinedType?: string | null): boolean;
  clearEntityType(id: number): boolean;
  /** Deletes the elements as one undo step; false when none could be deleted. */
  deleteEntity(ids: number | readonly number[]): boolean;
  restoreEntity(id: number): boolean;
  /** `info` is shared by every id, or given per id. */
  applyDemeshGeometry(
    ids: readonly number[],
    level: number,
    info?: Partial<DemeshInfo> | ReadonlyMap<number, Partial<DemeshInfo>>,
  ): boolean;
  revertDemesh(ids: readonly number[]): boolean;
  setGeorefEdit(modelId: string, edit: unknown): boolean;
  setSiteRefEdit(modelId: string, edit: unknown): boolean;
  /** The model's georeference edit (a copy), or null without one. */
  georefEditFor(modelId: string): unknown;
  siteRefEditFor(modelId: string): unknown;
  addDocumentLink(id: number, link: Record<string, unknown>): boolean;
  addApproval(id: number, approval: Record<string, unknown>): boolean;
  removeAssociation(id: number, kind: 'document' | 'approval', key: string): boolean;
  combineIntoAssembly(ids: readonly number[], name?: string): number | null;
  explodeAssemblies(ids: readonly number[]): {
    assemblies: number;
    parts: number;
    removed: number;
    skipped: number;
  };
  explodeAssembly(id: number): boolean;
  promoteChild(id: number): boolean;
  /** The parts an assembly aggregates, edits applied; empty for a plain element. */
  assemblyParts(id: number): number[];
  promoteDocument(id: number, relationshipId: number, fields: Record<string, unknown>): boolean;
  promoteApproval(id: number, relationshipId: number, fields: Record<string, unknown>): boolean;
  removeExistingDocument(id: number, relationshipId: number): boolean;
  removeExistingApproval(id: number, relationshipId: number): boolean;
  removeDocumentLink(id: number, key: string): boolean;
  removeApproval(id: number, key: string): boolean;
  updateDocumentLink(id: number, key: string, fields: Record<string, unknown>): boolean;
  updateApproval(id: number, key: string, fields: Record<string, unknown>): boolean;
  associationRelated(relationshipId: number): number[] | null;
  writePlacementShift(modelId: string, shift: PlacementShift): boolean;
  assignableMaterials(modelId: string): { id: number; label: string }[];
  assignedMaterialDef(id: number): number | null;
  assignMaterial(id: number, material: number): boolean;
  undo(): boolean;
  redo(): boolean;
  /** Runs several writes as one undo step. */
  group<T>(fn: () => T): T;
  /**
   * As `group`, over writes spread across page tasks: the step stays open until `fn` settles,
   * so writes others make meanwhile join it, and nothing is published before it closes.
   */
  groupAsync<T>(fn: () => Promise<T>): Promise<T>;
  clearModel(modelId: string): void;
  clearAll(): void;
  exportAll(): Record<string, string>;
  importInto(modelId: string, text: string): number;
  takeUndoSnapshot(): EditSnapshot;
  restoreSnapshot(snapshot: unknown): void;
  syncNative(): void;
  /** The model's placement in force, or null for none. */
  modelTransform(modelId: string): ModelPlacement | null;
  /** Stores the model's placement (null removes it); rejects with the text the user reads. */
  setModelTransform(modelId: string, placement: ModelPlacement | null): Promise<void>;
  /** False while no viewer takes placements from this page: the fields show them, disabled. */
  placementsAvailable(): boolean;
}

/** What editing in the native layout sends. */
export const NATIVE_EDIT_COMMANDS = [
  'native_edit_apply',
  'native_edit_session',
  'native_edit_undo',
  'native_edit_redo',
  'native_edit_snapshot',
] as const;

const SPATIAL_TYPES = new Set([
  'IFCSITE',
  'IFCBUILDING',
  'IFCBUILDINGSTOREY',
  'IFCSPACE',
  'IFCFACILITY',
  'IFCFACILITYPART',
  'IFCBRIDGE',
  'IFCBRIDGEPART',
  'IFCROAD',
  'IFCROADPART',
  'IFCRAILWAY',
  'IFCRAILWAYPART',
  'IFCMARINEFACILITY',
  'IFCMARINEPART',
  'IFCSPATIALZONE',
]);

const MATERIAL_TYPES = [
  'IFCMATERIAL',
  'IFCMATERIALLAYERSET',
  'IFCMATERIALCONSTITUENTSET',
  'IFCMATERIALPROFILESET',
  'IFCMATERIALLIST',
] as const;

/** Undo points kept; fewer when the overlays grow large. */
export const UNDO_LIMIT = 10;
export const LARGE_UNDO_LIMIT = 3;
export const LARGE_OVERLAY_CHARS = 20 * 1024 * 1024;

interface Entry {
  model: PageModel;
  data: ModelData;
  store: ModelStore | null;
  view: MutationView;
  editor: StoreEditor;
}

export interface EditStoreOptions {
  /** The page's models; the page's model list by default. */
  models?: () => readonly PageModel[];
  /** The desktop's edit document in the native layout; null in the browser build. */
  native?: EditStateReplica | null;
  /** Where a refused edit is told; the page's notice by default. */
  notify?: (text: string) => void;
}

const SIDE_KEYS = [
  'reparented',
  'created',
  'matAssigned',
  'matRel',
  'georefEdits',
  'siteRefEdits',
  'docLinks',
  'approvals',
  'demeshed',
  'demeshInfo',
] as const;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function pairs<K, V>(v: unknown, keyOk: (k: unknown) => k is K): [K, V][] {
  if (!Array.isArray(v)) return [];
  return v.filter((e): e is [K, V] => Array.isArray(e) && e.length >= 2 && keyOk(e[0]));
}

const isInt = (k: unknown): k is number => typeof k === 'number' && Number.isInteger(k);

/** Both triangle counts when both are whole and not negative; otherwise neither. */
function triangleCounts(i: Partial<DemeshInfo>): { trisBefore?: number; trisAfter?: number } {
  const ok = (n: unknown): n is number => isInt(n) && n >= 0;
  return ok(i.trisBefore) && ok(i.trisAfter)
    ? { trisBefore: i.trisBefore, trisAfter: i.trisAfter }
    : {};
}
const isText = (k: unknown): k is string => typeof k === 'string';

// Plain JSON values only travel; a deep copy keeps the stacks from sharing anything with the
// live tables.
function deepCopy<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

function siScale(type: number, s: UnitScales): number {
  switch (type) {
    case QuantityType.Length:
      return s.length;
    case QuantityType.Area:
      return s.area;
    case QuantityType.Volume:
      return s.volume;
    case QuantityType.Weight:
      return s.mass;
    case QuantityType.Time:
      return s.time;
    default:
      return 1;
  }
}

const PROPERTY_KINDS = new Set([
  'CREATE_PROPERTY',
  'UPDATE_PROPERTY',
  'DELETE_PROPERTY',
  'CREATE_PROPERTY_SET',
  'DELETE_PROPERTY_SET',
]);
const QUANTITY_KINDS = new Set([
  'CREATE_QUANTITY',
  'UPDATE_QUANTITY',
  'DELETE_QUANTITY',
  'DELETE_QUANTITY_SET',
]);

/** The page's edit store over its models' overlays. */
export class PageEditStore implements EditStore {
  /** In the native layout, once the desktop's edit commands are built. */
  get editingAvailable(): boolean {
    return !this.native || commandsBuilt(...NATIVE_EDIT_COMMANDS);
  }
  private readonly versionSignal = signal(0);
  readonly version: ReadonlySignal<number> = this.versionSignal;
  private readonly editModeSignal = signal(false);
  readonly editMode: ReadonlySignal<boolean> = this.editModeSignal;
  private readonly undoSignal = signal(0);
  private readonly redoSignal = signal(0);
  readonly undoDepth: ReadonlySignal<number>;
  readonly redoDepth: ReadonlySignal<number>;
  readonly deletedIds: ReadonlySignal<ReadonlySet<number>>;

  private readonly entries = new Map<string, Entry>();
  private reparented = new Map<number, number>();
  private createdAssemblies = new Map<number, { modelId: string; name: string; guid: string }>();
  private materialAssigned = new Map<number, number>();
  private materialRel = new Map<number, number>();
  private docLinks = new Map<number, Record<string, unknown>[]>();
  private approvals = new Map<number, Record<string, unknown>[]>();
  private georefEdits = new Map<string, unknown>();
  private siteRefEdits = new Map<string, unknown>();
  private demeshed = new Map<number, DemeshInfo>();

  private undoStack: EditSnapshot[] = [];
  private redoStack: EditSnapshot[] = [];
  private session: EditSnapshot | null = null;
  private grouping = 0;
  private publishQueued = false;
  /** Publications sent and not answered yet: documents meanwhile are older than this page. */
  private inFlight = 0;
  /** The overlay texts last published or restored, by model: an echo of them is no news. */
  private synced = new Map<string, string>();
  private readonly stopSync: () => void;
  /** Session commands sent and not answered yet: edit mode follows the document after them. */
  private sessionsInFlight = 0;
  private readonly models: () => readonly PageModel[];
  private readonly native: EditStateReplica | null;
  get replica(): EditStateReplica | null {
    return this.native;
  }
  private readonly notify: (text: string) => void;

  constructor(options: EditStoreOptions = {}) {
    this.models = options.models ?? (() => pageModels.peek());
    this.native = options.native ?? null;
    this.notify = options.notify ?? ((text) => postNotice(text, 'error'));
    const native = this.native;
    this.undoDepth = native ? computed(() => native.document.value.undoDepth) : this.undoSignal;
    this.redoDepth = native ? computed(() => native.document.value.redoDepth) : this.redoSignal;
    this.deletedIds = computed(() => {
      void this.versionSignal.value;
      const out = new Set<number>(native ? native.deletedIds.value : []);
      for (const e of this.entries.values())
        for (const id of e.view.getTombstones()) out.add(e.model.offset + id);
      return out;
    });
    this.stopSync = effect(() => {
      void pageModels.value;
      if (native) void native.document.value;
      this.dropRemovedModels();
      this.syncNative();
    });
  }

  // A model that left the page takes its edits and the page's history with it.
  private dropRemovedModels(): void {
    const ids = new Set(this.models().map((m) => m.id));
    const gone = [...this.entries.keys()].filter((id) => !ids.has(id));
    if (gone.length === 0) return;
    for (const id of gone) {
      this.entries.get(id)?.view.clear();
      this.entries.delete(id);
      this.georefEdits.delete(id);
      this.siteRefEdits.delete(id);
    }
    if (!this.native) {
      this.undoStack = [];
      this.redoStack = [];
      this.depths();
    }
    this.bump();
  }

  dispose(): void {
    this.stopSync();
  }

  // ----- models ------------------------------------------------------------------------------

  // A model's ids run past its file's into the band its created entities take.
  private resolve(gid: number): { model: PageModel; localId: number } | null {
    const exact = resolveGlobalId(gid, this.models());
    if (exact) return exact;
    let best: PageModel | null = null;
    for (const m of this.models())
      if (m.offset <= gid && gid <= m.offset + m.maxExpressId + EDIT_RESERVE)
        if (!best || m.offset > best.offset) best = m;
    return best ? { model: best, localId: gid - best.offset } : null;
  }

  private entryFor(gid: number): { entry: Entry; local: number } | null {
    const hit = this.resolve(gid);
    if (!hit) return null;
    const entry = this.entryOf(hit.model);
    return entry ? { entry, local: hit.localId } : null;
  }

  // Made on first use; made again when the model's data object changed (a reload).
  private entryOf(model: PageModel): Entry | null {
    const known = this.entries.get(model.id);
    if (known && known.data === model.store) {
      known.model = model;
      return known;
    }
    const store = modelStoreOf(model.store);
    const view = known?.view ?? new MutationView(model.id);
    view.setBase(baseOf(store));
    view.setExpressIdWatermark(model.maxExpressId);
    const editor = new StoreEditor(store, view, { maxExpressId: model.maxExpressId });
    const entry: Entry = { model, data: model.store, store, view, editor };
    this.entries.set(model.id, entry);
    return entry;
  }

  private entryById(modelId: string): Entry | null {
    const model = this.models().find((m) => m.id === modelId);
    return model ? this.entryOf(model) : null;
  }

  /** The overlay of a model (made on first use), for exporters and tests. */
  viewOf(modelId: string): MutationView | null {
    return this.entryById(modelId)?.view ?? null;
  }

  editorOf(modelId: string): StoreEditor | null {
    return this.entryById(modelId)?.editor ?? null;
  }

  // Reads never make entries: a model nobody edited has none.
  private readEntry(gid: number): { entry: Entry; local: number } | null {
    // Filters ask for every element: a page without edits answers at once.
    if (this.entries.size === 0) return null;
    const hit = this.resolve(gid);
    if (!hit) return null;
    const entry = this.entries.get(hit.model.id);
    return entry ? { entry, local: hit.localId } : null;
  }

  // ----- reads -------------------------------------------------------------------------------

  private touches(e: Entry, local: number, kinds: Set<string>): boolean {
    return e.view.getMutationsForEntity(local).some((r) => kinds.has(r.type));
  }

  propertiesFor(id: number): PropertySet[] | null {
    void this.versionSignal.value;
    const hit = this.readEntry(id);
    if (!hit || !this.touches(hit.entry, hit.local, PROPERTY_KINDS)) return null;
    return hit.entry.view.getForEntity(hit.local);
  }

  quantitiesFor(id: number): QuantitySet[] | null {
    void this.versionSignal.value;
    const hit = this.readEntry(id);
    if (!hit || !this.touches(hit.entry, hit.local, QUANTITY_KINDS)) return null;
    const scales = hit.entry.store ? modelUnitScales(hit.entry.store) : null;
    return hit.entry.view.getQuantitiesForEntity(hit.local).map((set) => ({
      ...set,
      quantities: set.quantities.map((q) => ({
        ...q,
        value: scales ? q.value * siScale(q.type, scales) : q.value,
      })),
    }));
  }

  propertyType(id: number, set: string, name: string): number | null {
    const hit = this.readEntry(id);
    return hit?.entry.view.getPropertyMutation(hit.local, set, name)?.valueType ?? null;
  }

  attributeOverride(id: number, attribute: string): string | null {
    void this.versionSignal.value;
    const hit = this.readEntry(id);
    const v = hit?.entry.view.getAttributeMutation(hit.local, attribute)?.value;
    return v === undefined || v === null ? null : String(v);
  }

  attributeOverrides(id: number): Map<string, string> {
    const hit = this.readEntry(id);
    const out = new Map<string, string>();
    for (const m of hit?.entry.view.getAttributeMutationsForEntity(hit.local) ?? [])
      if (m.value !== null && m.value !== undefined) out.set(m.attribute, String(m.value));
    return out;
  }

  entityTypeOverride(id: number): string | null {
    void this.versionSignal.value;
    const hit = this.readEntry(id);
    return hit?.entry.view.getEntityTypeMutation(hit.local)?.newType ?? null;
  }

  isDeleted(id: number): boolean {
    if (this.native?.isDeleted(id)) return true;
    void this.versionSignal.value;
    const hit = this.readEntry(id);
    return hit ? hit.entry.view.isDeleted(hit.local) : false;
  }

  nameOf(id: number): string | null {
    return this.attributeOverride(id, 'Name') ?? this.createdAssemblies.get(id)?.name ?? null;
  }

  typeOf(id: number): string | null {
    return (
      this.entityTypeOverride(id) ?? (this.createdAssemblies.has(id) ? 'IfcElementAssembly' : null)
    );
  }

  movedAway(id: number): boolean {
    return this.reparented.has(id);
  }

  extraChildren(id: number): number[] {
    return [...this.reparented].filter(([, parent]) => parent === id).map(([child]) => child);
  }

  createdNode(id: number): { name: string; kind: string } | null {
    const c = this.createdAssemblies.get(id);
    return c ? { name: c.name, kind: 'assembly' } : null;
  }

  hasChanges(modelId?: string): boolean {
    void this.versionSignal.value;
    const entries =
      modelId === undefined
        ? [...this.entries.values()]
        : [...this.entries.values()].filter((e) => e.model.id === modelId);
    if (entries.some((e) => e.view.hasChanges())) return true;
    if (modelId !== undefined) return false;
    return (
      this.reparented.size > 0 ||
      this.docLinks.size > 0 ||
      this.approvals.size > 0 ||
      this.georefEdits.size > 0 ||
      this.siteRefEdits.size > 0 ||
      this.demeshed.size > 0 ||
      this.materialAssigned.size > 0
    );
  }

  modifiedGlobalIds(): number[] {
    void this.versionSignal.value;
    const out: number[] = [];
    for (const e of this.entries.values())
      for (const id of e.view.collectModifiedEntityIds()) out.push(e.model.offset + id);
    return out;
  }

  modifiedCount(): number {
    return this.modifiedGlobalIds().length;
  }

  aggregateParent(id: number): number | null {
    return this.reparented.get(id) ?? null;
  }

  reparentParent(id: number): number | null {
    return this.reparented.get(id) ?? null;
  }

  effectiveDescendants(id: number, children: (id: number) => number[]): number[] {
    const out: number[] = [];
    const seen = new Set<number>([id]);
    const kids = (n: number): number[] => [
      ...children(n).filter((c) => !this.reparented.has(c) || this.reparented.get(c) === n),
      ...this.extraChildren(n),
    ];
    const stack = [...kids(id)];
    while (stack.length > 0) {
      const next = stack.pop()!;
      if (seen.has(next)) continue;
      seen.add(next);
      if (!this.isDeleted(next)) out.push(next);
      stack.push(...kids(next));
    }
    return out;
  }

  materialNamesOverride(id: number): string[] | null {
    void this.versionSignal.value;
    const material = this.materialAssigned.get(id);
    const hit = material === undefined ? null : this.readEntry(id);
    if (!hit || material === undefined) return null;
    const label = this.assignableMaterials(hit.entry.model.id).find(
      (m) => m.id === material,
    )?.label;
    return [label ?? `#${material}`];
  }

  materialReassigned(id: number): boolean {
    return this.materialAssigned.has(id);
  }

  addedDocuments(id: number): unknown[] {
    void this.versionSignal.value;
    return this.docLinks.get(id) ?? [];
  }

  addedApprovals(id: number): unknown[] {
    void this.versionSignal.value;
    return this.approvals.get(id) ?? [];
  }

  hasOverlayAssociations(): boolean {
    void this.versionSignal.value;
    return this.docLinks.size > 0 || this.approvals.size > 0 || this.materialAssigned.size > 0;
  }

  // ----- writes ------------------------------------------------------------------------------

  // One write: an undo point first, then the change; a refusal is told and changes nothing.
  private write(change: () => boolean): boolean {
    const before = this.grouping === 0 && !this.native ? this.takeUndoSnapshot() : null;
    let done: boolean;
    try {
      done = change();
    } catch (err) {
      this.notify(errorText(err));
      return false;
    }
    if (!done) return false;
    if (before) this.pushUndo(before);
    this.changed();
    return true;
  }

  // Written without reading, so an effect that bumps the version never follows it.
  private bump(): void {
    this.versionSignal.value = this.versionSignal.peek() + 1;
  }

  private changed(): void {
    this.bump();
    if (this.native && this.grouping === 0) this.queuePublish();
  }

  private onEntity(id: number, fn: (e: Entry, local: number) => boolean): boolean {
    return this.write(() => {
      const hit = this.entryFor(id);
      return hit ? fn(hit.entry, hit.local) : false;
    });
  }

  setProperty(id: number, set: string, name: string, value: unknown, type: number): boolean {
    return this.onEntity(id, (e, local) => {
      e.view.setProperty(local, set, name, value, type ?? PropertyValueType.String);
      return true;
    });
  }

  deleteProperty(id: number, set: string, name: string): boolean {
    return this.onEntity(id, (e, local) => e.view.deleteProperty(local, set, name) !== null);
  }

  createPropertySet(
    id: number,
    name: string,
    properties: readonly { name: string; value: unknown; type?: number }[],
  ): boolean {
    return this.onEntity(id, (e, local) => {
      e.view.createPropertySet(local, name, properties);
      return true;
    });
  }

  deletePropertySet(id: number, name: string): boolean {
    return this.onEntity(id, (e, local) => e.view.deletePropertySet(local, name) !== null);
  }

  setAttribute(id: number, attribute: string, value: string): boolean {
    return this.onEntity(id, (e, local) => {
      e.view.setAttribute(local, attribute, value);
      return true;
    });
  }

  /** `value` is in the model's own unit, as the panel converts it back from SI. */
  setQuantity(id: number, set: string, name: string, value: number, type: number): boolean {
    return this.onEntity(id, (e, local) => {
      e.view.setQuantity(local, set, name, value, type);
      return true;
    });
  }

  setEntityType(id: number, ifcClass: string, predefinedType: string | null = null): boolean {
    return this.onEntity(id, (e, local) =>
      e.editor.setEntityType(local, ifcClass, { predefinedType }),
    );
  }

  clearEntityType(id: number): boolean {
    return this.onEntity(id, (e, local) => e.view.clearEntityType(local));
  }

  deleteEntity(ids: number | readonly number[]): boolean {
    const list = typeof ids === 'number' ? [ids] : [...ids];
    return this.write(() => {
      let any = false;
      for (const id of list) {
        const hit = this.entryFor(id);
        if (hit && hit.entry.view.deleteEntity(hit.local) !== null) any = true;
      }
      return any;
    });
  }

  restoreEntity(id: number): boolean {
    return this.onEntity(id, (e, local) => {
      const fresh = this.forgottenEntity(e, local);
      if (fresh) {
        e.view.restoreNewEntity(fresh);
        return true;
      }
      if (!e.view.isDeleted(local)) return false;
      // A file entity comes back by replaying its history without the deletion.
      const text = e.view.exportMutations();
      const records = JSON.parse(text).mutations as { type: string; entityId: number }[];
      const kept = records.filter((r) => !(r.type === 'DELETE_ENTITY' && r.entityId === local));
      const news = e.view.getNewEntities();
      e.view.clear();
      for (const n of news) e.view.restoreNewEntity(n);
      e.view.importMutations(JSON.stringify({ ...JSON.parse(text), mutations: kept }));
      return true;
    });
  }

  private forgottenEntity(e: Entry, local: number): NewEntity | null {
    for (const snap of [...this.undoStack].reverse()) {
      const list = snap.newEntities[e.model.id] ?? [];
      const hit = list.find((n) => n.expressId === local);
      if (hit) return { ...hit, creationId: `restored_${local}` };
    }
    return null;
  }

  applyDemeshGeometry(
    ids: readonly number[],
    level: number,
    info: Partial<DemeshInfo> | ReadonlyMap<number, Partial<DemeshInfo>> = {},
  ): boolean {
    if (!Number.isInteger(level) || level < 1 || level > 5) {
      this.notify('Simplification levels run from 1 to 5');
      return false;
    }
    return this.write(() => {
      for (const id of ids) {
        const own = info instanceof Map ? (info.get(id) ?? {}) : (info as Partial<DemeshInfo>);
        this.demeshed.set(id, {
          level,
          created: [...(own.created ?? [])],
          voids: [...(own.voids ?? [])],
          ...triangleCounts(own),
        });
      }
      return ids.length > 0;
    });
  }

  revertDemesh(ids: readonly number[]): boolean {
    return this.write(() => ids.map((id) => this.demeshed.delete(id)).some(Boolean));
  }

  setGeorefEdit(modelId: string, edit: unknown): boolean {
    return this.write(() => {
      if (edit === null || edit === undefined) return this.georefEdits.delete(modelId);
      this.georefEdits.set(modelId, deepCopy(edit));
      return true;
    });
  }

  setSiteRefEdit(modelId: string, edit: unknown): boolean {
    return this.write(() => {
      if (edit === null || edit === undefined) return this.siteRefEdits.delete(modelId);
      this.siteRefEdits.set(modelId, deepCopy(edit));
      return true;
    });
  }

  georefEditFor(modelId: string): unknown {
    const edit = this.georefEdits.get(modelId);
    return edit === undefined ? null : deepCopy(edit);
  }

  siteRefEditFor(modelId: string): unknown {
    const edit = this.siteRefEdits.get(modelId);
    return edit === undefined ? null : deepCopy(edit);
  }

  addDocumentLink(id: number, link: Record<string, unknown>): boolean {
    const clean = documentLink(link);
    if (!clean) return false;
    return this.write(() => {
      this.docLinks.set(id, [...(this.docLinks.get(id) ?? []), clean]);
      return true;
    });
  }

  addApproval(id: number, approval: Record<string, unknown>): boolean {
    const clean = trimmedFields(approval);
    if (Object.keys(clean).length === 0) return false;
    return this.write(() => {
      const list = this.approvals.get(id) ?? [];
      this.approvals.set(id, [
        ...list,
        { key: `approval_${list.length + 1}_${Date.now()}`, ...clean },
      ]);
      return true;
    });
  }

  removeAssociation(id: number, kind: 'document' | 'approval', key: string): boolean {
    const table = kind === 'document' ? this.docLinks : this.approvals;
    return this.write(() => {
      const list = table.get(id);
      if (!list) return false;
      const kept = list.filter((x) => x.key !== key);
      if (kept.length === list.length) return false;
      if (kept.length === 0) table.delete(id);
      else table.set(id, kept);
      return true;
    });
  }

  /** A file document of the element becomes an added link with the same fields (a draft the
   * user edits), and the element leaves the file association: one edit. */
  promoteDocument(id: number, relationshipId: number, fields: Record<string, unknown>): boolean {
    const clean = documentLink(fields);
    if (!clean) return false;
    return this.onEntity(id, (e, local) => {
      if (!this.leaveAssociation(e, local, relationshipId - e.model.offset, DOC_REL)) return false;
      this.docLinks.set(id, [...(this.docLinks.get(id) ?? []), clean]);
      return true;
    });
  }

  promoteApproval(id: number, relationshipId: number, fields: Record<string, unknown>): boolean {
    const clean = trimmedFields(fields);
    if (Object.keys(clean).length === 0) return false;
    return this.onEntity(id, (e, local) => {
      if (!this.leaveAssociation(e, local, relationshipId - e.model.offset, APPROVAL_REL))
        return false;
      const list = this.approvals.get(id) ?? [];
      this.approvals.set(id, [
        ...list,
        { key: `approval_${list.length + 1}_${Date.now()}`, ...clean },
      ]);
      return true;
    });
  }

  /** The element leaves a document association of the file. */
  removeExistingDocument(id: number, relationshipId: number): boolean {
    return this.onEntity(id, (e, local) =>
      this.leaveAssociation(e, local, relationshipId - e.model.offset, DOC_REL),
    );
  }

  removeExistingApproval(id: number, relationshipId: number): boolean {
    return this.onEntity(id, (e, local) =>
      this.leaveAssociation(e, local, relationshipId - e.model.offset, APPROVAL_REL),
    );
  }

  removeDocumentLink(id: number, key: string): boolean {
    return this.removeAssociation(id, 'document', key);
  }

  removeApproval(id: number, key: string): boolean {
    return this.removeAssociation(id, 'approval', key);
  }

  /** New field values for an added link; emptied fields are dropped. */
  updateDocumentLink(id: number, key: string, fields: Record<string, unknown>): boolean {
    return this.updateAssociation(this.docLinks, id, key, fields);
  }

  updateApproval(id: number, key: string, fields: Record<string, unknown>): boolean {
    return this.updateAssociation(this.approvals, id, key, fields);
  }

  private updateAssociation(
    table: Map<number, Record<string, unknown>[]>,
    id: number,
    key: string,
    fields: Record<string, unknown>,
  ): boolean {
    return this.write(() => {
      const list = table.get(id);
      const at = list?.findIndex((x) => x.key === key) ?? -1;
      if (!list || at < 0) return false;
      const next = { ...list[at], ...fields };
      const clean = { key, ...trimmedFields(next) };
      table.set(
        id,
        list.map((x, i) => (i === at ? clean : x)),
      );
      return true;
    });
  }

  /** The related objects of a file association as edits left them (local ids), or null when no
   * edit touched them. */
  associationRelated(relationshipId: number): number[] | null {
    const hit = this.entryFor(relationshipId);
    if (!hit) return null;
    if (!hit.entry.view.getPositionalMutationsForEntity(hit.local).has(4)) return null;
    return this.recordsOf(hit.entry).related(hit.local, 'material');
  }

  // Takes the element out of a file association's related objects (an emptied one is deleted).
  // Every IfcRelAssociates* keeps its related objects where the material one does.
  private leaveAssociation(e: Entry, local: number, rel: number, type: string): boolean {
    const rec = this.recordsOf(e);
    if (e.view.isDeleted(rel) || rec.typeOf(rel) !== type) return false;
    const related = rec.related(rel, 'material');
    if (!related.includes(local)) return false;
    rec.setRelated(
      rel,
      'material',
      related.filter((x) => x !== local),
    );
    return true;
  }

  // ----- structure and materials -------------------------------------------------------------

  private recordsOf(e: Entry): ModelRecords {
    return new ModelRecords(e.store, e.view, e.editor);
  }

  /**
   * Puts the elements under a new IfcElementAssembly in the first one's container; all must be
   * of one model, two at least. The assembly's global id, or null when refused.
   */
  combineIntoAssembly(ids: readonly number[], name = 'Assembly'): number | null {
    if (ids.length < 2) return null;
    const hits = ids.map((id) => this.entryFor(id));
    if (hits.some((h) => h === null)) return null;
    if (new Set(hits.map((h) => h!.entry.model.id)).size !== 1) return null;
    const entry = hits[0]!.entry;
    const locals = hits.map((h) => h!.local);
    let made: number | null = null;
    this.write(() => {
      const rec = this.recordsOf(entry);
      const first = locals[0]!;
      const container = rec.containerOf(first) ?? rec.topSpatial();
      const owner = rec.ownerOf(first);
      const guid = newGlobalId();
      const asm = entry.editor.addEntity('IfcElementAssembly', [
        guid,
        owner,
        name,
        null,
        null,
        null,
        null,
        null,
        '.NOTDEFINED.',
        '.NOTDEFINED.',
      ]).expressId;
      // The assembly joins the container before the elements leave, so the container's
      // relationship is rewritten rather than emptied and made again.
      if (container !== null) rec.attach(container, [asm], 'contains', owner);
      for (const l of locals) {
        rec.detach(l, 'aggregates');
        rec.detach(l, 'contains');
      }
      rec.attach(asm, locals, 'aggregates', owner);
      const off = entry.model.offset;
      for (const l of locals) this.reparented.set(off + l, off + asm);
      if (container !== null) this.reparented.set(off + asm, off + container);
      this.createdAssemblies.set(off + asm, { modelId: entry.model.id, name, guid });
      made = off + asm;
      return true;
    });
    return made;
  }

  // Where an assembly's parts go: its own parent (a move, else its aggregating parent, else its
  // container), past assemblies that are being exploded too.
  private explodeTarget(e: Entry, gid: number, exploding: ReadonlySet<number>): number | null {
    const rec = this.recordsOf(e);
    const off = e.model.offset;
    const parentOf = (g: number): number | null => {
      const moved = this.reparented.get(g);
      if (moved !== undefined) return moved;
      const local = g - off;
      const up = rec.aggregateParentOf(local) ?? rec.containerOf(local);
      return up === null ? null : off + up;
    };
    let target = parentOf(gid);
    for (let depth = 0; target !== null && exploding.has(target) && depth < 64; depth++)
      target = parentOf(target);
    return target;
  }

  // Moves parts under `target` in the records and the side table.
  private moveParts(e: Entry, parts: readonly number[], target: number | null): void {
    const rec = this.recordsOf(e);
    const off = e.model.offset;
    for (const p of parts) rec.detach(p, 'aggregates');
    if (target !== null) {
      const local = target - off;
      const kind = SPATIAL_TYPES.has(rec.typeOf(local)) ? 'contains' : 'aggregates';
      rec.attach(local, parts, kind, parts[0] === undefined ? null : rec.ownerOf(parts[0]));
      for (const p of parts) this.reparented.set(off + p, target);
    } else for (const p of parts) this.reparented.delete(off + p);
  }

  explodeAssemblies(ids: readonly number[]): {
    assemblies: number;
    parts: number;
    removed: number;
    skipped: number;
  } {
    const out = { assemblies: 0, parts: 0, removed: 0, skipped: 0 };
    const exploding = new Set(ids);
    this.write(() => {
      for (const gid of ids) {
        const hit = this.entryFor(gid);
        if (!hit || !hit.entry.store || this.isDeleted(gid)) {
          out.skipped++;
          continue;
        }
        const { entry, local } = hit;
        const rec = this.recordsOf(entry);
        const parts = rec.partsOf(local);
        const target = this.explodeTarget(entry, gid, exploding);
        this.moveParts(entry, parts, target);
        out.assemblies++;
        out.parts += parts.length;
        if (!rec.hasGeometry(local)) {
          rec.detach(local, 'aggregates');
          rec.detach(local, 'contains');
          entry.view.deleteEntity(local);
          this.reparented.delete(gid);
          this.createdAssemblies.delete(gid);
          out.removed++;
        }
      }
      return out.assemblies > 0;
    });
    return out;
  }

  explodeAssembly(id: number): boolean {
    return this.explodeAssemblies([id]).assemblies > 0;
  }

  /** Moves one part of an assembly to the assembly's own parent. */
  promoteChild(id: number): boolean {
    return this.onEntity(id, (e, local) => {
      const rec = this.recordsOf(e);
      const assembly =
        this.reparented.get(id) ?? this.localToGlobal(e, rec.aggregateParentOf(local));
      if (assembly === null) return false;
      // Without the model's records only the moved edge goes.
      if (!e.store) return this.reparented.delete(id);
      this.moveParts(e, [local], this.explodeTarget(e, assembly, new Set()));
      return true;
    });
  }

  /** The parts an assembly aggregates, as global ids (edits applied); empty for a plain element. */
  assemblyParts(id: number): number[] {
    const hit = this.entryFor(id);
    if (!hit?.entry.store) return [];
    const off = hit.entry.model.offset;
    return this.recordsOf(hit.entry)
      .partsOf(hit.local)
      .map((l) => off + l);
  }

  /**
   * Bakes an assembly: its body becomes `points` (model coordinates, Z up) and `triangles`, its
   * class `ifcClass`, its placement a new one at the origin, and its parts and their aggregation
   * are deleted. One transaction: a failure leaves the overlay as it was. A bake cannot be
   * undone, so the undo history is cleared. False when refused or failed.
   */
  bakeAssembly(
    id: number,
    ifcClass: string,
    points: readonly [number, number, number][],
    triangles: ArrayLike<number>,
  ): boolean {
    const hit = this.entryFor(id);
    const store = hit?.entry.store;
    if (!hit || !store || points.length === 0 || triangles.length < 3) return false;
    const { entry, local } = hit;
    const rec = this.recordsOf(entry);
    const rel = rec.relatingFrom(local, 'aggregates');
    const parts = rec.partsOf(local);
    const context = store.getEntitiesByType('IFCGEOMETRICREPRESENTATIONCONTEXT')[0];
    if (rel === null || parts.length === 0 || context === undefined) return false;
    try {
      entry.editor.runAtomic((editor) => {
        const body = writeBakedBody(editor, store.schemaVersion ?? '', context, points, triangles);
        if (!editor.setEntityType(local, ifcClass))
          throw new Error(`#${local} cannot change class`);
        editor.setPositionalAttribute(local, 5, ref(body.placement));
        editor.setPositionalAttribute(local, 6, ref(body.shape));
        entry.view.deleteEntity(rel);
        for (const part of parts) entry.view.deleteEntity(part);
      });
    } catch (err) {
      console.warn('[bake] failed to build overlay entities:', err);
      return false;
    }
    const off = entry.model.offset;
    for (const part of parts) this.reparented.delete(off + part);
    if (!this.native) {
      this.undoStack = [];
      this.redoStack = [];
      this.depths();
    }
    this.changed();
    return true;
  }

  /** Writes a model's move into its placement records (for exports that carry it). */
  writePlacementShift(modelId: string, shift: PlacementShift): boolean {
    return this.write(() => {
      const e = this.entryById(modelId);
      if (!e?.store) return false;
      return shiftPlacements(this.recordsOf(e), e.store, e.editor, e.view, shift);
    });
  }

  private localToGlobal(e: Entry, local: number | null): number | null {
    return local === null ? null : e.model.offset + local;
  }

  /** The model's material definitions an element can take, labelled and sorted by label. */
  assignableMaterials(modelId: string): { id: number; label: string }[] {
    const e = this.entryById(modelId);
    const store = e?.store;
    if (!store) return [];
    const out: { id: number; label: string }[] = [];
    for (const type of MATERIAL_TYPES)
      for (const id of store.getEntitiesByType(type)) {
        const rec = store.getEntity(id);
        const named = rec?.attributes[type === 'IFCMATERIALLAYERSET' ? 1 : 0];
        const label = typeof named === 'string' && named !== '' ? named : `${type} #${id}`;
        out.push({ id, label });
      }
    return out.sort((a, b) => a.label.localeCompare(b.label) || a.id - b.id);
  }

  assignedMaterialDef(id: number): number | null {
    return this.materialAssigned.get(id) ?? null;
  }

  /** Gives the element the material definition `material` (a local id of its model). */
  assignMaterial(id: number, material: number): boolean {
    return this.onEntity(id, (e, local) => {
      const rec = this.recordsOf(e);
      const off = e.model.offset;
      const known = this.materialRel.get(id);
      if (known !== undefined && !e.view.isDeleted(known - off)) {
        e.view.setPositionalAttribute(known - off, 5, ref(material));
      } else {
        rec.detach(local, 'material');
        const relId = e.editor.addEntity('IfcRelAssociatesMaterial', [
          newGlobalId(),
          rec.ownerOf(local),
          null,
          null,
          [ref(local)],
          ref(material),
        ]).expressId;
        this.materialRel.set(id, off + relId);
      }
      this.materialAssigned.set(id, material);
      return true;
    });
  }

  // ----- history -----------------------------------------------------------------------------

  private pushUndo(snapshot: EditSnapshot): void {
    this.undoStack.push(snapshot);
    this.redoStack = [];
    this.trim(this.undoStack, snapshot);
    this.depths();
  }

  private trim(stack: EditSnapshot[], pushed: EditSnapshot): void {
    const chars = Object.values(pushed.overlays).reduce((n, t) => n + t.length, 0);
    const limit = chars > LARGE_OVERLAY_CHARS ? LARGE_UNDO_LIMIT : UNDO_LIMIT;
    if (stack.length > limit) stack.splice(0, stack.length - limit);
  }

  private depths(): void {
    this.undoSignal.value = this.undoStack.length;
    this.redoSignal.value = this.redoStack.length;
  }

  undo(): boolean {
    if (this.native) {
      const had = this.native.document.peek().undoDepth > 0;
      this.flushPublish();
      this.native.queue('native_edit_undo');
      return had;
    }
    const prev = this.undoStack.pop();
    if (!prev) return false;
    const current = this.takeUndoSnapshot();
    this.redoStack.push(current);
    this.trim(this.redoStack, current);
    this.restoreSnapshot(prev);
    this.depths();
    return true;
  }

  redo(): boolean {
    if (this.native) {
      const had = this.native.document.peek().redoDepth > 0;
      this.flushPublish();
      this.native.queue('native_edit_redo');
      return had;
    }
    const next = this.redoStack.pop();
    if (!next) return false;
    const current = this.takeUndoSnapshot();
    this.undoStack.push(current);
    this.trim(this.undoStack, current);
    this.restoreSnapshot(next);
    this.depths();
    return true;
  }

  group<T>(fn: () => T): T {
    const before = this.openGroup();
    let result: T;
    try {
      result = fn();
    } catch (err) {
      this.failGroup(before);
      throw err;
    }
    this.closeGroup(before);
    return result;
  }

  /** The same over work that yields to the page between its writes: still one undo step. */
  async groupAsync<T>(fn: () => Promise<T>): Promise<T> {
    const before = this.openGroup();
    let result: T;
    try {
      result = await fn();
    } catch (err) {
      this.failGroup(before);
      throw err;
    }
    this.closeGroup(before);
    return result;
  }

  // The outermost group keeps the state before it, to undo in one step or to roll back.
  private openGroup() {
    const before = this.grouping === 0 ? this.takeUndoSnapshot() : null;
    this.grouping++;
    return before;
  }

  private failGroup(before: EditSnapshot | null): void {
    this.grouping--;
    if (before) this.restoreSnapshot(before);
  }

  private closeGroup(before: EditSnapshot | null): void {
    this.grouping--;
    if (before) {
      if (!this.native) this.pushUndo(before);
      this.changed();
    }
  }

  private nativeSession(action: 'begin' | 'commit' | 'cancel'): void {
    const native = this.native!;
    this.flushPublish();
    native.session(action);
    this.sessionsInFlight++;
    void native
      .flush()
      .catch(() => undefined)
      .finally(() => {
        this.sessionsInFlight--;
        this.followSessionOwner();
      });
  }

  // Edit mode is on while the desktop's session is this web view's own.
  private followSessionOwner(): void {
    const native = this.native;
    const label = ownLabel();
    if (!native || label === '' || this.sessionsInFlight > 0) return;
    const mine = native.document.peek().owner === label;
    if (this.editModeSignal.peek() !== mine) this.editModeSignal.value = mine;
  }

  beginEdit(): void {
    if (this.native) {
      this.nativeSession('begin');
    } else {
      this.session = this.takeUndoSnapshot();
    }
    this.editModeSignal.value = true;
  }

  commitEdit(): void {
    if (!this.editModeSignal.peek()) return;
    if (this.native) this.nativeSession('commit');
    this.session = null;
    this.editModeSignal.value = false;
  }

  cancelEdit(): void {
    if (!this.editModeSignal.peek()) return;
    if (this.native) {
      this.nativeSession('cancel');
    } else if (this.session) {
      this.restoreSnapshot(this.session);
      this.undoStack = [];
      this.redoStack = [];
      this.depths();
    }
    this.session = null;
    this.editModeSignal.value = false;
    this.bump();
  }

  clearModel(modelId: string): void {
    const e = this.entries.get(modelId);
    if (e) e.view.clear();
    this.entries.delete(modelId);
    this.georefEdits.delete(modelId);
    this.siteRefEdits.delete(modelId);
    const model = this.models().find((m) => m.id === modelId);
    if (model) {
      const inside = (id: number): boolean =>
        id > model.offset && id <= model.offset + model.maxExpressId + 1_000_000;
      for (const table of [
        this.reparented,
        this.createdAssemblies,
        this.materialAssigned,
        this.materialRel,
        this.docLinks,
        this.approvals,
        this.demeshed,
      ] as Map<number, unknown>[])
        for (const id of [...table.keys()]) if (inside(id)) table.delete(id);
    }
    this.undoStack = [];
    this.redoStack = [];
    this.depths();
    this.bump();
  }

  clearAll(): void {
    for (const e of this.entries.values()) e.view.clear();
    this.entries.clear();
    this.clearSideTables();
    this.undoStack = [];
    this.redoStack = [];
    this.session = null;
    this.editModeSignal.value = false;
    this.depths();
    this.bump();
  }

  private clearSideTables(): void {
    this.reparented = new Map();
    this.createdAssemblies = new Map();
    this.materialAssigned = new Map();
    this.materialRel = new Map();
    this.docLinks = new Map();
    this.approvals = new Map();
    this.georefEdits = new Map();
    this.siteRefEdits = new Map();
    this.demeshed = new Map();
  }

  exportAll(): Record<string, string> {
    const out: Record<string, string> = {};
    for (const [id, e] of this.entries) if (e.view.hasChanges()) out[id] = e.view.exportMutations();
    return out;
  }

  importInto(modelId: string, text: string): number {
    let applied = 0;
    this.write(() => {
      const e = this.entryById(modelId);
      if (!e) throw new Error(`Model ${modelId} is not loaded`);
      applied = e.view.importMutations(text);
      return true;
    });
    return applied;
  }

  takeUndoSnapshot(): EditSnapshot {
    const overlays: Record<string, string> = {};
    const newEntities: EditSnapshot['newEntities'] = {};
    const deleted: number[] = [];
    for (const [id, e] of this.entries) {
      if (!e.view.hasChanges()) continue;
      overlays[id] = e.view.exportMutations();
      const fresh = e.view.readNewEntities();
      if (fresh.length > 0)
        newEntities[id] = fresh.map((n) => ({
          expressId: n.expressId,
          type: n.type,
          attributes: deepCopy(n.attributes),
        }));
      for (const local of e.view.getTombstones()) deleted.push(e.model.offset + local);
    }
    const doc = this.native?.document.peek().snapshot;
    return {
      transforms: isObject(doc) && isObject(doc.transforms) ? deepCopy(doc.transforms) : {},
      overlays,
      newEntities,
      deleted: deleted.sort((a, b) => a - b),
      reparented: [...this.reparented],
      created: deepCopy([...this.createdAssemblies]),
      matAssigned: [...this.materialAssigned],
      matRel: [...this.materialRel],
      georefEdits: deepCopy([...this.georefEdits]),
      siteRefEdits: deepCopy([...this.siteRefEdits]),
      docLinks: deepCopy([...this.docLinks]),
      approvals: deepCopy([...this.approvals]),
      demeshed: [...this.demeshed].map(([id, d]) => [id, d.level] as [number, number]),
      demeshInfo: deepCopy([...this.demeshed]),
    };
  }

  restoreSnapshot(snapshot: unknown): void {
    const snap = isObject(snapshot) ? snapshot : {};
    const overlays = isObject(snap.overlays) ? snap.overlays : {};
    const created = isObject(snap.newEntities) ? snap.newEntities : {};
    const named = new Set([...Object.keys(overlays), ...Object.keys(created)]);
    for (const id of named) this.entryById(id);
    this.synced = new Map();
    for (const [id, e] of this.entries) {
      e.view.clear();
      const fresh = Array.isArray(created[id]) ? (created[id] as NewEntity[]) : [];
      let top = e.model.maxExpressId;
      for (const n of fresh) {
        if (!isInt(n?.expressId) || typeof n.type !== 'string') continue;
        e.view.restoreNewEntity({
          expressId: n.expressId,
          type: n.type,
          attributes: Array.isArray(n.attributes) ? [...n.attributes] : [],
          creationId: `restored_${n.expressId}`,
        });
        top = Math.max(top, n.expressId);
      }
      const text = overlays[id];
      if (typeof text === 'string') {
        try {
          e.view.importMutations(text);
        } catch (err) {
          this.notify(errorText(err));
        }
        this.synced.set(id, text);
      }
      e.view.setExpressIdWatermark(top);
    }
    this.clearSideTables();
    for (const [k, v] of pairs<number, number>(snap.reparented, isInt)) this.reparented.set(k, v);
    for (const [k, v] of pairs<number, { modelId: string; name: string; guid: string }>(
      snap.created,
      isInt,
    ))
      if (isObject(v)) this.createdAssemblies.set(k, deepCopy(v));
    for (const [k, v] of pairs<number, number>(snap.matAssigned, isInt))
      this.materialAssigned.set(k, v);
    for (const [k, v] of pairs<number, number>(snap.matRel, isInt)) this.materialRel.set(k, v);
    for (const [k, v] of pairs<string, unknown>(snap.georefEdits, isText))
      this.georefEdits.set(k, deepCopy(v));
    for (const [k, v] of pairs<string, unknown>(snap.siteRefEdits, isText))
      this.siteRefEdits.set(k, deepCopy(v));
    for (const [k, v] of pairs<number, Record<string, unknown>[]>(snap.docLinks, isInt))
      if (Array.isArray(v)) this.docLinks.set(k, deepCopy(v));
    for (const [k, v] of pairs<number, Record<string, unknown>[]>(snap.approvals, isInt))
      if (Array.isArray(v)) this.approvals.set(k, deepCopy(v));
    const info = new Map(pairs<number, DemeshInfo>(snap.demeshInfo, isInt));
    for (const [k, level] of pairs<number, number>(snap.demeshed, isInt)) {
      const i = info.get(k);
      this.demeshed.set(k, {
        level,
        created: Array.isArray(i?.created) ? [...i.created] : [],
        voids: Array.isArray(i?.voids) ? [...i.voids] : [],
        ...triangleCounts(i ?? {}),
      });
    }
    this.bump();
  }

  // ----- the desktop's edit document ---------------------------------------------------------

  private queuePublish(): void {
    if (this.publishQueued) return;
    this.publishQueued = true;
    queueMicrotask(() => this.flushPublish());
  }

  private flushPublish(): void {
    if (!this.publishQueued || !this.native) return;
    this.publishQueued = false;
    const snapshot = this.takeUndoSnapshot();
    for (const [id, text] of Object.entries(snapshot.overlays)) this.synced.set(id, text);
    // Placements are the placement keeper's: the document's are kept as they stand then.
    const native = this.native;
    native.submitChange((current) => ({
      ...deepCopy(snapshot),
      transforms: isObject(current) && isObject(current.transforms) ? current.transforms : {},
    }));
    this.inFlight++;
    void native
      .flush()
      .catch(() => undefined)
      .finally(() => {
        this.inFlight--;
        this.syncNative();
      });
  }

  /** Takes the desktop's document as this page's edit state, unless it is this page's own. */
  syncNative(): void {
    const native = this.native;
    if (!native || this.publishQueued || this.inFlight > 0) return;
    const doc = native.document.peek();
    this.followSessionOwner();
    const snap = doc.snapshot;
    if (!isObject(snap)) return;
    const overlays = isObject(snap.overlays) ? snap.overlays : {};
    const mine = this.takeUndoSnapshot();
    const same =
      Object.keys(overlays).length === Object.keys(mine.overlays).length &&
      Object.entries(overlays).every(([id, text]) => this.synced.get(id) === text) &&
      SIDE_KEYS.every(
        (k) => JSON.stringify(snap[k] ?? []) === JSON.stringify(mine[k as keyof EditSnapshot]),
      );
    if (same) return;
    this.restoreSnapshot(snap);
  }

  // ----- placements --------------------------------------------------------------------------

  modelTransform(modelId: string): ModelPlacement | null {
    return placementKeeper()?.get(modelId) ?? null;
  }

  async setModelTransform(modelId: string, placement: ModelPlacement | null): Promise<void> {
    const keeper = placementKeeper();
    if (!keeper) throw new Error(NO_PLACEMENT_ROUTE);
    await keeper.set(modelId, placement);
  }

  placementsAvailable(): boolean {
    return placementKeeper() !== null;
  }
}

/** Why a placement was not stored where no viewer takes one. */
export const NO_PLACEMENT_ROUTE = 'Model placements cannot be changed in this window';

const DOC_FIELDS = [
  'location',
  'identification',
  'name',
  'description',
  'purpose',
  'intendedUse',
  'revision',
] as const;

const DOC_REL = 'IFCRELASSOCIATESDOCUMENT';
const APPROVAL_REL = 'IFCRELASSOCIATESAPPROVAL';

function trimmedFields(input: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(input)) {
    if (k === 'key' || typeof v !== 'string') continue;
    const t = v.trim();
    if (t !== '') out[k] = t;
  }
  return out;
}

// A link needs a location or some information about the document; empty fields are left out.
function documentLink(input: Record<string, unknown>): Record<string, unknown> | null {
  const fields = trimmedFields(input);
  const kept: Record<string, string> = {};
  for (const f of DOC_FIELDS) if (fields[f] !== undefined) kept[f] = fields[f]!;
  if (Object.keys(kept).length === 0) return null;
  const info = ['description', 'purpose', 'intendedUse', 'revision'].some((f) => kept[f]);
  if (info) {
    kept.identification ??= kept.name ?? 'DOC';
    kept.name ??= kept.identification ?? 'Document';
  }
  return { key: `doc_${Date.now()}_${Math.random().toString(36).slice(2, 8)}`, ...kept };
}

function baseOf(store: ModelStore | null): MutationBase {
  if (!store) return { properties: () => [], quantities: () => [] };
  return {
    properties: (id) => store.getProperties?.(id) ?? store.properties.getForEntity(id),
    quantities: (id) => store.getQuantities?.(id) ?? store.quantities.getForEntity(id),
    attribute: (id, name) => {
      if (name === 'Name') return store.entities.getName(id) || null;
      if (name === 'Description') return store.entities.getDescription(id) || null;
      if (name === 'ObjectType') return store.entities.getObjectType(id) || null;
      return undefined;
    },
    typeName: (id) => store.entities.getTypeName(id) || null,
  };
}

let pageStore: PageEditStore | null = null;
let pageSearch: string | null = null;

/**
 * The page's edit store, made on first use: native in a native-layout page, over the page's edit
 * replica (made again when the replica was).
 */
export function pageEditStore(search: string = window.location.search): PageEditStore {
  // Panels ask on every read: the same page and replica answer at once.
  if (
    pageStore &&
    search === pageSearch &&
    (!pageStore.replica || pageStore.replica === editState(search))
  )
    return pageStore;
  const replica = new URLSearchParams(search).has('panel') ? editState(search) : null;
  if (pageStore && pageStore.replica !== replica) resetPageEditStore();
  pageStore ??= new PageEditStore({ native: replica });
  pageSearch = search;
  return pageStore;
}

/** Drops the page's edit store (tests boot many pages in one document). */
export function resetPageEditStore(): void {
  pageStore?.dispose();
  pageStore = null;
  pageSearch = null;
  current = null;
}

let current: { store: PageEditStore; generation: number } | null = null;

/**
 * The page's edit store without reading the page's address: the panels' every read comes here,
 * and the store changes only when the page's edit replica does.
 */
export function currentEditStore(): PageEditStore {
  if (current && current.generation === editStateGeneration()) return current.store;
  const store = pageEditStore();
  current = { store, generation: editStateGeneration() };
  return store;
}
