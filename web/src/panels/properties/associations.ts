// What an element is associated with in its file: its material definition, documents and
// approvals, classification references, its type object and the assembly it is part of.

import type { ModelStore } from '../../data/model_store';
import { RelationshipType } from '../../data/model_store';
import { isSpatialClass } from '../../data/spatial_classes';
import { formatLength } from './format';
import { numberOf, recordOf, refOf, refsOf, textOf } from '../../data/record_values';

export interface LabelledValue {
  /** Already a text for the reader, or a translation key with a number (`n`). */
  label: string;
  /** Set when the label is a numbered translation key ("properties.layerN"). */
  labelKey?: string;
  n?: number;
  value: string;
}

export interface MaterialInfo {
  kind: 'none' | 'single' | 'layers' | 'constituents' | 'profiles' | 'list' | 'reassigned';
  /** The set's own name, when it has one. */
  setName: string;
  rows: LabelledValue[];
}

export const NO_MATERIAL: MaterialInfo = { kind: 'none', setName: '', rows: [] };

const MATERIAL_TYPES = [
  'IFCMATERIAL',
  'IFCMATERIALLAYERSET',
  'IFCMATERIALLAYERSETUSAGE',
  'IFCMATERIALCONSTITUENTSET',
  'IFCMATERIALPROFILESET',
  'IFCMATERIALPROFILESETUSAGE',
  'IFCMATERIALLIST',
];

function materialName(store: ModelStore, id: number | null): string {
  const m = recordOf(store, id, 'IFCMATERIAL');
  return m ? textOf(m.attributes[0]) : '';
}

export function materialCategory(store: ModelStore, id: number | null): string {
  const m = recordOf(store, id, 'IFCMATERIAL');
  return m ? textOf(m.attributes[2]) : '';
}

/** The material definition the element's IfcRelAssociatesMaterial names, if any. */
export function materialDefinitionOf(store: ModelStore, id: number): number | null {
  const candidates: number[] = [];
  for (const e of store.relationships.inverse.getEdges(id, RelationshipType.AssociatesMaterial))
    candidates.push(e.relationshipId, e.target);
  candidates.push(...(store.onDemandMaterialMap?.get(id) ?? []));
  for (const c of candidates) {
    const e = store.getEntity(c);
    if (!e) continue;
    const type = e.type.toUpperCase();
    if (type === 'IFCRELASSOCIATESMATERIAL') {
      const target = refOf(e.attributes[5]);
      if (target !== null) return target;
    } else if (MATERIAL_TYPES.includes(type)) return c;
  }
  return null;
}

