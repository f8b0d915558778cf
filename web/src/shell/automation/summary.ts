// The open models in brief, as both hosts' get_model_summary answers: schema, length unit,
// storeys and the most frequent element types.

import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { Json } from '../../panels/assistant/schema';
import type { ToolResult } from '../../panels/assistant/executor';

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
