// What the tree knows about IFC classes: which are listed as elements, their labels and icons.
// Whether a class is an element comes from the schema tables' type hierarchy, which is large and
// loaded once on demand; until then only the classes named here are known.

import type { ModelStore } from '../../data/model_store';
import type { TreeNode } from './tree_types';

/** Supertype names of a class (any spelling), nearest first; empty when unknown. */
export type SupertypeNames = (type: string, schema: string) => readonly string[];

const upperSet = (names: string[]) => new Set(names.map((n) => n.toUpperCase()));

export const isStorey = (type: string) => type.toUpperCase() === 'IFCBUILDINGSTOREY';
export const isProject = (type: string) => type.toUpperCase() === 'IFCPROJECT';
export const isSite = (type: string) => type.toUpperCase() === 'IFCSITE';

const ICONS: Record<string, string> = {
  IFCBEAM: 'i_beam',
  IFCELEMENTASSEMBLY: 'assembly',
  IFCCOLUMN: 'rectangle_vertical',
  IFCPLATE: 'square_round_corner',
  IFCCOVERING: 'brick_wall',
  IFCGRID: 'tag',
  IFCMECHANICALFASTENER: 'circle',
  IFCSLAB: 'layers',
  IFCWALL: 'square',
  IFCWALLSTANDARDCASE: 'square',
  IFCWINDOW: 'window',
  IFCDOOR: 'door_front',
  IFCSTAIR: 'stairs',
  IFCSTAIRFLIGHT: 'stairs',
  IFCANNOTATION: 'numbers',
  IFCRAILING: 'safety_divider',
  IFCROOF: 'roofing',
  IFCSPACE: 'space_dashboard',
  IFCSPATIALZONE: 'crop_free',
  IFCZONE: 'crop_free',
  IFCSITE: 'terrain',
  IFCBUILDING: 'apartment',
  IFCBUILDINGSTOREY: 'layers',
  IFCBUILDINGELEMENTPROXY: 'proxy_unknown',
  IFCFURNISHINGELEMENT: 'chair',
  IFCFLOWTERMINAL: 'electrical_services',
  IFCELECTRICDISTRIBUTIONBOARD: 'electrical_services',
  IFCFLOWSEGMENT: 'cable',
  IFCPIPESEGMENT: 'cable',
  IFCFLOWFITTING: 'settings_input_component',
  IFCPIPEFITTING: 'settings_input_component',
  IFCDUCTFITTING: 'air',
  IFCDUCTSEGMENT: 'air',
  IFCSYSTEM: 'hub',
  IFCDISTRIBUTIONSYSTEM: 'hub',
  IFCSTRUCTURALANALYSISMODEL: 'hub',
  IFCGROUP: 'folder_special',
};

/** The symbol a row of this class shows. */
export function iconOf(type: string): string {
  return ICONS[type.toUpperCase()] ?? 'widgets';
}

/** The class name without its "Ifc" prefix. */
export function stripIfc(type: string): string {
  return /^ifc/i.test(type) ? type.slice(3) : type;
}

/** The class as a label: without "Ifc", a space before every inner capital. */
export function classAsLabel(type: string): string {
  return stripIfc(type).replace(/(?<=.)([A-Z])/g, ' $1');
}

/** Label and class label of an element by the label rule. */
export function elementLabel(
  name: string,
  type: string,
): { label: string; classLabel: string | undefined } {
  return name.trim() !== ''
    ? { label: name, classLabel: stripIfc(type) }
    : { label: classAsLabel(type), classLabel: undefined };
}

/** An element's row without children: its label, class label and icon from its name and class. */
export function elementLeaf(id: string, elementId: number, name: string, type: string): TreeNode {
  const { label, classLabel } = elementLabel(name, type);
  const node: TreeNode = {
    id,
    label,
    icon: iconOf(type),
    kind: type,
    leaf: true,
    elementId,
    hasChildren: false,
  };
  if (classLabel) node.classLabel = classLabel;
  return node;
}

/** A storey elevation in metres as the row shows it. */
export function elevationText(metres: number): string {
  return `${metres.toFixed(3)} m`;
}

// ---- the tree-element test ----

let lookup: SupertypeNames = () => [];
/** Bumped whenever the lookup changes, so per-store caches start again. */
let generation = 0;

/** Installs the type hierarchy the tree-element test reads; returns the previous one's restore. */
export function setTreeSupertypes(next: SupertypeNames): () => void {
  const previous = lookup;
  lookup = next;
  generation += 1;
  return () => {
    lookup = previous;
    generation += 1;
  };
}

