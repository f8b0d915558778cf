// An IFCX model opened by the native viewer, for the page's panels: the native reader's entity
// table (each entity's attributes already composed, inherited ones included) turned into a
// composition, so the Properties panel reads its sets as it does for a model the page composed.
// The native express ids are kept: the selection names elements by them.

import type { Composition, ComposedNode } from './compose';
import { modelOfComposition, type IfcxModel } from './composer';
import { IfcxIdentity } from './entities';

interface NativeEntity {
  expressId: number;
  path: string;
  type: string;
  name: string;
  attributes: Record<string, unknown>;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function entityOf(raw: unknown): NativeEntity | null {
  if (!isRecord(raw)) return null;
  const { expressId, path, type, name, attributes } = raw;
  if (typeof expressId !== 'number' || !Number.isInteger(expressId) || expressId <= 0) return null;
  if (typeof path !== 'string' || path === '') return null;
  return {
    expressId,
    path,
    type: typeof type === 'string' ? type : '',
    name: typeof name === 'string' ? name : '',
    attributes: isRecord(attributes) ? attributes : {},
  };
}

// The native reader sends the class as the entity's type and leaves it out of the attributes.
const CLASS = 'bsi::ifc::class';

function attributesOf(e: NativeEntity): Map<string, unknown> {
  const map = new Map(Object.entries(e.attributes));
  if (!map.has(CLASS) && e.type !== '') map.set(CLASS, { code: e.type });
  return map;
}

/** The model of a `native_ifcx_metadata` reply; null when the reply holds no entity. */
export function ifcxModelFromMetadata(meta: unknown, fileSize: number): IfcxModel | null {
  if (!isRecord(meta) || !Array.isArray(meta.entities)) return null;
  const entities = meta.entities.map(entityOf).filter((e): e is NativeEntity => e !== null);
  if (entities.length === 0) return null;
  const byId = new Map(entities.map((e) => [e.expressId, e]));
  const nodes = new Map<string, ComposedNode>();
  for (const e of entities)
    nodes.set(e.path, {
      path: e.path,
      attributes: attributesOf(e),
      children: new Map(),
      inherits: new Map(),
      layers: [],
    });
  const hasParent = new Set<string>();
  for (const edge of Array.isArray(meta.edges) ? meta.edges : []) {
    if (!isRecord(edge)) continue;
    const from = byId.get(edge.from as number);
    const to = byId.get(edge.to as number);
    if (!from || !to || from === to) continue;
    nodes.get(from.path)!.children.set(to.name || to.path, to.path);
    hasParent.add(to.path);
  }
  const order = entities.map((e) => e.path);
  const composition: Composition = {
    nodes,
    order,
    roots: order.filter((p) => !hasParent.has(p)),
    warnings: [],
    crossLayerReferences: 0,
  };
  const identity = new IfcxIdentity();
  for (const e of entities) identity.assign(e.path, e.expressId);
  const made = modelOfComposition(composition, fileSize, { identity, log: () => {} });
  return made.ok ? made.model : null;
}
