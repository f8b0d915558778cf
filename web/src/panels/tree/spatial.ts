// The spatial view: one File node per model with its project breakdown, grouped by federation
// tag. Children are built only for expanded nodes, so a large model costs little until opened.

import type { TreeEditAccessor } from '../../data/edit_store';
import { RelationshipType, type ModelStore } from '../../data/model_store';
import {
  elementLeaf,
  elevationText,
  isProject,
  isStorey,
  isTreeElementClass,
  treeSchemaGeneration,
} from './classes';
import { isSpatialClass } from '../../data/spatial_classes';
import { DEPTH_NOTICE, NO_EDITS, type TreeNode } from './tree_types';

const AGG = RelationshipType.Aggregates;
const CONTAINS = RelationshipType.ContainsElements;

/** One model's store as the spatial builders walk it, ids local unless named global. */
export class ModelView {
  constructor(
    readonly store: ModelStore,
    readonly offset: number,
    readonly edits: TreeEditAccessor = NO_EDITS,
  ) {}

  gid(local: number): number {
    return local + this.offset;
  }

  typeOf(local: number): string {
    return (
      this.edits.typeOf(this.gid(local)) ??
      (this.store.entities.getTypeName(local) || this.store.getEntity(local)?.type || '')
    );
  }

  nameOf(local: number): string {
    return this.edits.nameOf(this.gid(local)) ?? this.store.entities.getName(local);
  }

  deleted(local: number): boolean {
    return this.edits.isDeleted(this.gid(local));
  }

  movedAway(local: number): boolean {
    return this.edits.movedAway(this.gid(local));
  }

  aggregated(local: number): number[] {
    return this.store.relationships.forward.getTargets(local, AGG);
  }

  contained(local: number): number[] {
    return this.store.relationships.forward.getTargets(local, CONTAINS);
  }

  aggregatingParents(local: number): number[] {
    return this.store.relationships.inverse.getTargets(local, AGG);
  }

  containers(local: number): number[] {
    return this.store.relationships.inverse.getTargets(local, CONTAINS);
  }

  /** Local ids an edit moved under this node, not deleted. */
  extra(local: number): number[] {
    return this.edits
      .extraChildren(this.gid(local))
      .map((g) => g - this.offset)
      .filter((l) => !this.deleted(l));
  }

  isSpatial(local: number): boolean {
    return isSpatialClass(this.typeOf(local));
  }

  isTreeElement(local: number): boolean {
    return isTreeElementClass(this.store, this.typeOf(local));
  }

  /** Spatial children (aggregated first, then contained), each once, projects excluded. */
  spatialChildren(local: number): number[] {
    const out: number[] = [];
    for (const c of [...this.aggregated(local), ...this.contained(local)]) {
      if (out.includes(c) || this.deleted(c)) continue;
      const type = this.typeOf(c);
      if (isSpatialClass(type) && !isProject(type)) out.push(c);
    }
    return out;
  }

  /** Parts of an element: aggregated tree elements not deleted or moved away, then moved ones. */
  parts(local: number): number[] {
    const out = this.aggregated(local).filter(
      (c) => this.isTreeElement(c) && !this.deleted(c) && !this.movedAway(c),
    );
    for (const e of this.extra(local)) if (!out.includes(e)) out.push(e);
    return out;
  }

  /** The non-spatial elements a container lists, in order: contained, then aggregated. */
  containerElements(local: number): number[] {
    const out: number[] = [];
    const take = (c: number, aggregated: boolean) => {
      if (out.includes(c) || this.deleted(c) || this.movedAway(c) || this.isSpatial(c)) return;
      if (aggregated && !this.isTreeElement(c)) return;
      // Listed under its assembly instead.
      if (this.aggregatingParents(c).some((p) => p !== local)) return;
      out.push(c);
    };
    for (const c of this.contained(local)) take(c, false);
    for (const c of this.aggregated(local)) take(c, true);
    return out;
  }
}

/**
 * Where each spatial node of one model sits in the tree: the first parent that reaches it on a
 * walk from the roots in the order the tree lists them (aggregated before contained, file order).
 * A node a second parent also names, or one an aggregation back up the breakdown names again, is
 * listed only under that first parent, so a cycle neither repeats the building nor runs forever.
 * Iterative: a deep breakdown costs no stack. `cycles` counts the edges cut because they led
 * back into the node's own ancestry.
 */
