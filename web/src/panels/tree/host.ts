// The tree's host in a page: derives every view from the page's models, the edit store and the
// expanded set it owns, and rebuilds the costly views after the current frame. The spatial view
// is cheap (only expanded nodes are built) and follows every change at once.

import { computed, effect, signal, type ReadonlySignal } from '@preact/signals';
import { editStore } from '../../data/edit_store';
import type { ModelStore } from '../../data/model_store';
import {
  ensureNativeEntities,
  onNativeData,
  readUntilStable,
} from '../../data/native_reader/cache';
import { pageModels, type PageModel } from '../../data/sync/models';
import { modelStoreOf, type ModelData } from '../../data/sync/store';
import { buildClassTree } from './class_tree';
import { loadTreeSchema } from './classes';
import {
  buildAssociationTree,
  buildClassificationTree,
  buildGroupTree,
  buildLayerTree,
  hasClassifications,
  hasLayers,
} from './relations';
import { searchSpatial, searchTree, parseHashId, resolveHashId, type SearchResult } from './search';
import { bareFileNode, buildSpatialTree, defaultExpansion, groupFilesByTag } from './spatial';
import { resetTreeState, treeGroupMode, treeSearchText } from './tree_state';
import { rootNode, type TreeModelInput, type TreeNode, type Trees } from './tree_types';

/** A page model with its model store (null for formats without one) and its File node id. */
export interface HostModel {
  model: PageModel;
  store: ModelStore | null;
  fileNodeId: string;
}

export const fileNodeIdOf = (modelId: string) => `file-${modelId}`;

const expandedSignal = signal<ReadonlySet<string>>(new Set());
/** The expanded node ids of every view. */
export const treeExpanded: ReadonlySignal<ReadonlySet<string>> = expandedSignal;

export function setTreeExpanded(next: ReadonlySet<string>): void {
  expandedSignal.value = next;
}

function addExpanded(ids: Iterable<string>): void {
  const next = new Set(expandedSignal.peek());
  const before = next.size;
  for (const id of ids) next.add(id);
  if (next.size !== before) expandedSignal.value = next;
}

/** Bumped when the native reader brings new records or the schema tables arrive. */
export const treeDataVersion = signal(0);
const schemaVersion = signal(0);
/** How many tree panels are open in this page. */
const openPanels = signal(0);

export const hostModels = computed<HostModel[]>(() =>
  pageModels.value.map((model) => ({
    model,
    store: modelStoreOf(model.store),
    fileNodeId: fileNodeIdOf(model.id),
  })),
);

function inputs(models: readonly HostModel[]): (TreeModelInput & { fileNodeId: string })[] {
  const out: (TreeModelInput & { fileNodeId: string })[] = [];
  for (const m of models)
    if (m.store) out.push({ store: m.store, offset: m.model.offset, fileNodeId: m.fileNodeId });
  return out;
}

const EMPTY = {
  class: rootNode('classroot', []),
  associations: rootNode('assocroot', []),
  groups: rootNode('groupsroot', []),
  layers: rootNode('layersroot', []),
  classifications: rootNode('classificationsroot', []),
};

const classTree = signal<TreeNode>(EMPTY.class);
const associationTree = signal<TreeNode>(EMPTY.associations);
const groupTree = signal<TreeNode>(EMPTY.groups);
const layerTree = signal<TreeNode>(EMPTY.layers);
const classificationTree = signal<TreeNode>(EMPTY.classifications);

/** The search of the current view, or null while the search box is empty. */
export const treeSearch = computed<SearchResult | null>(() => {
  const text = treeSearchText.value;
  if (text.trim() === '') return null;
  void schemaVersion.value;
  void editStore.version.value;
  const models = inputs(hostModels.value);
  const mode = treeGroupMode.value;
  if (mode === 'spatial') return searchSpatial(models, text, editStore);
  const hash = parseHashId(text);
  const hashId = hash === null ? null : resolveHashId(models, hash, editStore);
  const tree = viewTree(mode);
  return searchTree(tree, text, hashId, (gid) => globalIdOf(models, gid), mode === 'class');
});

function viewTree(mode: Exclude<keyof Trees, 'spatial'>): TreeNode {
  switch (mode) {
    case 'class':
      return classTree.value;
    case 'associations':
      return associationTree.value;
    case 'groups':
      return groupTree.value;
    case 'layers':
      return layerTree.value;
    case 'classifications':
      return classificationTree.value;
  }
}

