// The exports the page writes from gathered meshes or a full parse: IFC5 (IFCX) of one model,
// USDA of one or all models, and the GlobalId stamping of a GLB the page assembled. Mesh
// gathering and parsing come in through the deps, so the rules run without a desktop.

import type { MutationView } from '../../data/edit/mutation_view';
import {
  exportIfcx,
  uuidOfExpressId,
  uuidOfGlobalId,
  type IfcxMesh,
} from '../../data/export/ifcx_export';
import type { AttributeNames, StepSource } from '../../data/export/step_exporter';
import {
  plainStringOf,
  readStepDocument,
  splitArgs,
  type StepRecord,
} from '../../data/export/step_records';
import { writeUsda, type UsdaMesh } from '../../data/export/usda_writer';
import type { ModelStore } from '../../data/model_store';
import { confirmLargeSources, SAVE_CANCELLED, SaveFailed, type PageRouteDeps } from './page_route';
import type { RouteModel } from './routes';

export const MESH_TEXTS = {
  faithfulRefused:
    'IFC5 cannot preserve this edit family yet. Export the edited model as IFC STEP.',
  editNotWritten: 'IFC5 attribute edit was not written: ',
  unreadable: 'Cannot read effective IFC5 entity #',
  ifcxNative:
    'Export of an IFCX opened in native mode is not available yet. Open it in standard mode to export its geometry.',
  noGeometry: 'No geometry to export',
  glbEmpty: 'GLB assembly returned no data',
} as const;

/** The attribute keys the completion writes, and the property set new entities carry them in. */
export const TAG_KEY = 'quovix::ifc::Tag';
export const PREDEFINED_KEY = 'quovix::ifc::PredefinedType';
export const NEW_ENTITY_PSET = 'Quovix Ifc';

/** A gathered mesh: what both the IFCX and the USDA writers read. */
export type GatheredMesh = UsdaMesh & IfcxMesh;

export interface MeshRouteDeps extends PageRouteDeps {
  /** The page store of a whole source, for the IFC5 exporter. */
  parseStore?(source: StepSource): Promise<ModelStore>;
  /** The meshes of `models` at a detail level ("" = the viewer's), ids local to each model. */
  gatherMeshes(models: readonly RouteModel[], level: string): Promise<Map<string, GatheredMesh[]>>;
  /** The page's own GLB assembly of gathered meshes. */
  assembleGlb(meshes: Map<string, GatheredMesh[]>): Promise<Uint8Array | null>;
  /** A model opened natively whose IFCX geometry the page has prebuilt. */
  hasPrebuiltIfcx?(model: RouteModel): boolean;
  /** Whether the desktop bridge is there; absent counts as there. Without it no model was
   * opened natively, whatever record path it carries. */
  bridge?: boolean;
}

export interface Ifc5Request {
  model: RouteModel;
  base: string;
  includeGeometry: boolean;
  applyChanges: boolean;
  visibleOnly: boolean;
  isolationActive: boolean;
  /** Properties without an IFC5 definition are dropped (when a predicate is known). */
  knownProperty?: ((setName: string, name: string) => boolean) | undefined;
  /** Native edits are on: the edits must be written faithfully or the export refuses. */
  faithfulEdits: boolean;
  meshLevel: string;
  author: string;
}

export interface Ifc5Saved {
  path: string;
  /** Elements with geometry that the file left out. */
  dropped: number;
}

async function saveOrThrow(
  deps: PageRouteDeps,
  bytes: Uint8Array,
  fileName: string,
  mime: string,
): Promise<string> {
  let path: string | null;
  try {
    path = await deps.save(bytes, fileName, mime);
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    if (text === SAVE_CANCELLED) throw err;
    throw new SaveFailed(text);
  }
  if (path === null) throw new Error(SAVE_CANCELLED);
  return path;
}

const REFUSED_PREFIXES = ['IFCMATERIAL', 'IFCDOCUMENT', 'IFCAPPROVAL', 'IFCRELASSOCIATES'];

function refusedClass(type: string): boolean {
  const t = type.toUpperCase();
  return REFUSED_PREFIXES.some((p) => t.startsWith(p)) || t.endsWith('TYPE') || t.endsWith('STYLE');
}

/** Throws when the edits cannot be written into IFC5 without losing what they say. */
export function checkFaithfulEdits(overlay: MutationView, typeOf: (id: number) => string): void {
  if (overlay.getNewEntityCount() > 0) throw new Error(MESH_TEXTS.faithfulRefused);
  if (overlay.getPositionalEntities().length > 0) throw new Error(MESH_TEXTS.faithfulRefused);
  for (const id of overlay.collectModifiedEntityIds())
    if (refusedClass(typeOf(id))) throw new Error(MESH_TEXTS.faithfulRefused);
}

