// The selected element as the panel shows it, built from the model store with the edit store's
// overrides laid over the file's values.

import type { EditStore } from '../../data/edit_store';
import type { ModelStore, PropertySet, QuantitySet } from '../../data/model_store';
import { RelationshipType } from '../../data/model_store';
import {
  aggregateParentOf,
  approvalsOf,
  classificationsOf,
  documentsOf,
  materialInfoOf,
  NO_MATERIAL,
  typeObjectOf,
  type ApprovalEntry,
  type ClassificationEntry,
  type DocumentEntry,
  type MaterialInfo,
} from './associations';
import {
  formatPropertyValue,
  toSi,
  unitScalesOf,
  type UnitScales,
  type ValueUnits,
} from './format';
import { planeAngleUnitScale } from '../../data/units';
import { enumText } from './edit_values';
import { isEnumText, textOf, unwrap, valueText } from '../../data/record_values';

export interface QuantityRow {
  name: string;
  /** In SI units; null when missing. */
  value: number | null;
  type: number;
}

export interface QuantityGroup {
  name: string;
  quantities: QuantityRow[];
}

export interface TypeInfo {
  /** Global id of the type object. */
  id: number;
  name: string;
  class: string;
}

export interface PartOf {
  id: number;
  name: string;
  class: string;
}

export interface SelectedElement {
  id: number;
  modelId: string;
  expressId: number;
  guid: string;
  class: string;
  schema: string;
  name: string;
  description: string;
  tag: string;
  predefined: string;
  storey: string;
  zone: string;
  worldE: number | null;
  worldN: number | null;
  worldZ: number | null;
  /** Set name → property name → value as text, as the file writes it (what an edit starts from). */
  props: Record<string, Record<string, string>>;
  /** The same values as the panel shows them: measures in SI with their unit, numbers rounded. */
  propsShown: Record<string, Record<string, string>>;
  /** Set name → property name → recorded value type, where the file says. */
  propTypes: Record<string, Record<string, number>>;
  quantities: QuantityGroup[];
  isType: boolean;
  typeInfo: TypeInfo | null;
  /** A type object's own attributes (name → text), enumerations without dots. */
  typeAttributes: { name: string; value: string; isEnum: boolean }[];
  material: MaterialInfo;
  documents: DocumentEntry[];
  approvals: ApprovalEntry[];
  classifications: ClassificationEntry[];
  partOf: PartOf | null;
  /** Metres per model length unit. */
  lengthUnitScale: number;
  /** The model's unit scales, which quantity edits are converted back by. */
  scales: UnitScales;
  /** True for an assembly an edit created. */
  created: boolean;
}

export interface ElementSource {
  modelId: string;
  /** The model's global id offset. */
  offset: number;
  store: ModelStore;
  expressId: number;
  /** The record's attribute names in order, from the schema tables, when known. */
  attributeNames?: readonly string[] | null;
  /** The type object's attribute names, when known. */
  typeAttributeNames?: readonly string[] | null;
  /** World coordinates of the element, when the geometry knows them. */
  world?: { e: number; n: number; z: number } | null;
  scales?: UnitScales;
  /** Radians per model plane-angle unit; read from the model's units when not given. */
  planeAngle?: number;
  locale?: string;
  /** Identity and property values only: what a multi-selection compares. */
  light?: boolean;
}

/** The type-object attributes the panel lists elsewhere or never. */
const SKIPPED_TYPE_ATTRIBUTES = new Set([
  'GlobalId',
  'OwnerHistory',
  'Name',
  'Description',
  'ObjectType',
  'ApplicableOccurrence',
  'HasPropertySets',
  'RepresentationMaps',
  'Tag',
  'ElementType',
  'PredefinedType',
]);

function propsOf(sets: readonly PropertySet[], units: ValueUnits, locale?: string) {
  const props: Record<string, Record<string, string>> = {};
  const shown: Record<string, Record<string, string>> = {};
  const types: Record<string, Record<string, number>> = {};
  for (const set of sets) {
    for (const p of set.properties) {
      const text = valueText(p.value);
      if (text === null) continue;
      (props[set.name] ??= {})[p.name] = text;
      (shown[set.name] ??= {})[p.name] = formatPropertyValue(p, units, locale) ?? text;
      (types[set.name] ??= {})[p.name] = p.type;
    }
  }
  return { props, shown, types };
}