/** The element's materials as rows, reading through set usages to the sets. */
export function materialInfoOf(
  store: ModelStore,
  id: number,
  lengthScale: number,
  locale?: string,
): MaterialInfo {
  let defId = materialDefinitionOf(store, id);
  let def = recordOf(store, defId);
  if (!def) return NO_MATERIAL;
  const usage = def.type.toUpperCase();
  if (usage === 'IFCMATERIALLAYERSETUSAGE' || usage === 'IFCMATERIALPROFILESETUSAGE') {
    defId = refOf(def.attributes[0]);
    def = recordOf(store, defId);
    if (!def) return NO_MATERIAL;
  }
  const a = def.attributes;
  switch (def.type.toUpperCase()) {
    case 'IFCMATERIAL': {
      const rows: LabelledValue[] = [{ label: 'properties.materialName', value: textOf(a[0]) }];
      const category = textOf(a[2]);
      if (category) rows.push({ label: 'properties.materialCategory', value: category });
      return { kind: 'single', setName: '', rows };
    }
    case 'IFCMATERIALLAYERSET': {
      const rows = refsOf(a[0]).map((layerId, i) => {
        const layer = recordOf(store, layerId, 'IFCMATERIALLAYER');
        const name = layer ? materialName(store, refOf(layer.attributes[0])) : '';
        const thickness = layer ? numberOf(layer.attributes[1]) : null;
        const parts = [
          name,
          thickness === null ? '' : formatLength(thickness, lengthScale, locale),
        ];
        return {
          label: '',
          labelKey: 'properties.layerN',
          n: i + 1,
          value: parts.filter((p) => p !== '').join(' · '),
        };
      });
      return { kind: 'layers', setName: textOf(a[1]), rows };
    }
    case 'IFCMATERIALCONSTITUENTSET': {
      const rows = refsOf(a[2]).map((cid, i) => {
        const c = recordOf(store, cid, 'IFCMATERIALCONSTITUENT');
        const name = c ? textOf(c.attributes[0]) : '';
        const matId = c ? refOf(c.attributes[2]) : null;
        const value = materialName(store, matId) || (c ? textOf(c.attributes[4]) : '');
        return name
          ? { label: name, value }
          : { label: '', labelKey: 'properties.constituentN', n: i + 1, value };
      });
      return { kind: 'constituents', setName: textOf(a[0]), rows };
    }
    case 'IFCMATERIALPROFILESET': {
      const rows = refsOf(a[2]).map((pid, i) => {
        const p = recordOf(store, pid, 'IFCMATERIALPROFILE');
        const name = p ? textOf(p.attributes[0]) : '';
        const matId = p ? refOf(p.attributes[2]) : null;
        const value = materialName(store, matId) || (p ? textOf(p.attributes[5]) : '');
        return name
          ? { label: name, value }
          : { label: '', labelKey: 'properties.profileN', n: i + 1, value };
      });
      return { kind: 'profiles', setName: textOf(a[0]), rows };
    }
    case 'IFCMATERIALLIST': {
      const rows = refsOf(a[0]).map((mid, i) => ({
        label: '',
        labelKey: 'properties.materialN',
        n: i + 1,
        value: materialName(store, mid),
      }));
      return { kind: 'list', setName: '', rows };
    }
    default:
      return NO_MATERIAL;
  }
}

export interface DocumentEntry {
  relationshipId: number;
  documentId: number;
  /** Associated through the element's type object. */
  viaType: boolean;
  identification: string;
  name: string;
  description: string;
  location: string;
  purpose: string;
  intendedUse: string;
  revision: string;
}

type DocFields = Omit<DocumentEntry, 'relationshipId' | 'documentId' | 'viaType'>;

const EMPTY_DOC: DocFields = {
  identification: '',
  name: '',
  description: '',
  location: '',
  purpose: '',
  intendedUse: '',
  revision: '',
};

function informationFields(
  store: ModelStore,
  id: number | null,
  ifc2x3: boolean,
): DocFields | null {
  const info = recordOf(store, id, 'IFCDOCUMENTINFORMATION');
  if (!info) return null;
  const a = info.attributes;
  return {
    identification: textOf(a[0]),
    name: textOf(a[1]),
    description: textOf(a[2]),
    location: ifc2x3 ? '' : textOf(a[3]),
    purpose: textOf(a[4]),
    intendedUse: textOf(a[5]),
    revision: textOf(a[7]),
  };
}

// In IFC2X3 a reference does not name its information; the information lists its references.
function informationListing(store: ModelStore, refId: number): number | null {
  for (const id of store.getEntitiesByType('IFCDOCUMENTINFORMATION')) {
    const info = store.getEntity(id);
    if (info && refsOf(info.attributes[3]).includes(refId)) return id;
  }
  return null;
}

function fill(base: DocFields, from: DocFields | null): DocFields {
  if (!from) return base;
  const out = { ...base };
  for (const key of Object.keys(out) as (keyof DocFields)[]) if (!out[key]) out[key] = from[key];
  return out;
}

function documentFields(store: ModelStore, id: number, ifc2x3: boolean): DocFields | null {
  const e = store.getEntity(id);
  if (!e) return null;
  const type = e.type.toUpperCase();
  if (type === 'IFCDOCUMENTINFORMATION') return informationFields(store, id, ifc2x3);
  if (type !== 'IFCDOCUMENTREFERENCE') return null;
  const a = e.attributes;
  const own: DocFields = {
    ...EMPTY_DOC,
    location: textOf(a[0]),
    identification: textOf(a[1]),
    name: textOf(a[2]),
    description: ifc2x3 ? '' : textOf(a[3]),
  };
  const infoId = ifc2x3 ? informationListing(store, id) : refOf(a[4]);
  return fill(own, informationFields(store, infoId, ifc2x3));
}