interface IfcxDoc {
  data: { path: string; attributes?: Record<string, unknown> }[];
  schemas?: Record<string, unknown>;
}

/** An attribute value as the edit holds it, as text; null for an unset one. */
function editText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'object' && 'value' in (value as object))
    return editText((value as { value: unknown }).value);
  return String(value);
}

/** An enumeration value without the dots STEP spells it with. */
function bareEnum(text: string | null): string | null {
  const m = text === null ? null : /^\.([A-Z0-9_]+)\.$/i.exec(text);
  return m ? m[1]! : text;
}

/** A slot of a STEP record as a plain value: strings unquoted, enumerations without dots. */
function slotText(slot: string | undefined): string | null {
  if (slot === undefined) return null;
  const s = slot.trim();
  if (s === '$' || s === '*' || s === '') return null;
  const str = plainStringOf(s);
  if (str !== null) return str;
  return bareEnum(s);
}

const COMPLETED = ['Name', 'Description', 'Tag', 'PredefinedType'] as const;
type Completed = (typeof COMPLETED)[number];

/**
 * Writes each classed node's Tag and PredefinedType (and edited names) from the entity's record
 * with its attribute edits applied, so edits the IFCX exporter does not carry survive.
 */
export function completeIfc5(
  content: string,
  source: StepSource,
  overlay: MutationView | null,
  attributeNames: AttributeNames,
  schema: string,
  pretty = true,
): string {
  const doc = JSON.parse(content) as IfcxDoc;
  const records = new Map<number, StepRecord>();
  for (const r of readStepDocument(source.text).records) records.set(r.id, r);
  const byPath = new Map<string, number>();
  for (const r of records.values()) {
    const gid = plainStringOf(splitArgs(r.args)[0]?.trim() ?? '');
    const path = (gid !== null ? uuidOfGlobalId(gid) : null) ?? uuidOfExpressId(r.id);
    if (!byPath.has(path)) byPath.set(path, r.id);
  }
  for (const entity of overlay?.getNewEntities() ?? [])
    byPath.set(uuidOfExpressId(entity.expressId), entity.expressId);

  const reasons: string[] = [];
  let anyWritten = false;
  for (const node of doc.data) {
    const attrs = node.attributes;
    if (!attrs || !('bsi::ifc::class' in attrs)) continue;
    const id = byPath.get(node.path);
    if (id === undefined) continue;
    const record = records.get(id);
    const values = new Map<Completed, string | null>();
    if (record) {
      const names = attributeNames(record.type, schema);
      if (!names) throw new Error(`${MESH_TEXTS.unreadable}${id}`);
      const slots = splitArgs(record.args);
      for (const name of COMPLETED) {
        const at = names.indexOf(name);
        if (at >= 0) values.set(name, slotText(slots[at]));
      }
      for (const edit of overlay?.getAttributeMutationsForEntity(id) ?? []) {
        if (!names.includes(edit.attribute)) {
          reasons.push(`#${id} ${record.type} has no attribute ${edit.attribute}`);
          continue;
        }
        if ((COMPLETED as readonly string[]).includes(edit.attribute))
          values.set(edit.attribute as Completed, bareEnum(editText(edit.value)));
      }
    } else {
      // A new entity has no record: its attribute values travel in a property set of its own.
      for (const name of COMPLETED) {
        const v = overlay?.getPropertyValue(id, NEW_ENTITY_PSET, name);
        if (v !== undefined) values.set(name, editText(v));
      }
    }
    const edited = new Set(
      (overlay?.getAttributeMutationsForEntity(id) ?? []).map((m) => m.attribute),
    );
    for (const name of ['Name', 'Description'] as const) {
      if (!edited.has(name)) continue;
      const v = values.get(name);
      if (v === null || v === undefined) delete attrs[`bsi::ifc::prop::${name}`];
      else attrs[`bsi::ifc::prop::${name}`] = v;
    }
    const tag = values.get('Tag');
    const predefined = values.get('PredefinedType');
    if (tag !== null && tag !== undefined) {
      attrs[TAG_KEY] = tag;
      anyWritten = true;
    }
    if (predefined !== null && predefined !== undefined) {
      attrs[PREDEFINED_KEY] = predefined;
      anyWritten = true;
    }
  }
  if (reasons.length > 0) throw new Error(MESH_TEXTS.editNotWritten + reasons.join('; '));
  if (anyWritten) {
    doc.schemas = {
      ...(doc.schemas ?? {}),
      [TAG_KEY]: { value: { dataType: 'String' } },
      [PREDEFINED_KEY]: { value: { dataType: 'String' } },
    };
  }
  return pretty ? JSON.stringify(doc, null, 2) : JSON.stringify(doc);
}

