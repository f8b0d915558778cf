// The spatial hierarchy of a composed IFCX model, from its IfcProject down: spatial children
// become nodes, everything else below a spatial node (not descending into further spatial nodes
// or space boundaries) becomes its elements.

import type { SpatialHierarchy, SpatialNode } from '../../data/model_store';
import type { Composition, ComposedNode } from './compose';
import { classOf, plainValue, SPATIAL_CLASSES, type IfcxEntity } from './entities';

const BOUNDARY = 'bsi::ifc::spaceBoundary';
const STOREY = 'IfcBuildingStorey';
const NEAREST_STOREY = 1;

function storeyElevation(node: ComposedNode): number {
  const given = plainValue(node.attributes.get('bsi::ifc::prop::Elevation'));
  if (typeof given === 'number' && Number.isFinite(given)) return given;
  const xform = node.attributes.get('usd::xformop');
  const rows =
    typeof xform === 'object' && xform !== null
      ? plainValue((xform as Record<string, unknown>).transform)
      : null;
  const z = Array.isArray(rows) && Array.isArray(rows[3]) ? rows[3][2] : undefined;
  return typeof z === 'number' && Number.isFinite(z) ? z : 0;
}

function boundaryTarget(node: ComposedNode): string | null {
  const value = node.attributes.get(BOUNDARY);
  const related =
    typeof value === 'object' && value !== null
      ? (value as Record<string, unknown>).relatedelement
      : null;
  const ref =
    typeof related === 'object' && related !== null
      ? (related as Record<string, unknown>).ref
      : null;
  return typeof ref === 'string' ? ref : null;
}

