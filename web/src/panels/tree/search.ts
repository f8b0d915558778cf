// Searching the tree: "#" + digits finds an element by id, anything else matches names, classes
// and GlobalIds. The spatial view searches the models themselves (its nodes exist only where
// expanded); the other views walk their built trees.

import type { TreeEditAccessor } from '../../data/edit_store';
import type { ModelStore } from '../../data/model_store';
import { containerChain, ModelView } from './spatial';
import { NO_EDITS, type TreeNode } from './tree_types';

export interface SearchModel {
  store: ModelStore;
  offset: number;
  fileNodeId: string;
}

/** The number of a "#12" search, or null for any other text. */
export function parseHashId(text: string): number | null {
  const m = /^#(\d+)$/.exec(text.trim());
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isSafeInteger(n) ? n : null;
}

function listed(view: ModelView, local: number): boolean {
  if (local <= 0 || view.deleted(local)) return false;
  if (!view.store.entities.getTypeName(local) && !view.edits.typeOf(view.gid(local))) return false;
  return view.isSpatial(local) || view.isTreeElement(local);
}

/** The model holding a global id: the one with the largest offset not above it. */
function modelOfGlobal<T extends { offset: number }>(models: readonly T[], gid: number): T | null {
  let best: T | null = null;
  for (const m of models) if (m.offset <= gid && (!best || m.offset > best.offset)) best = m;
  return best;
}

/**
 * The global id a "#n" search stands for: n itself when it is a listed element's global id,
 * else n as a local id of the first model that lists it; null when neither.
 */
export function resolveHashId(
  models: readonly SearchModel[],
  n: number,
  edits: TreeEditAccessor = NO_EDITS,
): number | null {
  const owner = modelOfGlobal(models, n);
  if (owner && listed(new ModelView(owner.store, owner.offset, edits), n - owner.offset)) return n;
  for (const m of models)
    if (listed(new ModelView(m.store, m.offset, edits), n)) return n + m.offset;
  return null;
}

/** The global id of the element with exactly this GlobalId in any model. */
export function findGlobalId(models: readonly SearchModel[], text: string): number | null {
  const g = text.trim();
  if (g === '') return null;
  for (const m of models) {
    const local = m.store.entities.getExpressIdByGlobalId(g);
    if (local > 0) return local + m.offset;
  }
  return null;
}

export interface SearchResult {
  /** Node ids of the matches. */
  matches: Set<string>;
  /** Node ids shown while searching: matches and their ancestors. */
  keep: Set<string>;
  /** Node ids opened to show the matches. */
  expand: Set<string>;
  /** Global ids of matched elements. */
  matchedIds: number[];
}

function noMatches(): SearchResult {
  return { matches: new Set(), keep: new Set(), expand: new Set(), matchedIds: [] };
}

/** Spatial view: matches over every listed entity of every model, with their container chains. */
export function searchSpatial(
  models: readonly SearchModel[],
  text: string,
  edits: TreeEditAccessor = NO_EDITS,
): SearchResult {
  const result = noMatches();
  const hash = parseHashId(text);
  const hashId = hash === null ? null : resolveHashId(models, hash, edits);
  if (hash !== null && hashId === null) return result;
  const needle = text.trim().toLowerCase();
  const raw = text.trim();
  const take = (m: SearchModel, view: ModelView, local: number) => {
    const gid = view.gid(local);
    const chain = containerChain(m.store, local, m.offset, m.fileNodeId);
    // The chain may pass through moved parents; an edit's parent leads instead.
    for (const id of chain) {
      result.keep.add(id);
      result.expand.add(id);
    }
    result.matches.add(`el-${gid}`);
    result.keep.add(`el-${gid}`);
    result.matchedIds.push(gid);
  };
  for (const m of models) {
    const view = new ModelView(m.store, m.offset, edits);
    if (hashId !== null) {
      const local = hashId - m.offset;
      if (modelOfGlobal(models, hashId) === m && listed(view, local)) take(m, view, local);
      continue;
    }
    const ids = m.store.entities.expressId;
    for (let i = 0; i < ids.length; i++) {
      const local = ids[i]!;
      if (!listed(view, local)) continue;
      const hit =
        view.nameOf(local).toLowerCase().includes(needle) ||
        view.typeOf(local).toLowerCase().includes(needle) ||
        m.store.entities.getGlobalId(local).includes(raw);
      if (hit) take(m, view, local);
    }
  }
  return result;
}

/**
 * Other views: walk the built tree. `globalIdOf` gives a leaf element's GlobalId. In the class
 * view a part below another element is not a match of its own.
 */
export function searchTree(
  root: TreeNode,
  text: string,
  hashId: number | null,
  globalIdOf: (gid: number) => string,
  classView: boolean,
): SearchResult {
  const result = noMatches();
  const needle = text.trim().toLowerCase();
  const raw = text.trim();
  const isHash = parseHashId(text) !== null;
  const visit = (node: TreeNode, ancestors: TreeNode[], underElement: boolean): void => {
    let hit: boolean;
    if (isHash) hit = hashId !== null && node.elementId === hashId;
    else
      hit =
        node.label.toLowerCase().includes(needle) ||
        node.kind.toLowerCase().includes(needle) ||
        (node.leaf && node.elementId !== undefined && globalIdOf(node.elementId).includes(raw));
    if (hit && classView && underElement) hit = false;
    if (hit) {
      result.matches.add(node.id);
      result.keep.add(node.id);
      if (node.elementId !== undefined) result.matchedIds.push(node.elementId);
      for (const a of ancestors) {
        result.keep.add(a.id);
        result.expand.add(a.id);
      }
    }
    const isElement = node.elementId !== undefined && node.kind !== 'Group';
    const next = [...ancestors, node];
    for (const c of node.children ?? []) visit(c, next, underElement || isElement);
  };
  for (const c of root.children ?? []) visit(c, [], false);
  return result;
}