/** The GlobalId of an element by global id, "" when unknown. */
export function globalIdOf(models: readonly TreeModelInput[], gid: number): string {
  let best: TreeModelInput | null = null;
  for (const m of models) if (m.offset <= gid && (!best || m.offset > best.offset)) best = m;
  return best ? best.store.entities.getGlobalId(gid - best.offset) : '';
}

/** One File node per model, grouped by tag; root count is the sum of the file counts. */
export const spatialTree = computed<TreeNode>(() => {
  void editStore.version.value;
  void schemaVersion.value;
  const search = treeGroupMode.value === 'spatial' ? treeSearch.value : null;
  let expanded = treeExpanded.value;
  if (search) expanded = new Set([...expanded, ...search.expand]);
  const files = hostModels.value.map((m) => ({
    file: m.store
      ? buildSpatialTree(
          m.store,
          m.model.name,
          expanded,
          m.model.offset,
          m.fileNodeId,
          m.model.id,
          editStore,
        )
      : bareFileNode(m.fileNodeId, m.model.name, m.model.id),
    tag: m.model.modelTag,
    meshIds: m.model.meshIds,
  }));
  const top = groupFilesByTag(files);
  const count = files.reduce((n, f) => n + (f.file.count ?? 0), 0);
  return rootNode('spatialroot', top, count);
});

export const treeViews = computed<Trees>(() => ({
  spatial: spatialTree.value,
  class: classTree.value,
  associations: associationTree.value,
  groups: groupTree.value,
  layers: layerTree.value,
  classifications: classificationTree.value,
}));

/** Whether any model has layers, asked of the stores so the layer tree need not be built first. */
export const anyLayers = computed(() =>
  hostModels.value.some((m) => m.store !== null && hasLayers(m.store)),
);

/** Marks a tree panel open while it is mounted; returns the unmark. */
export function treePanelOpened(): () => void {
  openPanels.value += 1;
  return () => {
    openPanels.value -= 1;
  };
}

/** Every model's default expansion (the "collapse to floor level" set). */
export function allDefaultExpansion(): Set<string> {
  const out = new Set<string>();
  for (const m of hostModels.peek()) {
    if (!m.store) out.add(m.fileNodeId);
    else for (const id of defaultExpansion(m.store, m.model.offset, m.fileNodeId)) out.add(id);
  }
  return out;
}