export function buildIfcxHierarchy(
  composition: Composition,
  entities: readonly IfcxEntity[],
): SpatialHierarchy {
  const { nodes } = composition;
  const byPath = new Map(entities.map((e) => [e.path, e]));
  const byStorey = new Map<number, number[]>();
  const byBuilding = new Map<number, number[]>();
  const bySite = new Map<number, number[]>();
  const bySpace = new Map<number, number[]>();
  const storeyElevations = new Map<number, number>();
  const elementToStorey = new Map<number, number>();
  const elementToContainer = new Map<number, number>();
  const ambiguousStorey = new Set<number>();
  const reachable = new Set<number>();
  const parentOf = new Map<number, SpatialNode>();
  const spatialById = new Map<number, SpatialNode>();

  // Membership beside each list, so that long lists stay linear to fill.
  const members = new Map<number[], Set<number>>();
  const append = (list: number[], id: number): void => {
    let set = members.get(list);
    if (!set) members.set(list, (set = new Set(list)));
    if (set.has(id)) return;
    set.add(id);
    list.push(id);
  };
  const push = (map: Map<number, number[]>, key: number, id: number): void => {
    let list = map.get(key);
    if (!list) map.set(key, (list = []));
    append(list, id);
  };

  /** Entities of a subtree, not descending into spatial nodes or space boundaries. */
  const collect = (path: string, out: number[], seen: Set<string>): void => {
    if (seen.has(path)) return;
    seen.add(path);
    const node = nodes.get(path);
    if (!node) return;
    const cls = classOf(node);
    if (cls && (SPATIAL_CLASSES.has(cls) || cls.startsWith('IfcRelSpaceBoundary'))) return;
    const e = byPath.get(path);
    if (e) out.push(e.expressId);
    for (const child of node.children.values()) collect(child, out, seen);
  };

  const project = composition.order.find((p) => classOf(nodes.get(p)!) === 'IfcProject');
  const visit = (path: string, chain: Set<string>): SpatialNode => {
    const node = nodes.get(path)!;
    const entity = byPath.get(path);
    const type = classOf(node) ?? '';
    const name = entity?.name ?? '';
    const longRaw = plainValue(node.attributes.get('bsi::ifc::prop::LongName'));
    const longName = typeof longRaw === 'string' ? longRaw.trim() : '';
    const out: SpatialNode = {
      expressId: entity?.expressId ?? 0,
      type,
      name,
      ...(longName && longName !== name ? { longName } : {}),
      children: [],
      elements: [],
    };
    if (type === STOREY) out.elevation = storeyElevation(node);
    if (out.expressId) {
      reachable.add(out.expressId);
      spatialById.set(out.expressId, out);
    }
    const inner = new Set(chain).add(path);
    for (const child of node.children.values()) {
      if (inner.has(child)) continue;
      const c = nodes.get(child);
      if (!c) continue;
      const cls = classOf(c);
      if (cls && SPATIAL_CLASSES.has(cls)) {
        const sub = visit(child, inner);
        if (sub.expressId) parentOf.set(sub.expressId, out);
        out.children.push(sub);
      } else if (cls?.startsWith('IfcRelSpaceBoundary') && type === 'IfcSpace') {
        const target = boundaryTarget(c);
        const e = target === null ? undefined : byPath.get(target);
        if (e) append(out.elements, e.expressId);
      } else {
        const found: number[] = [];
        collect(child, found, new Set(inner));
        if (type === 'IfcSpace') {
          const target = boundaryTarget(c);
          const e = target === null ? undefined : byPath.get(target);
          if (e) found.push(e.expressId);
        }
        for (const id of found) append(out.elements, id);
      }
    }
    return out;
  };

  const root: SpatialNode = project
    ? visit(project, new Set())
    : { expressId: 0, type: 'IfcProject', name: 'Unknown Project', children: [], elements: [] };

  // An element counts at each spatial level above it: its storey's, building's and site's lists.
  const walk = (
    node: SpatialNode,
    storey: number | null,
    building: number | null,
    site: number | null,
  ): void => {
    const id = node.expressId;
    if (node.type === STOREY && id) {
      storey = id;
      storeyElevations.set(id, node.elevation ?? 0);
      byStorey.set(id, byStorey.get(id) ?? []);
    }
    if (node.type === 'IfcBuilding' && id) building = id;
    if (node.type === 'IfcSite' && id) site = id;
    if (node.type === 'IfcSpace' && id) for (const e of node.elements) push(bySpace, id, e);
    for (const e of node.elements) {
      if (id) elementToContainer.set(e, id);
      if (storey !== null) {
        const earlier = elementToStorey.get(e);
        if (earlier !== undefined && earlier !== storey) ambiguousStorey.add(e);
        else elementToStorey.set(e, storey);
        push(byStorey, storey, e);
      }
      if (building !== null) push(byBuilding, building, e);
      if (site !== null) push(bySite, site, e);
    }
    for (const child of node.children) {
      if (
        (child.type === 'IfcSpace' || child.type === 'IfcSpatialZone') &&
        node.type === STOREY &&
        child.expressId
      )
        elementToStorey.set(child.expressId, id);
      walk(child, storey, building, site);
    }
  };
  walk(root, null, null, null);

  return {
    project: root,
    byStorey,
    byBuilding,
    bySite,
    bySpace,
    storeyElevations,
    storeyHeights: new Map(),
    elementToStorey,
    elementToContainer,
    ambiguousStorey,
    reachableSpatialNodes: reachable,
    getStoreyElements: (storeyId) => byStorey.get(storeyId) ?? [],
    getStoreyByElevation: (z) => {
      let best: number | null = null;
      let bestDistance = Infinity;
      for (const [id, elevation] of storeyElevations) {
        const d = Math.abs(elevation - z);
        if (d > NEAREST_STOREY) continue;
        if (d < bestDistance || (d === bestDistance && best !== null && id < best)) {
          best = id;
          bestDistance = d;
        }
      }
      return best;
    },
    getContainingSpace: (id) => {
      for (const [space, list] of bySpace) if (list.includes(id)) return space;
      return null;
    },
    getPath: (id) => {
      let at = spatialById.get(id) ?? spatialById.get(elementToContainer.get(id) ?? -1);
      const path: SpatialNode[] = [];
      while (at) {
        path.unshift(at);
        at = parentOf.get(at.expressId);
      }
      return path;
    },
  };
}