export function treeSchemaGeneration(): number {
  return generation;
}

/** The supertypes of a class as the installed hierarchy gives them, in upper case. */
export function supertypesOf(type: string, schema: string): string[] {
  return lookup(type, schema).map((s) => s.toUpperCase());
}

const ALWAYS_ELEMENTS = upperSet(['IfcAnnotation', 'IfcProxy', 'IfcSpace', 'IfcSpatialZone']);
const FEATURE = 'IFCFEATUREELEMENT';

interface ClassCache {
  generation: number;
  element: Map<string, boolean>;
  geometryExpected: Map<string, boolean>;
}
const caches = new WeakMap<ModelStore, ClassCache>();

function cacheOf(store: ModelStore): ClassCache {
  let c = caches.get(store);
  if (!c || c.generation !== generation) {
    c = { generation, element: new Map(), geometryExpected: new Map() };
    caches.set(store, c);
  }
  return c;
}

/** True when rows of this class are listed as elements: annotations, proxies, spaces, IfcElements. */
export function isTreeElementClass(store: ModelStore, type: string): boolean {
  const upper = type.toUpperCase();
  const c = cacheOf(store);
  const known = c.element.get(upper);
  if (known !== undefined) return known;
  const answer =
    ALWAYS_ELEMENTS.has(upper) ||
    upper === 'IFCELEMENT' ||
    supertypesOf(type, store.schemaVersion).includes('IFCELEMENT');
  c.element.set(upper, answer);
  return answer;
}

/**
 * True when an element of this class is expected to have a shape: IfcElement subtypes other than
 * feature elements (openings, voids) and element assemblies, which are drawn through their parts.
 */
export function expectsGeometry(store: ModelStore, type: string): boolean {
  const upper = type.toUpperCase();
  const c = cacheOf(store);
  const known = c.geometryExpected.get(upper);
  if (known !== undefined) return known;
  const supers = supertypesOf(type, store.schemaVersion);
  const answer =
    supers.includes('IFCELEMENT') &&
    upper !== FEATURE &&
    !supers.includes(FEATURE) &&
    upper !== 'IFCELEMENTASSEMBLY' &&
    !supers.includes('IFCELEMENTASSEMBLY');
  c.geometryExpected.set(upper, answer);
  return answer;
}

// The schemas searched, in order, for a class the model's own schema does not know (an IFC5
// model, or a class of a newer schema in an older file).
const BY_NAME_ORDER = ['IFC4X3', 'IFC4', 'IFC2X3'] as const;

/** Builds a lookup from each schema's (name, parent) records. */
export function supertypeLookupFrom(
  tables: Record<string, readonly { name: string; parent?: string }[]>,
): SupertypeNames {
  const parents = new Map<string, Map<string, string | undefined>>();
  for (const [schema, records] of Object.entries(tables)) {
    const m = new Map<string, string | undefined>();
    for (const r of records) m.set(r.name.toUpperCase(), r.parent);
    parents.set(schema, m);
  }
  const walk = (m: Map<string, string | undefined>, upper: string): string[] => {
    const out: string[] = [];
    let next = m.get(upper);
    while (next !== undefined && !out.includes(next)) {
      out.push(next);
      next = m.get(next.toUpperCase());
    }
    return out;
  };
  return (type, schema) => {
    const upper = type.toUpperCase();
    const own = parents.get(schema === 'IFC4X3_ADD2' ? 'IFC4X3' : schema);
    if (own?.has(upper)) return walk(own, upper);
    for (const name of BY_NAME_ORDER) {
      const m = parents.get(name);
      if (m?.has(upper)) return walk(m, upper);
    }
    return [];
  };
}

let loading: Promise<void> | null = null;

/** Loads the schema tables once and installs their type hierarchy. */
export function loadTreeSchema(): Promise<void> {
  loading ??= (async () => {
    const tables = await import('../../data/schema/schema_tables');
    const out: Record<string, readonly { name: string; parent?: string }[]> = {};
    for (const name of BY_NAME_ORDER) {
      const r = await tables.entities(name);
      if (r.ok) out[name] = r.value;
    }
    setTreeSupertypes(supertypeLookupFrom(out));
  })().catch((err: unknown) => {
    loading = null;
    console.warn('[model-tree] Could not load the IFC schema tables', err);
  });
  return loading;
}