export interface Related {
  /** The element's own express id. */
  id: number;
  /** Its type object's, when it has one. */
  typeId: number | null;
  /** True for a relationship an edit deleted. */
  isDeleted: (relationshipId: number) => boolean;
  /** A relationship's related objects as edits left them, or null when no edit touched them. */
  related?: (relationshipId: number) => readonly number[] | null;
}

/** Up to this many relationships of a kind are read whole; beyond, the graph's edges index them. */
export const RELATION_SCAN_LIMIT = 2000;

/**
 * The relationships of `relType` that may name the element or its type: all of them in a small
 * model, else the ones the relationship graph links to either (a large model would otherwise
 * have every record of the kind fetched and parsed for one selection).
 */
function candidateRelations(
  store: ModelStore,
  who: Related,
  kind: number,
  relType: string,
): number[] {
  const all = store.getEntitiesByType(relType);
  if (all.length <= RELATION_SCAN_LIMIT) return all;
  const out = new Set<number>();
  for (const id of who.typeId === null ? [who.id] : [who.id, who.typeId])
    for (const table of [store.relationships.inverse, store.relationships.forward])
      for (const e of table.getEdges(id, kind)) {
        out.add(e.relationshipId);
        for (const shadowed of e.shadowedRelationshipIds ?? []) out.add(shadowed);
      }
  return [...out].sort((a, b) => a - b);
}

function relatedVia(
  relId: number,
  e: { attributes: unknown[] },
  who: Related,
): 'self' | 'type' | null {
  const related = who.related?.(relId) ?? refsOf(e.attributes[4]);
  if (related.includes(who.id)) return 'self';
  if (who.typeId !== null && related.includes(who.typeId)) return 'type';
  return null;
}

/** The documents associated with the element or its type, from the file. */
export function documentsOf(store: ModelStore, who: Related): DocumentEntry[] {
  const ifc2x3 = store.schemaVersion.toUpperCase() === 'IFC2X3';
  const out: DocumentEntry[] = [];
  for (const relId of candidateRelations(
    store,
    who,
    RelationshipType.AssociatesDocument,
    'IFCRELASSOCIATESDOCUMENT',
  )) {
    if (who.isDeleted(relId)) continue;
    const rel = store.getEntity(relId);
    if (!rel) continue;
    const via = relatedVia(relId, rel, who);
    if (!via) continue;
    const docId = refOf(rel.attributes[5]);
    if (docId === null) continue;
    const fields = documentFields(store, docId, ifc2x3);
    if (!fields) continue;
    if (!fields.name && !fields.location && !fields.identification && !fields.purpose) continue;
    out.push({ relationshipId: relId, documentId: docId, viaType: via === 'type', ...fields });
  }
  return out;
}

export interface ApprovalEntry {
  relationshipId: number;
  approvalId: number;
  viaType: boolean;
  identifier: string;
  name: string;
  description: string;
  status: string;
  level: string;
  qualifier: string;
  time: string;
}

function approvalFields(store: ModelStore, id: number, ifc2x3: boolean) {
  const e = recordOf(store, id, 'IFCAPPROVAL');
  if (!e) return null;
  const a = e.attributes;
  if (ifc2x3)
    return {
      description: textOf(a[0]),
      time: '',
      status: textOf(a[2]),
      level: textOf(a[3]),
      qualifier: textOf(a[4]),
      name: textOf(a[5]),
      identifier: textOf(a[6]),
    };
  return {
    identifier: textOf(a[0]),
    name: textOf(a[1]),
    description: textOf(a[2]),
    time: textOf(a[3]),
    status: textOf(a[4]),
    level: textOf(a[5]),
    qualifier: textOf(a[6]),
  };
}