export function spatialPlaces(
  view: ModelView,
  roots: readonly number[],
): { parent: Map<number, number>; cycles: number } {
  const parent = new Map<number, number>();
  const onPath = new Set<number>();
  let cycles = 0;
  for (const root of roots) {
    if (parent.has(root) || !view.isSpatial(root)) continue;
    parent.set(root, -1);
    const stack: { node: number; children: number[]; next: number }[] = [
      { node: root, children: view.spatialChildren(root), next: 0 },
    ];
    onPath.add(root);
    while (stack.length > 0) {
      const top = stack[stack.length - 1]!;
      if (top.next >= top.children.length) {
        onPath.delete(top.node);
        stack.pop();
        continue;
      }
      const c = top.children[top.next++]!;
      if (onPath.has(c)) cycles++;
      if (parent.has(c)) continue;
      parent.set(c, top.node);
      onPath.add(c);
      stack.push({ node: c, children: view.spatialChildren(c), next: 0 });
    }
  }
  return { parent, cycles };
}

/** Levels the tree builds below a File; a deeper breakdown ends in a notice row. */
export const TREE_DEPTH_CAP = 1000;

/** The row shown where the tree stops building a breakdown too deep to list. */
export function depthNotice(parentId: string): TreeNode {
  return {
    id: `${parentId}-deep`,
    label: '',
    icon: 'warning',
    kind: DEPTH_NOTICE,
    leaf: true,
    hasChildren: false,
  };
}

// Each model store is warned about once, not at every rebuild of the tree.
const warnedCycles = new WeakSet<ModelStore>();

/** Spatial counts of one model: direct non-spatial children plus the spatial children's counts.
 * Iterative (post-order on an explicit stack), so a breakdown thousands of levels deep costs no
 * call stack. */
function spatialCounter(
  view: ModelView,
  listed: (s: number, under: number) => boolean,
): (local: number) => number {
  const memo = new Map<number, number>();
  const direct = (local: number): number => {
    const seen = new Set<number>();
    for (const c of [...view.contained(local), ...view.aggregated(local)])
      if (!view.isSpatial(c) && !view.deleted(c)) seen.add(c);
    return seen.size;
  };
  return (start: number): number => {
    const known = memo.get(start);
    if (known !== undefined) return known;
    // A node met again while still open is a cycle and counts 0 there.
    const active = new Set<number>([start]);
    const stack: { node: number; kids: number[]; next: number; total: number }[] = [
      { node: start, kids: view.spatialChildren(start), next: 0, total: direct(start) },
    ];
    while (stack.length > 0) {
      const top = stack[stack.length - 1]!;
      if (top.next < top.kids.length) {
        const s = top.kids[top.next++]!;
        if (!listed(s, top.node) || active.has(s)) continue;
        const m = memo.get(s);
        if (m !== undefined) {
          top.total += m;
          continue;
        }
        active.add(s);
        stack.push({ node: s, kids: view.spatialChildren(s), next: 0, total: direct(s) });
        continue;
      }
      stack.pop();
      active.delete(top.node);
      memo.set(top.node, top.total);
      if (stack.length > 0) stack[stack.length - 1]!.total += top.total;
    }
    return memo.get(start)!;
  };
}

interface Ifc5Roots {
  generation: number;
  roots: number[];
}
const ifc5Cache = new WeakMap<ModelStore, Ifc5Roots>();

/** IFC5 entities that are spatial or elements and have no parent: each becomes a root. */
function ifc5Roots(view: ModelView, projectId: number | null): number[] {
  const store = view.store;
  const cached = ifc5Cache.get(store);
  if (cached && cached.generation === treeSchemaGeneration()) return cached.roots;
  const roots: number[] = [];
  const ids = store.entities.expressId;
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i]!;
    if (id === projectId) continue;
    const type = store.entities.getTypeName(id);
    if (!isSpatialClass(type) && !isTreeElementClass(store, type)) continue;
    if (view.aggregatingParents(id).length > 0 || view.containers(id).length > 0) continue;
    roots.push(id);
  }
  ifc5Cache.set(store, { generation: treeSchemaGeneration(), roots });
  return roots;
}

