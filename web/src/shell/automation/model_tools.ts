// The model tools both desktop hosts answer from the page's models: the summary (schema, unit,
// storeys, most frequent classes) and the spatial tree within its node budget.

import type { SpatialNode as StoreNode } from '../../data/model_store';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { ToolResult } from '../../panels/assistant/executor';
import { walkSpatialTrees, type SpatialNode } from '../../panels/assistant/query';
import type { Json } from '../../panels/assistant/schema';

const TYPE_LIMIT = 40;
const UNITS: [number, string][] = [
  [1, 'm'],
  [0.001, 'mm'],
  [0.01, 'cm'],
  [0.0254, 'in'],
  [0.3048, 'ft'],
];

/** "m", "mm", "cm", "in" or "ft" when the scale is within 0.1 % of one of them, else "m". */
export function lengthUnitName(scale: number): string {
  const hit = UNITS.find(([s]) => Math.abs(scale - s) <= s * 0.001);
  return hit ? hit[1] : 'm';
}

/** The open models' schema, unit, storeys and most frequent element types. */
export function modelSummary(models: readonly PageModel[]): ToolResult {
  const entries: Json[] = [];
  const storeys = new Set<string>();
  const counts = new Map<string, number>();
  let withGeometry = 0;
  for (const model of models) {
    const store = modelStoreOf(model.store);
    entries.push({
      name: model.name,
      schema: store?.schemaVersion || 'unknown',
      lengthUnit: lengthUnitName(store?.lengthUnitScale ?? 1),
    });
    if (!store) continue;
    for (const id of store.getEntitiesByType('IFCBUILDINGSTOREY')) {
      const name = store.entities.getName(id);
      if (name) storeys.add(name);
    }
    for (const global of model.meshIds) {
      withGeometry++;
      const type = store.entities.getTypeName(global - model.offset);
      if (type.toUpperCase().startsWith('IFC')) counts.set(type, (counts.get(type) ?? 0) + 1);
    }
  }
  const types = [...counts]
    .sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))
    .slice(0, TYPE_LIMIT)
    .map(([type, count]) => ({ type, count }));
  return { models: entries, totalGeometryElements: withGeometry, storeys: [...storeys], types };
}

/** A store's spatial node with global ids, as the tree walk takes it. */
export function spatialNodeOf(node: StoreNode, offset: number): SpatialNode {
  const out: SpatialNode = {
    id: node.expressId + offset,
    type: node.type,
    kind: node.type,
    name: node.name,
    elements: node.elements.map((id) => id + offset),
    children: node.children.map((c) => spatialNodeOf(c, offset)),
  };
  if (node.longName) out.longName = node.longName;
  if (typeof node.elevation === 'number') out.elevation = node.elevation;
  return out;
}

/** get_spatial_tree over the given models. */
export function spatialTreeOf(
  open: readonly PageModel[],
  args: { [key: string]: Json },
): ToolResult {
  const models = open.map((m) => {
    const project = modelStoreOf(m.store)?.spatialHierarchy?.project;
    return { name: m.name, root: project ? spatialNodeOf(project, m.offset) : null };
  });
  return walkSpatialTrees(models, {
    maxDepth: typeof args.maxDepth === 'number' ? args.maxDepth : undefined,
    includeElements: args.includeElements === true,
  });
}
