// Composition of IFCX node records into one node graph, for a single file and for a stack of
// layers. Both end with the same shape: composed nodes keyed by path, in the order composition
// finished them (a node after the children it composed), and the roots of the graph.
//
// The single-file rules let inheritance be overwritten by the node's own opinions; the layered
// rules let the node's own keys (nulls included) shadow everything it inherits, so a stronger
// layer's null removes a value whatever the node would inherit.

import type { IfcxRecord, Reference } from './read';

export interface ComposedNode {
  path: string;
  /** Attribute key to value; no nulls. */
  attributes: Map<string, unknown>;
  /** Child name to the child's path; every target is a composed node. */
  children: Map<string, string>;
  /** Inheritance name to the resolved target path, as the node declared them. */
  inherits: Map<string, string>;
  /** The layers that define the path (layered composition only). */
  layers: string[];
}

export interface Composition {
  nodes: Map<string, ComposedNode>;
  /** Paths in the order composition completed them. */
  order: string[];
  roots: string[];
  /** Cycles and over-deep inheritance: logged, the branch dropped. */
  warnings: string[];
  /** Inheritance targets defined in none of the inheriting node's layers. */
  crossLayerReferences: number;
}

interface MergedNode {
  children: Map<string, Reference>;
  inherits: Map<string, Reference>;
  attributes: Map<string, unknown>;
  /** Which layer last set each attribute. */
  setBy: Map<string, string>;
  layers: Set<string>;
}

export const COMPOSE_WARNINGS = {
  singleCycle: (path: string): string =>
    `[ifcx] Circular reference detected, breaking cycle at: ${path}`,
  layeredCycle: (path: string): string => `Circular inheritance detected at path: ${path}`,
  tooDeep: (path: string): string => `Max inheritance depth exceeded at path: ${path}`,
} as const;

const MAX_LAYERED_DEPTH = 10;
const DELETED = 'tessik::deleted';

function emptyMerged(): MergedNode {
  return {
    children: new Map(),
    inherits: new Map(),
    attributes: new Map(),
    setBy: new Map(),
    layers: new Set(),
  };
}

function mergeRecord(into: MergedNode, record: IfcxRecord, layer: string | null): void {
  for (const [name, target] of record.children) into.children.set(name, target);
  for (const [name, target] of record.inherits) {
    if (target === null) into.inherits.delete(name);
    else into.inherits.set(name, target);
  }
  for (const [key, value] of record.attributes) {
    into.attributes.set(key, value);
    if (layer !== null) into.setBy.set(key, layer);
  }
  if (layer !== null) into.layers.add(layer);
}

function rootsOf(nodes: Map<string, ComposedNode>): string[] {
  const referenced = new Set<string>();
  for (const node of nodes.values())
    for (const child of node.children.values()) referenced.add(child);
  return [...nodes.keys()].filter((p) => !referenced.has(p));
}

/** Removes every deleted node and what hangs below it, and the links that pointed at them. */
export function applyDeletion(composition: Composition): void {
  const { nodes } = composition;
  const removed = new Set<string>();
  const stack: string[] = [];
  for (const node of nodes.values())
    if (node.attributes.get(DELETED) === true) stack.push(node.path);
  while (stack.length > 0) {
    const path = stack.pop()!;
    if (removed.has(path)) continue;
    removed.add(path);
    const node = nodes.get(path);
    if (node) for (const child of node.children.values()) stack.push(child);
  }
  for (const path of removed) nodes.delete(path);
  for (const node of nodes.values()) {
    node.attributes.delete(DELETED);
    for (const [name, child] of node.children) if (removed.has(child)) node.children.delete(name);
  }
  composition.order = composition.order.filter((p) => !removed.has(p));
  composition.roots = rootsOf(nodes);
}

/** One file: records merged per path in file order, then inherited and composed per path. */
export function composeSingle(records: readonly IfcxRecord[]): Composition {
  const merged = new Map<string, MergedNode>();
  for (const record of records) {
    let node = merged.get(record.path);
    if (!node) merged.set(record.path, (node = emptyMerged()));
    mergeRecord(node, record, null);
  }

  const nodes = new Map<string, ComposedNode>();
  const order: string[] = [];
  const warnings: string[] = [];
  const onChain = new Set<string>();

  const compose = (path: string): ComposedNode | null => {
    const done = nodes.get(path);
    if (done) return done;
    if (onChain.has(path)) {
      warnings.push(COMPOSE_WARNINGS.singleCycle(path));
      return null;
    }
    onChain.add(path);
    const own = merged.get(path);
    const attributes = new Map<string, unknown>();
    const children = new Map<string, string>();
    const inherits = new Map<string, string>();
    if (own) {
      for (const [name, target] of own.inherits) {
        if (target === null) continue;
        inherits.set(name, target);
        const base = compose(target);
        if (!base) continue;
        for (const [k, v] of base.attributes) attributes.set(k, v);
        for (const [n, c] of base.children) children.set(n, c);
      }
      for (const [key, value] of own.attributes) {
        if (value === null) attributes.delete(key);
        else attributes.set(key, value);
      }
      for (const [name, target] of own.children) {
        if (target === null) {
          children.delete(name);
          continue;
        }
        // A child on the current chain stands for an empty node: the link is not kept.
        if (compose(target)) children.set(name, target);
        else children.delete(name);
      }
    }
    onChain.delete(path);
    const node: ComposedNode = { path, attributes, children, inherits, layers: [] };
    nodes.set(path, node);
    order.push(path);
    return node;
  };

  for (const path of merged.keys()) compose(path);
  return { nodes, order, roots: rootsOf(nodes), warnings, crossLayerReferences: 0 };
}

