// Lookups over the generated conversion tables: full attribute lists (supertypes first),
// inheritance, enumeration items, required slots and the type renames between schemas.

import {
  ALIGNMENT_TYPES,
  ATTRIBUTE_RENAMES,
  ENTITIES_IFC2X3,
  ENTITIES_IFC4,
  ENTITIES_IFC4X3,
  ENUMS_IFC2X3,
  ENUMS_IFC4,
  ENUMS_IFC4X3,
  FLOW_SUPERTYPES,
  IFC2X3_REQUIRED_SLOTS,
  IFC4_REQUIRED_SLOTS,
  TYPE_RENAMES,
  type EntityRow,
} from './record_convert_tables.generated';

/** The schemas a conversion reads and writes. An IFC5 model counts as its own schema. */
export type ConvertSchema = 'IFC2X3' | 'IFC4' | 'IFC4X3' | 'IFC5';

/** The schema a header label names: IFC2X3…, IFC4X3…, IFC5…, anything else IFC4. */
export function canonicalSchema(label: string): ConvertSchema {
  const upper = label.trim().toUpperCase();
  if (upper.startsWith('IFC2X3')) return 'IFC2X3';
  if (upper.startsWith('IFC4X3')) return 'IFC4X3';
  if (upper.startsWith('IFC5')) return 'IFC5';
  return 'IFC4';
}

export interface Attribute {
  name: string;
  optional: boolean;
  /** The enumeration the attribute takes, or '' when it takes none. */
  enumeration: string;
}

export interface EntityInfo {
  name: string;
  parent: string;
  abstract: boolean;
  /** Every explicit attribute, the supertypes' first. */
  attributes: readonly Attribute[];
}

class SchemaTable {
  private readonly rows = new Map<string, EntityRow>();
  private readonly infos = new Map<string, EntityInfo | null>();

  constructor(
    rows: readonly EntityRow[],
    readonly enums: Readonly<Record<string, readonly string[]>>,
  ) {
    for (const row of rows) this.rows.set(row[0], row);
  }

  has(type: string): boolean {
    return this.rows.has(type);
  }

  entity(type: string): EntityInfo | null {
    const cached = this.infos.get(type);
    if (cached !== undefined) return cached;
    const row = this.rows.get(type);
    let info: EntityInfo | null = null;
    if (row) {
      const inherited = row[1] ? (this.entity(row[1])?.attributes ?? []) : [];
      const own = row[3].map(([name, optional, enumeration]) => ({
        name,
        optional: optional === 1,
        enumeration,
      }));
      info = {
        name: row[0],
        parent: row[1],
        abstract: row[2] === 1,
        attributes: [...inherited, ...own],
      };
    }
    this.infos.set(type, info);
    return info;
  }

  /** True when `type` is `ancestor` or one of its subtypes. */
  isA(type: string, ancestor: string): boolean {
    for (let t: string | undefined = type; t; t = this.rows.get(t)?.[1])
      if (t === ancestor) return true;
    return false;
  }
}

const TABLES = {
  IFC2X3: new SchemaTable(ENTITIES_IFC2X3, ENUMS_IFC2X3),
  IFC4: new SchemaTable(ENTITIES_IFC4, ENUMS_IFC4),
  IFC4X3: new SchemaTable(ENTITIES_IFC4X3, ENUMS_IFC4X3),
};

/** The entity tables of a schema; IFC5 records are read with the IFC4X3 ones. */
export function schemaTable(schema: ConvertSchema): SchemaTable {
  return schema === 'IFC5' ? TABLES.IFC4X3 : TABLES[schema];
}

const renameMaps = new Map<string, Map<string, string>>();
function renameMap(direction: string): Map<string, string> {
  let map = renameMaps.get(direction);
  if (!map) {
    map = new Map(TYPE_RENAMES[direction] ?? []);
    renameMaps.set(direction, map);
  }
  return map;
}

const isNew = (s: ConvertSchema): boolean => s === 'IFC4X3' || s === 'IFC5';

/** The type a record of `type` is written as in `target`, renames only (no flow supertypes). */
export function renameType(type: string, source: ConvertSchema, target: ConvertSchema): string {
  if (source === target) return type;
  const up = renameMap('IFC2X3>IFC4');
  const down = renameMap('IFC4>IFC2X3');
  const newToIfc4 = renameMap('IFC4X3>IFC4');
  if (source === 'IFC2X3') return up.get(type) ?? type;
  if (source === 'IFC4') return target === 'IFC2X3' ? (down.get(type) ?? type) : type;
  // IFC4X3 or IFC5 source.
  if (isNew(target)) return type;
  const ifc4 = newToIfc4.get(type) ?? type;
  if (target === 'IFC4') return ifc4;
  return down.get(ifc4) ?? ifc4;
}

/** The IFC2X3 flow supertype of a newer distribution type, when it has one. */
const flows = new Map(Object.entries(FLOW_SUPERTYPES));
export function flowSupertype(type: string): string | undefined {
  return flows.get(type);
}

const alignment = new Set(ALIGNMENT_TYPES);
export const isAlignmentType = (type: string): boolean => alignment.has(type);

const attributeAliases = new Map<string, Map<string, string>>();
for (const [type, a, b] of ATTRIBUTE_RENAMES) {
  const map = attributeAliases.get(type) ?? new Map<string, string>();
  map.set(a, b);
  attributeAliases.set(type, map);
}

/** The name an attribute is compared by: the later spelling of a renamed slot. */
export function comparableName(type: string, name: string): string {
  return attributeAliases.get(type)?.get(name) ?? name;
}

export interface Ifc2x3Slots {
  count: number;
  slots: readonly (readonly [number, string, string])[];
}
const ifc2x3Slots = new Map<string, Ifc2x3Slots>(
  IFC2X3_REQUIRED_SLOTS.map(([name, count, slots]) => [name, { count, slots }]),
);
export const ifc2x3RequiredSlots = (type: string): Ifc2x3Slots | undefined => ifc2x3Slots.get(type);

export interface Ifc4Slots {
  count: number;
  positions: readonly number[];
}
const ifc4Slots = new Map<string, Ifc4Slots>(
  IFC4_REQUIRED_SLOTS.map(([name, count, positions]) => [name, { count, positions }]),
);
export const ifc4RequiredSlots = (type: string): Ifc4Slots | undefined => ifc4Slots.get(type);