/** The File node's children: the project, then (IFC5) the parentless nodes, none deleted. */
function spatialRoots(view: ModelView, project: number | null): number[] {
  const roots: number[] = [];
  if (project !== null && !view.deleted(project)) roots.push(project);
  if (view.store.schemaVersion === 'IFC5')
    for (const r of ifc5Roots(view, project)) if (!view.deleted(r)) roots.push(r);
  return roots;
}

// The unedited stores' tree places, for the chains that reveal a node.
const placesCache = new WeakMap<ModelStore, { generation: number; parent: Map<number, number> }>();

function projectOf(store: ModelStore): number | null {
  const p = store.spatialHierarchy?.project;
  return p && isProject(p.type) ? p.expressId : null;
}

class SpatialBuilder {
  readonly count: (local: number) => number;
  readonly places: Map<number, number>;

  constructor(
    readonly view: ModelView,
    readonly expanded: ReadonlySet<string>,
    roots: readonly number[],
  ) {
    const { parent, cycles } = spatialPlaces(view, roots);
    this.places = parent;
    if (cycles > 0 && !warnedCycles.has(view.store)) {
      warnedCycles.add(view.store);
      console.warn(
        `model tree: ${cycles} aggregation(s) lead back into their own spatial breakdown; ` +
          'each element is listed once, under its first parent',
      );
    }
    this.count = spatialCounter(view, (s, under) => this.listedUnder(s, under));
  }

  /** Whether the spatial node `s` is listed under `under`: its first parent, or any parent of
   * a node the walk from the roots never reached. */
  listedUnder(s: number, under: number): boolean {
    const first = this.places.get(s);
    return first === undefined || first === under;
  }

  node(local: number, trail: Set<number>): TreeNode {
    return this.view.isSpatial(local) && !this.view.edits.createdNode(this.view.gid(local))
      ? this.container(local, trail)
      : this.element(local, trail);
  }

  /** Whether an open node at this depth lists its children, or the notice that it stops here. */
  private capped(node: TreeNode, trail: Set<number>): boolean {
    if (trail.size < TREE_DEPTH_CAP) return false;
    node.children = [depthNotice(node.id)];
    return true;
  }

  container(local: number, trail: Set<number>): TreeNode {
    const v = this.view;
    const gid = v.gid(local);
    const type = v.typeOf(local);
    const contained = v.contained(local).some((c) => !v.deleted(c));
    const aggregated = v
      .aggregated(local)
      .some((c) => !v.deleted(c) && (v.isSpatial(c) || v.isTreeElement(c)));
    const extra = v.extra(local);
    const id = `el-${gid}`;
    const node = elementLeaf(id, gid, v.nameOf(local), type);
    node.leaf = false;
    node.count = this.count(local);
    node.hasChildren = contained || aggregated || extra.length > 0;
    node.spatial = true;
    const elevation = isStorey(type) ? v.store.spatialHierarchy?.storeyElevations.get(local) : null;
    if (typeof elevation === 'number' && Number.isFinite(elevation))
      node.elev = elevationText(elevation);
    if (this.expanded.has(id) && !trail.has(local) && !this.capped(node, trail)) {
      // The trail is the ancestry being built, shared and undone on the way back.
      const inner = trail.add(local);
      const children: TreeNode[] = [];
      const listed = new Set<number>();
      for (const s of v.spatialChildren(local)) {
        if (!this.listedUnder(s, local)) continue;
        listed.add(s);
        children.push(this.container(s, inner));
      }
      for (const e of v.containerElements(local)) {
        listed.add(e);
        children.push(this.element(e, inner));
      }
      for (const e of extra) if (!listed.has(e)) children.push(this.node(e, inner));
      inner.delete(local);
      node.children = children;
    }
    return node;
  }

  element(local: number, trail: Set<number>): TreeNode {
    const v = this.view;
    const gid = v.gid(local);
    const created = v.edits.createdNode(gid);
    const type = created?.kind ?? v.typeOf(local);
    // A node an edit created has no parts in the file.
    const parts = created ? v.extra(local) : v.parts(local);
    const id = `el-${gid}`;
    const node = elementLeaf(id, gid, created?.name ?? v.nameOf(local), type);
    if (parts.length > 0) {
      node.leaf = false;
      node.hasChildren = true;
      node.count = parts.length;
    }
    if (
      parts.length > 0 &&
      this.expanded.has(id) &&
      !trail.has(local) &&
      !this.capped(node, trail)
    ) {
      const inner = trail.add(local);
      node.children = parts.map((p) => this.node(p, inner));
      inner.delete(local);
    }
    return node;
  }
}

