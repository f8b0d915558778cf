// What the rule editor offers to pick from: the classes and storeys of the loaded models, and the
// property and quantity names the native catalogue knows (or, for a model parsed in the page, its
// own on-demand property sets).

import { nativeCarrierOf } from '../../data/filter/context';
import { getPropertyCatalogue } from '../../data/native_reader/catalogue';
import { propertyCatalogueOf } from '../../data/parser/catalogue';
import { ColumnarModelStore } from '../../data/parser/columnar';
import { modelStoreOf } from '../../data/sync/store';
import type { PageModel } from '../../data/sync/models';
import type { PickerData } from './RuleEditor';
import { isSpatialClass } from '../../data/spatial_classes';
import { isTreeElementClass } from '../tree/classes';

/** The abstract families a class rule may name, listed before the model's own classes. */
const FAMILIES = [
  'IfcElement',
  'IfcBuildingElement',
  'IfcBuiltElement',
  'IfcDistributionElement',
  'IfcElementComponent',
  'IfcFeatureElement',
];

const byName = (a: string, b: string) => a.localeCompare(b);

export function classesAndStoreys(models: readonly PageModel[]): {
  classes: string[];
  storeys: string[];
} {
  const classes = new Set<string>();
  const storeys = new Set<string>();
  for (const model of models) {
    const store = modelStoreOf(model.store);
    if (!store) continue;
    const ids = store.entities.expressId;
    for (let i = 0; i < ids.length; i++) {
      const id = ids[i]!;
      const name = store.entities.getTypeName(id);
      if (!name || classes.has(name)) continue;
      // Elements and spatial levels: the table also lists relationships, units and materials.
      if (store.entities.hasGeometry(id) || isSpatialClass(name) || isTreeElementClass(store, name))
        classes.add(name);
    }
    for (const id of store.entityIndex.byType.get('IFCBUILDINGSTOREY') ?? []) {
      const name = store.entities.getName(id);
      if (name) storeys.add(name);
    }
  }
  const own = [...classes].filter((c) => !FAMILIES.includes(c)).sort(byName);
  return { classes: [...FAMILIES, ...own], storeys: [...storeys].sort(byName) };
}

function merge(into: Map<string, Set<string>>, from: Map<string, Set<string>>): void {
  for (const [set, names] of from) {
    const target = into.get(set) ?? new Set<string>();
    for (const n of names) target.add(n);
    into.set(set, target);
  }
}

/** Reads the catalogue signals: a view calling this re-renders when a catalogue arrives. */
export function pickerData(
  models: readonly PageModel[],
  base: { classes: string[]; storeys: string[] },
): PickerData {
  const propertySets = new Map<string, Set<string>>();
  const quantitySets = new Map<string, Set<string>>();
  for (const model of models) {
    const store = modelStoreOf(model.store);
    const carrier = nativeCarrierOf(model, store);
    const catalogue =
      carrier !== null
        ? getPropertyCatalogue(carrier)
        : store instanceof ColumnarModelStore
          ? propertyCatalogueOf(store)
          : null;
    if (!catalogue) continue;
    merge(propertySets, catalogue.props);
    merge(quantitySets, catalogue.quants);
  }
  return { ...base, propertySets, quantitySets };
}