function quantitiesOf(
  sets: readonly QuantitySet[],
  scales: UnitScales,
  si: boolean,
): QuantityGroup[] {
  return sets
    .map((set) => ({
      name: set.name,
      quantities: set.quantities.map((q) => ({
        name: q.name,
        value:
          typeof q.value === 'number' && !Number.isNaN(q.value)
            ? si
              ? q.value
              : toSi(q.value, q.type, scales)
            : null,
        type: q.type,
      })),
    }))
    .filter((g) => g.quantities.length > 0);
}

function attribute(
  names: readonly string[] | null | undefined,
  attrs: readonly unknown[],
  name: string,
  fallback: number | null,
): unknown {
  const at = names ? names.indexOf(name) : -1;
  if (at >= 0) return attrs[at];
  if (names || fallback === null) return undefined;
  return attrs[fallback];
}

/** The storey holding an element: its name, else "Storey #" + id; null for none. */
export function storeyOf(store: ModelStore, id: number): { id: number; label: string } | null {
  let storey = store.spatialHierarchy?.elementToStorey.get(id) ?? null;
  if (storey === null) {
    // Without a hierarchy, the element's own container when it is a storey.
    const container = store.relationships.inverse.getTargets(
      id,
      RelationshipType.ContainsElements,
    )[0];
    if (
      container !== undefined &&
      store.entities.getTypeName(container).toUpperCase() === 'IFCBUILDINGSTOREY'
    )
      storey = container;
  }
  if (storey === null) return null;
  const name = store.entities.getName(storey);
  return { id: storey, label: name || `Storey #${storey}` };
}

function predefinedOf(v: unknown): string {
  return typeof v === 'string' ? enumText(v) : '';
}