/** The approvals associated with the element or its type, from the file. */
export function approvalsOf(store: ModelStore, who: Related): ApprovalEntry[] {
  const ifc2x3 = store.schemaVersion.toUpperCase() === 'IFC2X3';
  const out: ApprovalEntry[] = [];
  for (const relId of candidateRelations(
    store,
    who,
    RelationshipType.AssociatesApproval,
    'IFCRELASSOCIATESAPPROVAL',
  )) {
    if (who.isDeleted(relId)) continue;
    const rel = store.getEntity(relId);
    if (!rel) continue;
    const via = relatedVia(relId, rel, who);
    if (!via) continue;
    const approvalId = refOf(rel.attributes[5]);
    const fields = approvalId === null ? null : approvalFields(store, approvalId, ifc2x3);
    if (!fields || approvalId === null) continue;
    out.push({ relationshipId: relId, approvalId, viaType: via === 'type', ...fields });
  }
  return out;
}

export interface ClassificationEntry {
  system: string;
  identification: string;
  name: string;
  description: string;
  location: string;
  /** Labels from the top reference down to this one. */
  path: string[];
}

/** The classification references of the element. */
export function classificationsOf(store: ModelStore, who: Related): ClassificationEntry[] {
  const ifc2x3 = store.schemaVersion.toUpperCase() === 'IFC2X3';
  const out: ClassificationEntry[] = [];
  for (const relId of candidateRelations(
    store,
    who,
    RelationshipType.AssociatesClassification,
    'IFCRELASSOCIATESCLASSIFICATION',
  )) {
    if (who.isDeleted(relId)) continue;
    const rel = store.getEntity(relId);
    if (!rel || relatedVia(relId, rel, who) !== 'self') continue;
    const target = refOf(rel.attributes[5]);
    const entry = classificationEntry(store, target, ifc2x3);
    if (entry) out.push(entry);
  }
  return out;
}

function classificationEntry(
  store: ModelStore,
  id: number | null,
  ifc2x3: boolean,
): ClassificationEntry | null {
  const e = recordOf(store, id);
  if (!e) return null;
  const type = e.type.toUpperCase();
  if (type === 'IFCCLASSIFICATION') {
    const name = textOf(e.attributes[3]);
    return {
      system: name,
      identification: '',
      name,
      description: ifc2x3 ? '' : textOf(e.attributes[4]),
      location: ifc2x3 ? '' : textOf(e.attributes[5]),
      path: [],
    };
  }
  if (type !== 'IFCCLASSIFICATIONREFERENCE') return null;
  const a = e.attributes;
  const path: string[] = [];
  let system = '';
  const seen = new Set<number>();
  let current: number | null = id;
  while (current !== null && !seen.has(current) && seen.size < 64) {
    seen.add(current);
    const r = store.getEntity(current);
    if (!r) break;
    const t = r.type.toUpperCase();
    if (t === 'IFCCLASSIFICATION') {
      system = textOf(r.attributes[3]);
      break;
    }
    if (t !== 'IFCCLASSIFICATIONREFERENCE') break;
    path.unshift(textOf(r.attributes[1]) || textOf(r.attributes[2]));
    current = refOf(r.attributes[3]);
  }
  return {
    system,
    identification: textOf(a[1]),
    name: textOf(a[2]),
    description: ifc2x3 ? '' : textOf(a[4]),
    location: textOf(a[0]),
    path: path.filter((p) => p !== ''),
  };
}

/** The element's type object: the relating type of its first DefinesByType relation. */
export function typeObjectOf(store: ModelStore, id: number): number | null {
  const edge = store.relationships.inverse.getEdges(id, RelationshipType.DefinesByType)[0];
  if (edge) {
    const rel = recordOf(store, edge.relationshipId, 'IFCRELDEFINESBYTYPE');
    return (rel ? refOf(rel.attributes[5]) : null) ?? edge.target;
  }
  return null;
}

/** The element (not a spatial node) this one is a part of, through IfcRelAggregates. */
export function aggregateParentOf(store: ModelStore, id: number): number | null {
  const edge = store.relationships.inverse.getEdges(id, RelationshipType.Aggregates)[0];
  if (!edge) return null;
  const type = store.entities.getTypeName(edge.target);
  return type && !isSpatialClass(type) ? edge.target : null;
}

/** The parts aggregated under an element. */
export function aggregateChildrenOf(store: ModelStore, id: number): number[] {
  return store.relationships.forward.getTargets(id, RelationshipType.Aggregates);
}