/** One layer of a stack, in list order. */
export interface StackLayer {
  id: string;
  records: readonly IfcxRecord[];
}

export type LayeredStage = 'indexing' | 'merging' | 'inheritance' | 'tree';

/**
 * A stack of enabled layers, the last in the list the strongest. Paths without "/" are roots;
 * a path with "/" addresses a node through the child names below a root.
 */
export function composeLayered(
  layers: readonly StackLayer[],
  onStage: (stage: LayeredStage, done: number, total: number) => void = () => {},
): Composition {
  const warnings: string[] = [];

  // Indexing: the child names of the root records give the hierarchical paths.
  onStage('indexing', 0, layers.length);
  const rootChildren = new Map<string, Map<string, Reference>>();
  for (const layer of layers)
    for (const record of layer.records) {
      if (record.path.includes('/')) continue;
      let children = rootChildren.get(record.path);
      if (!children) rootChildren.set(record.path, (children = new Map()));
      for (const [name, target] of record.children) children.set(name, target);
    }
  const resolved = new Map<string, string | null>();
  const resolve = (ref: string): string | null => {
    if (rootChildren.has(ref) || !ref.includes('/')) return ref;
    const known = resolved.get(ref);
    if (known !== undefined) return known;
    const [first, ...rest] = ref.split('/');
    let at: string | null = first!;
    const seen = new Set<string>();
    for (const name of rest) {
      if (at === null || seen.has(at)) {
        at = null;
        break;
      }
      seen.add(at);
      const next: Reference | undefined = rootChildren.get(at)?.get(name);
      at = typeof next === 'string' && !next.includes('/') ? next : null;
    }
    resolved.set(ref, at);
    return at;
  };

  // Merging, weakest layer first, so later layers and later records win.
  const merged = new Map<string, MergedNode>();
  let mergedCount = 0;
  for (const layer of layers)
    for (const record of layer.records) {
      const path = resolve(record.path) ?? record.path;
      let node = merged.get(path);
      if (!node) {
        merged.set(path, (node = emptyMerged()));
        if (++mergedCount % 100 === 0) onStage('merging', mergedCount, 0);
      }
      mergeRecord(node, record, layer.id);
    }
  onStage('merging', mergedCount, mergedCount);

  // Inheritance: what each path ends with before nulls are dropped.
  const inherited = new Map<
    string,
    { attributes: Map<string, unknown>; children: Map<string, Reference> }
  >();
  const onChain = new Set<string>();
  let crossLayerReferences = 0;
  const inherit = (
    path: string,
    depth: number,
  ): { attributes: Map<string, unknown>; children: Map<string, Reference> } | null => {
    const done = inherited.get(path);
    if (done) return done;
    if (onChain.has(path)) {
      warnings.push(COMPOSE_WARNINGS.layeredCycle(path));
      return null;
    }
    if (depth > MAX_LAYERED_DEPTH) {
      warnings.push(COMPOSE_WARNINGS.tooDeep(path));
      return null;
    }
    const own = merged.get(path)!;
    onChain.add(path);
    const attributes = new Map(own.attributes);
    const children = new Map(own.children);
    const fromBase = new Set<string>();
    const childFromBase = new Set<string>();
    for (const target of own.inherits.values()) {
      if (target === null) continue;
      const at = resolve(target);
      const base = at === null ? undefined : merged.get(at);
      if (at === null || !base) continue;
      if (![...base.layers].some((l) => own.layers.has(l))) crossLayerReferences++;
      const got = inherit(at, depth + 1);
      if (!got) continue;
      for (const [k, v] of got.attributes)
        if (!own.attributes.has(k) || fromBase.has(k)) {
          attributes.set(k, v);
          fromBase.add(k);
        }
      for (const [n, c] of got.children)
        if (!own.children.has(n) || childFromBase.has(n)) {
          children.set(n, c);
          childFromBase.add(n);
        }
    }
    onChain.delete(path);
    const result = { attributes, children };
    inherited.set(path, result);
    return result;
  };
  let inheritedCount = 0;
  for (const path of merged.keys()) {
    inherit(path, 0);
    if (++inheritedCount % 100 === 0) onStage('inheritance', inheritedCount, merged.size);
  }
  onStage('inheritance', merged.size, merged.size);

  // Tree: composed nodes without nulls, children through the path index.
  const nodes = new Map<string, ComposedNode>();
  const order: string[] = [];
  const building = new Set<string>();
  const build = (path: string): ComposedNode | null => {
    const done = nodes.get(path);
    if (done) return done;
    if (building.has(path)) return null;
    const own = merged.get(path)!;
    // A path whose inheritance was broken keeps only its own opinions.
    const got = inherited.get(path) ?? { attributes: own.attributes, children: own.children };
    building.add(path);
    const attributes = new Map<string, unknown>();
    for (const [k, v] of got.attributes) if (v !== null) attributes.set(k, v);
    const children = new Map<string, string>();
    for (const [name, ref] of got.children) {
      if (ref === null) continue;
      const target = resolve(ref) ?? ref;
      if (!merged.has(target)) continue;
      if (build(target)) children.set(name, target);
    }
    const inherits = new Map<string, string>();
    for (const [name, ref] of own.inherits)
      if (ref !== null) inherits.set(name, resolve(ref) ?? ref);
    building.delete(path);
    const node: ComposedNode = { path, attributes, children, inherits, layers: [...own.layers] };
    nodes.set(path, node);
    order.push(path);
    return node;
  };
  for (const path of merged.keys()) build(path);
  onStage('tree', nodes.size, nodes.size);

  return { nodes, order, roots: rootsOf(nodes), warnings, crossLayerReferences };
}