/** The element view of one express id of a model. */
export function buildElement(src: ElementSource, edits: EditStore): SelectedElement {
  const { store, expressId, offset } = src;
  const id = offset + expressId;
  const scales = src.scales ?? unitScalesOf(store);
  const created = edits.createdNode(id);
  const record = store.getEntity(expressId);
  const attrs = record?.attributes ?? [];
  const names = src.attributeNames;
  const override = (attr: string) => edits.attributeOverride(id, attr);
  const fileClass = store.entities.getTypeName(expressId);

  const fileTag = textOf(attribute(names, attrs, 'Tag', attrs.length >= 8 ? 7 : null));
  // Without the schema's names, a trailing enumeration of an element is its predefined type.
  const last = attrs.length >= 9 ? attrs[attrs.length - 1] : undefined;
  const filePredefined = predefinedOf(
    attribute(names, attrs, 'PredefinedType', isEnumText(last) ? attrs.length - 1 : null),
  );

  const fileSets =
    edits.propertiesFor(id) ??
    store.getProperties?.(expressId) ??
    store.properties.getForEntity(expressId);
  const units: ValueUnits = {
    ...scales,
    planeAngle: src.planeAngle ?? planeAngleUnitScale(store),
  };
  const { props, shown, types } = propsOf(fileSets, units, src.locale);
  const editedQuantities = edits.quantitiesFor(id);
  const quantities = editedQuantities
    ? quantitiesOf(editedQuantities, scales, true)
    : quantitiesOf(
        store.getQuantities?.(expressId) ?? store.quantities.getForEntity(expressId),
        scales,
        false,
      );

  const typeLocal = typeObjectOf(store, expressId);
  const isType = store.entities.isType(expressId);
  const deleted = (relId: number) => edits.isDeleted(offset + relId);
  const who = {
    id: expressId,
    typeId: typeLocal,
    isDeleted: deleted,
    related: (relId: number) => edits.associationRelated(offset + relId),
  };

  const storey = storeyOf(store, expressId);
  const elevation = storey ? store.spatialHierarchy?.storeyElevations.get(storey.id) : undefined;

  const light = src.light === true;
  const reassigned = edits.materialNamesOverride(id);
  const material: MaterialInfo = reassigned
    ? {
        kind: 'reassigned',
        setName: '',
        rows: reassigned.map((value, i) => ({
          label: '',
          labelKey: 'properties.materialN',
          n: i + 1,
          value,
        })),
      }
    : light
      ? NO_MATERIAL
      : materialInfoOf(store, expressId, store.lengthUnitScale, src.locale);

  const parentGlobal = edits.aggregateParent(id);
  const parentLocal =
    parentGlobal !== null ? parentGlobal - offset : aggregateParentOf(store, expressId);
  const partOf =
    parentLocal !== null
      ? {
          id: offset + parentLocal,
          name: edits.nameOf(offset + parentLocal) ?? store.entities.getName(parentLocal),
          class: store.entities.getTypeName(parentLocal),
        }
      : null;

  const typeAttributes: SelectedElement['typeAttributes'] = [];
  if (isType && src.typeAttributeNames)
    src.typeAttributeNames.forEach((name, i) => {
      if (SKIPPED_TYPE_ATTRIBUTES.has(name)) return;
      const v = attrs[i];
      // A plain integer is a reference (typed numbers come wrapped); lists are left out.
      if (v === null || v === undefined || (typeof v === 'number' && Number.isInteger(v))) return;
      const u = unwrap(v);
      if (Array.isArray(u)) return;
      const text = typeof u === 'string' ? enumText(u) : textOf(u);
      if (text === '' || text === '$') return;
      typeAttributes.push({ name, value: text, isEnum: isEnumText(u) });
    });

  if (created)
    return {
      ...emptyElement(src, id, scales),
      class: edits.typeOf(id) ?? 'IfcElementAssembly',
      name: edits.nameOf(id) ?? created.name,
      created: true,
      worldZ: 0,
      worldE: 0,
      worldN: 0,
    };

  return {
    id,
    modelId: src.modelId,
    expressId,
    guid: store.entities.getGlobalId(expressId) || textOf(attrs[0]),
    class: edits.entityTypeOverride(id) ?? (fileClass || 'Unknown'),
    schema: store.schemaVersion,
    name: override('Name') ?? (store.entities.getName(expressId) || textOf(attrs[2])),
    description:
      override('Description') ?? (store.entities.getDescription(expressId) || textOf(attrs[3])),
    tag: override('Tag') ?? fileTag,
    predefined: predefinedOf(override('PredefinedType')) || filePredefined,
    storey: storey?.label ?? 'Unknown Storey',
    zone: 'Undefined',
    worldE: src.world?.e ?? null,
    worldN: src.world?.n ?? null,
    worldZ: src.world?.z ?? elevation ?? null,
    props,
    propsShown: shown,
    propTypes: types,
    quantities,
    isType,
    typeInfo:
      typeLocal !== null
        ? {
            id: offset + typeLocal,
            name: store.entities.getName(typeLocal),
            class: store.entities.getTypeName(typeLocal),
          }
        : null,
    typeAttributes,
    material,
    documents: light ? [] : documentsOf(store, who),
    approvals: light ? [] : approvalsOf(store, who),
    classifications: light ? [] : classificationsOf(store, who),
    partOf,
    lengthUnitScale: store.lengthUnitScale,
    scales,
    created: false,
  };
}

function emptyElement(src: ElementSource, id: number, scales: UnitScales): SelectedElement {
  return {
    id,
    modelId: src.modelId,
    expressId: src.expressId,
    guid: '',
    class: 'IfcElementAssembly',
    schema: '',
    name: '',
    description: '',
    tag: '',
    predefined: '',
    storey: 'Unknown Storey',
    zone: 'Undefined',
    worldE: 0,
    worldN: 0,
    worldZ: 0,
    props: {},
    propsShown: {},
    propTypes: {},
    quantities: [],
    isType: false,
    typeInfo: null,
    typeAttributes: [],
    material: NO_MATERIAL,
    documents: [],
    approvals: [],
    classifications: [],
    partOf: null,
    lengthUnitScale: src.store.lengthUnitScale,
    scales,
    created: true,
  };
}