const nextFrame = (run: () => void): (() => void) => {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : null;
  const frame = raf
    ? raf(() => {
        timer = setTimeout(run, 0);
      })
    : null;
  if (frame === null) timer = setTimeout(run, 0);
  return () => {
    if (frame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
  };
};

const RELATION_TYPES = [
  'IFCRELASSOCIATESDOCUMENT',
  'IFCRELASSOCIATESAPPROVAL',
  'IFCRELASSIGNSTOGROUP',
  'IFCPRESENTATIONLAYERASSIGNMENT',
  'IFCPRESENTATIONLAYERWITHSTYLE',
  'IFCRELASSOCIATESCLASSIFICATION',
];

let relationSeq = 0;

// A native model's entity cache may sit on its model store or on the page's model data.
function carriersOf(models: readonly HostModel[]): unknown[] {
  return models.filter((m) => m.store !== null).flatMap((m) => [m.store, m.model.store]);
}

async function buildRelationTrees(
  hosts: readonly HostModel[],
  models: readonly TreeModelInput[],
  seq: number,
): Promise<void> {
  const stores = carriersOf(hosts);
  await Promise.all(
    hosts.map((h) => {
      const s = h.store;
      if (!s) return undefined;
      const ids = RELATION_TYPES.flatMap((t) => s.getEntitiesByType(t));
      return Promise.all([ensureNativeEntities(s, ids), ensureNativeEntities(h.model.store, ids)]);
    }),
  );
  if (seq !== relationSeq) return;
  try {
    const [assoc, groups] = await readUntilStable(stores, () => [
      buildAssociationTree(models, editStore),
      buildGroupTree(models, editStore),
    ]);
    if (seq !== relationSeq) return;
    associationTree.value = assoc;
    groupTree.value = groups;
  } catch (err) {
    console.warn('[model-tree] Could not build association and group trees', err);
  }
  const layered = models.filter((m) => hasLayers(m.store));
  const classified = models.filter((m) => hasClassifications(m.store));
  try {
    const picked = new Set([...layered, ...classified].map((m) => m.store));
    const wanted = carriersOf(hosts.filter((h) => h.store !== null && picked.has(h.store)));
    const [layers, classifications] = await readUntilStable(wanted, () => [
      buildLayerTree(layered, editStore),
      buildClassificationTree(classified, editStore),
    ]);
    if (seq !== relationSeq) return;
    layerTree.value = layers;
    classificationTree.value = classifications;
  } catch (err) {
    if (seq === relationSeq)
      console.warn('[model-tree] Could not build layer and classification trees', err);
  }
}

let running: (() => void) | null = null;

function sameKey(a: readonly unknown[], b: readonly unknown[] | null): boolean {
  return b !== null && a.length === b.length && a.every((v, i) => v === b[i]);
}

/** Starts the host's derivations and hooks; returns the stop, which forgets the page's state. */
export function startTreeHost(): () => void {
  running?.();
  const stops: (() => void)[] = [];
  const seenStores = new WeakSet<object>();
  const tags = new Map<string, string>();

  stops.push(
    setTreeSupertypesGuard(),
    pageModels.subscribe((models) => {
      const add: string[] = [];
      for (const m of models) {
        const store = modelStoreOf(m.store);
        const key: object = store ?? (m.store as ModelData);
        if (!seenStores.has(key)) {
          seenStores.add(key);
          if (store) add.push(...defaultExpansion(store, m.offset, fileNodeIdOf(m.id)));
          else add.push(fileNodeIdOf(m.id));
        }
        const tag = m.modelTag.trim();
        if (tags.get(m.id) !== tag) {
          tags.set(m.id, tag);
          if (tag !== '') add.push(`tag-${tag}`);
        }
      }
      if (add.length > 0) addExpanded(add);
    }),
  );

  // Native records arriving: views that read them re-render (sort keys by Tag).
  let dataTimer: ReturnType<typeof setTimeout> | null = null;
  stops.push(
    onNativeData(() => {
      if (dataTimer !== null) return;
      dataTimer = setTimeout(() => {
        dataTimer = null;
        treeDataVersion.value += 1;
      }, 0);
    }),
    () => {
      if (dataTimer !== null) clearTimeout(dataTimer);
    },
  );

  // The class view: after one frame and one timer turn, only while a panel shows it.
  let cancelClass: (() => void) | null = null;
  let classKey: unknown[] | null = null;
  let relationKey: unknown[] | null = null;
  stops.push(
    effect(() => {
      const models = inputs(hostModels.value);
      const key = [editStore.version.value, schemaVersion.value, ...models.map((m) => m.store)];
      const open = openPanels.value > 0;
      if (models.length === 0) {
        cancelClass?.();
        cancelClass = null;
        classKey = null;
        classTree.value = EMPTY.class;
        return;
      }
      // A new model list object with the same stores (new mesh ids) needs no new class view.
      if (!open || sameKey(key, classKey)) return;
      cancelClass?.();
      cancelClass = nextFrame(() => {
        cancelClass = null;
        classKey = key;
        classTree.value = buildClassTree(models, editStore);
      });
    }),
    () => cancelClass?.(),
  );

  // Relationship views: whenever the model list or the edits change; an overtaken build is dropped.
  stops.push(
    effect(() => {
      const hosts = hostModels.value;
      const models = inputs(hosts);
      const key = [editStore.version.value, schemaVersion.value, ...models.map((m) => m.store)];
      if (sameKey(key, relationKey)) return;
      relationKey = key;
      const seq = ++relationSeq;
      if (models.length === 0) {
        associationTree.value = EMPTY.associations;
        groupTree.value = EMPTY.groups;
        layerTree.value = EMPTY.layers;
        classificationTree.value = EMPTY.classifications;
        return;
      }
      void buildRelationTrees(hosts, models, seq);
    }),
    () => {
      relationSeq += 1;
    },
  );

  const stop = () => {
    for (const s of stops.reverse()) s();
    stops.length = 0;
    expandedSignal.value = new Set();
    resetTreeState();
    classTree.value = EMPTY.class;
    associationTree.value = EMPTY.associations;
    groupTree.value = EMPTY.groups;
    layerTree.value = EMPTY.layers;
    classificationTree.value = EMPTY.classifications;
    if (running === stop) running = null;
  };
  running = stop;
  return stop;
}

// Loads the schema tables; their arrival rebuilds the views that test element classes.
function setTreeSupertypesGuard(): () => void {
  let live = true;
  void loadTreeSchema().then(() => {
    if (live) schemaVersion.value += 1;
  });
  return () => {
    live = false;
  };
}
