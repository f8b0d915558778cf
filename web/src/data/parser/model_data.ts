// The page's view of a model it parsed from its own bytes: the data seam every synchroniser reads,
// answered from the columnar store, whose property and quantity sets are read on demand.

import type { EntityInfo, GridData, ModelData, ValueSet } from '../sync/store';
import { typeMatches } from '../sync/store';
import type { ModelStore, PropertySet, QuantitySet } from '../model_store';
import type { ColumnarModelStore } from './columnar';

function propertyValues(set: PropertySet): ValueSet {
  const values: Record<string, unknown> = {};
  for (const p of set.properties) if (!(p.name in values)) values[p.name] = p.value;
  return { name: set.name, values };
}

function quantityValues(set: QuantitySet): ValueSet {
  const values: Record<string, unknown> = {};
  for (const q of set.quantities) if (!(q.name in values)) values[q.name] = q.value;
  return { name: set.name, values };
}

export class ColumnarModelData implements ModelData {
  constructor(readonly store: ColumnarModelStore) {}

  get schema(): string {
    return this.store.schemaVersion;
  }

  get lengthUnitScale(): number {
    return this.store.lengthUnitScale;
  }

  entity(id: number): EntityInfo | null {
    const table = this.store.entities;
    if (table.row(id) < 0) return null;
    return {
      expressId: id,
      type: table.getTypeName(id),
      name: table.getName(id),
      globalId: table.getGlobalId(id),
      hasGeometry: table.hasGeometry(id),
    };
  }

  ids(): number[] {
    return Array.from(this.store.entities.expressId);
  }

  geometryIds(): number[] {
    const table = this.store.entities;
    return this.ids().filter((id) => table.hasGeometry(id));
  }

  idsOfTypes(types: ReadonlySet<string>): number[] {
    const table = this.store.entities;
    return this.ids().filter((id) => typeMatches(table.getTypeName(id), this.schema, types));
  }

  /** Every keyword of the scan's type index, shapes included. */
  typeKeywords(): string[] {
    return [...this.store.entityIndex.byType.keys()];
  }

  async attributes(id: number): Promise<Record<string, unknown>> {
    const table = this.store.entities;
    if (table.row(id) < 0) return {};
    return {
      GlobalId: table.getGlobalId(id),
      Name: table.getName(id),
      Description: table.getDescription(id),
      ObjectType: table.getObjectType(id),
    };
  }

  async propertySets(id: number): Promise<ValueSet[]> {
    return this.store.getProperties(id).map(propertyValues);
  }

  async quantitySets(id: number): Promise<ValueSet[]> {
    return this.store.getQuantities(id).map(quantityValues);
  }

  // Grids of page-parsed models come with the grid overlay's own reader.
  async grids(): Promise<GridData[]> {
    return [];
  }

  modelStore(): ModelStore {
    return this.store;
  }
}