/** Mesh visibility: deleted ids always go; with visible only, hidden ones and those outside an isolation. */
export function filterMeshes<M extends { expressId: number }>(
  meshes: readonly M[],
  model: RouteModel,
  options: {
    applyChanges: boolean;
    visibleOnly: boolean;
    isolationActive: boolean;
    deleted: readonly number[];
  },
): M[] {
  const deleted = new Set(options.applyChanges ? options.deleted : []);
  const hidden = new Set(options.visibleOnly ? model.hidden : []);
  const isolated =
    options.visibleOnly && options.isolationActive ? new Set(model.isolated ?? []) : null;
  return meshes.filter(
    (m) =>
      !deleted.has(m.expressId) &&
      !hidden.has(m.expressId) &&
      (isolated === null || isolated.has(m.expressId)),
  );
}

async function gather(
  deps: MeshRouteDeps,
  models: readonly RouteModel[],
  level: string,
): Promise<Map<string, GatheredMesh[]>> {
  return deps.gatherMeshes(models, level);
}

async function storeOf(deps: MeshRouteDeps, source: StepSource): Promise<ModelStore> {
  if (deps.parseStore) return deps.parseStore(source);
  const { IfcParser } = await import('../../data/parser/ifc_parser');
  return new IfcParser().parseColumnar(new TextEncoder().encode(source.text));
}

const ROOT_PATH = uuidOfExpressId(0);

// The document always opens with the root node listing the others; alone it exports nothing.
function hasEntityNodes(result: { content: string; stats: { nodeCount: number } }): boolean {
  if (result.stats.nodeCount > 1) return true;
  if (result.stats.nodeCount === 0) return false;
  const doc = JSON.parse(result.content) as IfcxDoc;
  return doc.data.some((n) => n.path !== ROOT_PATH);
}

/** The IFC5 route of one model, to a saved .ifcx. */
export async function runIfc5(request: Ifc5Request, deps: MeshRouteDeps): Promise<Ifc5Saved> {
  const { model } = request;
  const native = deps.bridge !== false && !!model.sourcePath;
  if (model.format === 'ifcx' && native && !(deps.hasPrebuiltIfcx?.(model) ?? false))
    throw new Error(MESH_TEXTS.ifcxNative);
  await confirmLargeSources(
    [model],
    'IFC5',
    'IFC5 conversion currently uses the WebView exporter',
    deps,
  );
  const meshes = request.includeGeometry
    ? ((await gather(deps, [model], '')).get(model.id) ?? [])
    : [];
  const source = await deps.pageSource(model);
  const store = await storeOf(deps, source);
  const overlay = request.applyChanges ? (source.overlay ?? null) : null;
  const editsPresent = overlay !== null && overlay.hasPendingChanges();
  if (request.faithfulEdits && editsPresent)
    checkFaithfulEdits(overlay, (id) => store.entities.getTypeName(id));
  const deleted = request.applyChanges ? [...(source.deleted ?? [])] : [];
  for (const id of overlay?.getTombstones() ?? []) deleted.push(id);
  const visible = filterMeshes(meshes, model, {
    applyChanges: request.applyChanges,
    visibleOnly: request.visibleOnly,
    isolationActive: request.isolationActive,
    deleted,
  });
  const run = (onlyTreeEntities: boolean) =>
    exportIfcx(store, {
      onlyTreeEntities,
      includeGeometry: request.includeGeometry,
      includeProperties: true,
      deletedIds: new Set(deleted),
      visibleOnly: request.visibleOnly,
      hiddenIds: new Set(model.hidden),
      isolatedIds: request.isolationActive ? new Set(model.isolated ?? []) : null,
      meshes: visible,
      author: request.author,
      ...(request.knownProperty ? { knownProperty: request.knownProperty } : {}),
    });
  let result = run(true);
  // A model without a spatial tree still has its objects: write those instead.
  if (!hasEntityNodes(result)) result = run(false);
  if (!hasEntityNodes(result)) throw new Error('export:no-elements');
  deps.log(`[export] IFCX: ${result.stats.nodeCount} nodes, ${result.stats.meshCount} meshes`);
  let content = result.content;
  if (request.faithfulEdits && editsPresent && source.attributeNames)
    content = completeIfc5(content, source, overlay, source.attributeNames, store.schemaVersion);
  let dropped = 0;
  if (request.includeGeometry) {
    const elements = new Set(visible.map((m) => m.expressId)).size;
    dropped = Math.max(0, elements - result.stats.meshCount);
    if (dropped > 0)
      deps.log(`[export] IFCX: ${dropped} element(s) with geometry were left out of the file`);
  }
  const path = await saveOrThrow(
    deps,
    new TextEncoder().encode(content),
    `${request.base}.ifcx`,
    'application/json',
  );
  return { path, dropped };
}

