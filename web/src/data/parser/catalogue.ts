// The property and quantity names a page-parsed model offers the filter's pickers: every set the
// on-demand maps list, read once per store and kept.

import type { PropertyCatalogue } from '../native_reader/catalogue';
import { propertySet } from '../property_reader';
import { textOf } from '../record_values';
import type { ColumnarModelStore } from './columnar';

const cache = new WeakMap<ColumnarModelStore, PropertyCatalogue>();

function add(into: Map<string, Set<string>>, set: string, name: string): void {
  if (!set || !name) return;
  let names = into.get(set);
  if (!names) into.set(set, (names = new Set()));
  names.add(name);
}

/** Set name → property names, and quantity-set name → quantity names, of the whole model. */
export function propertyCatalogueOf(store: ColumnarModelStore): PropertyCatalogue {
  const known = cache.get(store);
  if (known) return known;
  const catalogue: PropertyCatalogue = { props: new Map(), quants: new Map() };
  const seen = new Set<number>();
  const sets = (map: ReadonlyMap<number, readonly number[]>) => {
    const out: number[] = [];
    for (const list of map.values())
      for (const id of list)
        if (!seen.has(id)) {
          seen.add(id);
          out.push(id);
        }
    return out;
  };
  // Type objects name sets of their own (HasPropertySets), which their occurrences show too.
  const typeSets: number[] = [];
  const table = store.entities;
  for (let row = 0; row < table.count; row++) {
    const id = table.expressId[row] as number;
    if (!table.isType(id)) continue;
    const own = store.getEntity(id)?.attributes[5];
    if (Array.isArray(own))
      for (const s of own) if (typeof s === 'number' && !seen.has(s)) typeSets.push(s);
  }
  for (const id of [...sets(store.onDemandPropertyMap), ...typeSets]) {
    const set = propertySet(store, id);
    if (set) for (const p of set.properties) add(catalogue.props, set.name, p.name);
  }
  for (const id of sets(store.onDemandQuantityMap)) {
    const record = store.getEntity(id);
    if (!record) continue;
    const name = textOf(record.attributes[2]);
    const items = Array.isArray(record.attributes[5]) ? record.attributes[5] : [];
    for (const item of items) {
      const q = typeof item === 'number' ? store.getEntity(item) : null;
      if (q) add(catalogue.quants, name, textOf(q.attributes[0]));
    }
  }
  cache.set(store, catalogue);
  return catalogue;
}
