// What material and classification rules read of an element: the names in its material
// definitions and its classification references, walked through the parsed records. A record a
// native model has not fetched yet reads as absent; the filter's read-until-stable loop runs the
// pass again once it has arrived.

import { RelationshipType, type ModelStore, type StepEntity } from '../model_store';
import { attrText } from '../record_values';

function entity(store: ModelStore, id: unknown): StepEntity | null {
  return typeof id === 'number' && id > 0 ? store.getEntity(id) : null;
}

function refs(v: unknown): number[] {
  return Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number') : [];
}

function materialName(store: ModelStore, id: unknown): string {
  const m = entity(store, id);
  return m && m.type === 'IFCMATERIAL' ? attrText(m, 0) : '';
}

// The names one material definition stands for.
function definitionNames(store: ModelStore, id: number, out: string[], depth = 0): void {
  const e = entity(store, id);
  if (!e || depth > 4) return;
  const push = (name: string) => {
    if (name !== '') out.push(name);
  };
  const parts = (list: unknown, materialAt: number, nameAt: number) => {
    for (const partId of refs(list)) {
      const part = entity(store, partId);
      if (!part) continue;
      push(materialName(store, part.attributes[materialAt]));
      push(attrText(part, nameAt));
    }
  };
  switch (e.type) {
    case 'IFCMATERIAL':
      push(attrText(e, 0));
      break;
    case 'IFCMATERIALLAYERSETUSAGE':
    case 'IFCMATERIALPROFILESETUSAGE':
    case 'IFCMATERIALPROFILESETUSAGETAPERING': {
      const set = e.attributes[0];
      if (typeof set === 'number') definitionNames(store, set, out, depth + 1);
      break;
    }
    case 'IFCMATERIALLAYERSET':
      push(attrText(e, 1));
      parts(e.attributes[0], 0, 3);
      break;
    case 'IFCMATERIALCONSTITUENTSET':
      push(attrText(e, 0));
      parts(e.attributes[2], 2, 0);
      break;
    case 'IFCMATERIALPROFILESET':
      push(attrText(e, 0));
      parts(e.attributes[2], 2, 0);
      break;
    case 'IFCMATERIALLAYER':
      push(materialName(store, e.attributes[0]));
      push(attrText(e, 3));
      break;
    case 'IFCMATERIALCONSTITUENT':
    case 'IFCMATERIALPROFILE':
      push(materialName(store, e.attributes[2]));
      push(attrText(e, 0));
      break;
    case 'IFCMATERIALLIST':
      for (const m of refs(e.attributes[0])) push(materialName(store, m));
      break;
    default:
      break;
  }
}

/** The material definitions associated with an element. */
export function materialDefinitionsOf(store: ModelStore, id: number): readonly number[] {
  return (
    store.onDemandMaterialMap?.get(id) ??
    store.relationships.inverse.getTargets(id, RelationshipType.AssociatesMaterial)
  );
}

export function materialNamesOf(store: ModelStore, id: number): string[] {
  const out: string[] = [];
  for (const def of materialDefinitionsOf(store, id)) definitionNames(store, def, out);
  return [...new Set(out)];
}

export interface ClassificationRef {
  system: string;
  identification: string;
  name: string;
}

// The name of the classification system a reference belongs to, up its ReferencedSource chain.
function systemOf(store: ModelStore, e: StepEntity): string {
  let current: StepEntity | null = e;
  const seen = new Set<number>();
  while (current && !seen.has(current.expressId)) {
    seen.add(current.expressId);
    if (current.type === 'IFCCLASSIFICATION') return attrText(current, 3);
    if (current.type !== 'IFCCLASSIFICATIONREFERENCE') return '';
    current = entity(store, current.attributes[3]);
  }
  return '';
}

export function classificationRelatingOf(store: ModelStore, id: number): readonly number[] {
  return (
    store.onDemandClassificationMap?.get(id) ??
    store.relationships.inverse.getTargets(id, RelationshipType.AssociatesClassification)
  );
}

export function classificationsOf(store: ModelStore, id: number): ClassificationRef[] {
  const out: ClassificationRef[] = [];
  for (const refId of classificationRelatingOf(store, id)) {
    const e = entity(store, refId);
    if (!e) continue;
    if (e.type === 'IFCCLASSIFICATIONREFERENCE')
      out.push({
        system: systemOf(store, e),
        identification: attrText(e, 1),
        name: attrText(e, 2),
      });
    else if (e.type === 'IFCCLASSIFICATION')
      out.push({ system: attrText(e, 3), identification: '', name: attrText(e, 3) });
  }
  return out;
}