/** One model's File node with its breakdown, built as far as `expanded` opens it. */
export function buildSpatialTree(
  store: ModelStore,
  modelName: string,
  expanded: ReadonlySet<string>,
  offset: number,
  fileNodeId: string,
  modelId: string,
  edits: TreeEditAccessor = NO_EDITS,
): TreeNode {
  const view = new ModelView(store, offset, edits);
  const project = projectOf(store);
  const roots = spatialRoots(view, project);
  const b = new SpatialBuilder(view, expanded, roots);
  let count = 0;
  for (const r of roots) count += r === project ? b.count(r) : view.isSpatial(r) ? b.count(r) : 1;
  const file = bareFileNode(fileNodeId, modelName, modelId);
  file.count = count;
  file.hasChildren = roots.length > 0;
  if (expanded.has(fileNodeId)) file.children = roots.map((r) => b.node(r, new Set()));
  return file;
}

/** The File node of a model the tree cannot look into. */
export function bareFileNode(fileNodeId: string, modelName: string, modelId: string): TreeNode {
  return {
    id: fileNodeId,
    label: modelName,
    icon: 'inventory_2',
    kind: 'File',
    leaf: false,
    modelId,
    count: 0,
    hasChildren: false,
  };
}

export interface TaggedFile {
  file: TreeNode;
  tag: string;
  meshIds: Iterable<number>;
}

/** Files without a tag stay on top; files sharing a trimmed tag go under one Tag node. */
export function groupFilesByTag(files: readonly TaggedFile[]): TreeNode[] {
  const out: TreeNode[] = [];
  const tags = new Map<string, TreeNode>();
  for (const f of files) {
    const tag = f.tag.trim();
    if (tag === '') {
      out.push(f.file);
      continue;
    }
    let node = tags.get(tag);
    if (!node) {
      node = {
        id: `tag-${tag}`,
        label: tag,
        icon: 'label',
        kind: 'Tag',
        leaf: false,
        count: 0,
        hasChildren: true,
        children: [],
        groupIds: [],
      };
      tags.set(tag, node);
      out.push(node);
    }
    node.children!.push(f.file);
    node.count = (node.count ?? 0) + (f.file.count ?? 0);
    for (const id of f.meshIds) node.groupIds!.push(id);
  }
  return out;
}

/** The nodes opened after a model loads: its file, and the spatial levels above the storeys. */
export function defaultExpansion(
  store: ModelStore,
  offset: number,
  fileNodeId: string,
): Set<string> {
  const out = new Set<string>([fileNodeId]);
  const project = projectOf(store);
  if (project === null) return out;
  const view = new ModelView(store, offset);
  const seen = new Set<number>();
  const stack = [project];
  while (stack.length > 0) {
    const local = stack.pop()!;
    if (seen.has(local)) continue;
    seen.add(local);
    if (isStorey(view.typeOf(local))) continue;
    const children = view.spatialChildren(local);
    if (children.length === 0) continue;
    out.add(`el-${view.gid(local)}`);
    stack.push(...children);
  }
  return out;
}

/** Node ids from the file down to the element's nearest container (the element excluded). */
export function containerChain(
  store: ModelStore,
  localId: number,
  offset: number,
  fileNodeId: string,
): string[] {
  const view = new ModelView(store, offset);
  // A spatial node is revealed under the parent the tree lists it under.
  const places = (): Map<number, number> => {
    const cached = placesCache.get(store);
    if (cached && cached.generation === treeSchemaGeneration()) return cached.parent;
    const { parent } = spatialPlaces(view, spatialRoots(view, projectOf(store)));
    placesCache.set(store, { generation: treeSchemaGeneration(), parent });
    return parent;
  };
  const chain: string[] = [];
  const seen = new Set<number>([localId]);
  let current = localId;
  for (;;) {
    const place = view.isSpatial(current) ? places().get(current) : undefined;
    const next =
      place !== undefined
        ? place >= 0
          ? place
          : undefined
        : (view.containers(current)[0] ?? view.aggregatingParents(current)[0]);
    if (next === undefined || seen.has(next)) break;
    seen.add(next);
    chain.push(`el-${view.gid(next)}`);
    current = next;
  }
  return [fileNodeId, ...chain.reverse()];
}