export interface MeshRequest {
  models: readonly RouteModel[];
  base: string;
  applyChanges: boolean;
  visibleOnly: boolean;
  isolationActive: boolean;
  meshLevel: string;
  /** Confirmed deletions per model id, its own ids. */
  deleted: (model: RouteModel) => readonly number[];
}

async function gatheredAndFiltered(
  request: MeshRequest,
  label: string,
  reason: string,
  deps: MeshRouteDeps,
): Promise<Map<string, GatheredMesh[]>> {
  await confirmLargeSources(request.models, label, reason, deps);
  const all = await gather(deps, request.models, request.meshLevel);
  const out = new Map<string, GatheredMesh[]>();
  let count = 0;
  for (const model of request.models) {
    const kept = filterMeshes(all.get(model.id) ?? [], model, {
      applyChanges: request.applyChanges,
      visibleOnly: request.visibleOnly,
      isolationActive: request.isolationActive,
      deleted: request.deleted(model),
    });
    count += kept.length;
    // Filtered by the model's own ids, written in the shared id space.
    const offset = model.idOffset ?? 0;
    out.set(
      model.id,
      offset === 0 ? kept : kept.map((m) => ({ ...m, expressId: m.expressId + offset })),
    );
  }
  if (count === 0) throw new Error('export:no-elements');
  return out;
}

/** The USDA route: gathered meshes of the candidates, written as one scene. */
export async function runUsda(request: MeshRequest, deps: MeshRouteDeps): Promise<string> {
  const meshes = await gatheredAndFiltered(
    request,
    'USDA',
    'USDA assembly currently uses the WebView exporter',
    deps,
  );
  const text = writeUsda([...meshes.values()].flat());
  return saveOrThrow(deps, new TextEncoder().encode(text), `${request.base}.usda`, 'text/plain');
}

/** The page's GLB route: assembled from gathered meshes, GlobalIds stamped, saved. */
export async function runPageGlb(
  request: MeshRequest,
  globalIdOf: (expressId: number) => string | undefined,
  deps: MeshRouteDeps,
): Promise<string> {
  const meshes = await gatheredAndFiltered(
    request,
    'GLB',
    'Federated GLB assembly currently uses the WebView exporter',
    deps,
  );
  const glb = await deps.assembleGlb(meshes);
  if (!glb || glb.byteLength === 0) throw new Error(MESH_TEXTS.glbEmpty);
  return saveOrThrow(
    deps,
    stampGlobalIds(glb, globalIdOf),
    `${request.base}.glb`,
    'model/gltf-binary',
  );
}

const GLTF_MAGIC = 0x46546c67;
const JSON_CHUNK = 0x4e4f534a;

/**
 * Names each node whose extras carry an express id after its element's GlobalId (and records it
 * in the extras). Bytes that are not a binary glTF with a readable JSON chunk come back as they are.
 */
export function stampGlobalIds(
  bytes: Uint8Array,
  globalIdOf: (expressId: number) => string | undefined,
): Uint8Array {
  if (bytes.byteLength < 20) return bytes;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== GLTF_MAGIC) return bytes;
  const jsonLength = view.getUint32(12, true);
  if (view.getUint32(16, true) !== JSON_CHUNK || 20 + jsonLength > bytes.byteLength) return bytes;
  let json: { nodes?: { name?: string; extras?: Record<string, unknown> }[] };
  try {
    json = JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + jsonLength))) as typeof json;
  } catch {
    return bytes;
  }
  let changed = false;
  for (const node of json.nodes ?? []) {
    const id = node.extras?.expressId;
    if (typeof id !== 'number') continue;
    const gid = globalIdOf(id);
    if (gid === undefined) continue;
    node.name = gid;
    node.extras = { ...node.extras, GlobalId: gid };
    changed = true;
  }
  if (!changed) return bytes;
  const encoded = new TextEncoder().encode(JSON.stringify(json));
  const padded = (encoded.byteLength + 3) & ~3;
  const rest = bytes.subarray(20 + jsonLength);
  const out = new Uint8Array(20 + padded + rest.byteLength);
  out.set(bytes.subarray(0, 12));
  out.set(encoded, 20);
  out.fill(0x20, 20 + encoded.byteLength, 20 + padded);
  out.set(rest, 20 + padded);
  const outView = new DataView(out.buffer);
  outView.setUint32(8, out.byteLength, true);
  outView.setUint32(12, padded, true);
  outView.setUint32(16, JSON_CHUNK, true);
  return out;
}
