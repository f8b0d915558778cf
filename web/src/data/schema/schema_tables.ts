// Lookups over the generated IFC schema tables. The entity and data-type tables are decoded when
// this module loads (the panels need them at once); the attribute XML types, relations and
// spellings are fetched and decoded on first use. Every lookup checks the schema id first.

import { decodeTable } from './compact';
import { IFC_DATA_TYPES } from './data_types.generated';
import {
  ENTITIES_IFC2X3,
  ENTITIES_IFC4,
  ENTITIES_IFC4_EXPRESS,
  ENTITIES_IFC4X3,
  ENUMERATIONS_IFC2X3,
  ENUMERATIONS_IFC4,
  ENUMERATIONS_IFC4X3,
} from './entities.generated';

export type SchemaName = 'IFC2X3' | 'IFC4' | 'IFC4X3';

export interface EntityRecord {
  name: string;
  /** Absent for a root entity. */
  parent?: string;
  abstract: boolean;
  predefinedTypes: string[];
  /** The attributes the entity declares itself, in order; the supertypes hold the rest. */
  attributes: string[];
  /** Those of its own attributes that may be left unset. */
  optional: string[];
  /** Its own attributes whose value is an enumeration: [attribute, enumeration type]. */
  enumerations: [string, string][];
  /** The schema the record was generated from. */
  source: string;
}

export interface DataTypeRecord {
  name: string;
  versions: SchemaName[];
  /** Absent when the type holds no simple value. */
  backingType?: string;
}

export interface XmlValueTypeRecord {
  name: string;
  simpleValueEntities: string[];
  complexEntities: string[];
  xsdTypesByEntity: Record<string, string>;
}

export interface RelationshipTemplate {
  relation: string;
  owner: string;
  member: string;
}

export interface PropertyTemplate {
  name: string;
  kind: string;
  dataType?: string;
  enumeration?: string[];
}

export interface PropertySetTemplate {
  name: string;
  applicableEntities: string[];
  properties: PropertyTemplate[];
}

export type Lookup<T> = { ok: true; value: T } | { ok: false; error: string };

const SCHEMA_IDS: Record<string, SchemaName> = {
  IFC2X3: 'IFC2X3',
  IFC4: 'IFC4',
  IFC4X3: 'IFC4X3',
  IFC4X3_ADD2: 'IFC4X3',
};

/** The tables a schema id reads, or the message for an id the front end does not know. */
export function schemaFor(id: string): Lookup<SchemaName> {
  const schema = SCHEMA_IDS[id];
  return schema
    ? { ok: true, value: schema }
    : { ok: false, error: `Unsupported IFC schema version: ${id}` };
}

class EntityTable {
  readonly records: readonly EntityRecord[];
  private readonly byUpper = new Map<string, EntityRecord>();
  private children: Map<string, EntityRecord[]> | null = null;

  constructor(records: EntityRecord[]) {
    this.records = records;
    for (const r of records) this.byUpper.set(r.name.toUpperCase(), r);
  }

  find(name: string): EntityRecord | null {
    return this.byUpper.get(name.toUpperCase()) ?? null;
  }

  subtypes(name: string): EntityRecord[] {
    if (!this.children) {
      this.children = new Map();
      for (const r of this.records) {
        if (r.parent === undefined) continue;
        const key = r.parent.toUpperCase();
        const list = this.children.get(key) ?? [];
        list.push(r);
        this.children.set(key, list);
      }
    }
    return this.children.get(name.toUpperCase()) ?? [];
  }
}

const EAGER_PREFIX = 'tessik-eager-table:';
const eager = new Map<string, unknown>();

function decodeEager<T>(name: string, text: string): T {
  const value = decodeTable(text) as T;
  eager.set(EAGER_PREFIX + name, value);
  return value;
}

function entityTable(name: string, text: string): EntityTable {
  return new EntityTable(decodeEager<EntityRecord[]>(name, text));
}

const ENTITY_TABLES: Record<SchemaName, EntityTable> = {
  IFC2X3: entityTable('ENTITIES_IFC2X3', ENTITIES_IFC2X3),
  IFC4: entityTable('ENTITIES_IFC4', ENTITIES_IFC4),
  IFC4X3: entityTable('ENTITIES_IFC4X3', ENTITIES_IFC4X3),
};
/** The IFC4 entities as the final IFC4 release declares them (no addenda alignment). */
export const IFC4_EXPRESS_ENTITIES = entityTable('ENTITIES_IFC4_EXPRESS', ENTITIES_IFC4_EXPRESS);
const DATA_TYPES = decodeEager<DataTypeRecord[]>('IFC_DATA_TYPES', IFC_DATA_TYPES);

/** The labels of the tables decoded at start. */
export function eagerTableLabels(): string[] {
  return [...eager.keys()];
}

function withSchema<T>(id: string, body: (schema: SchemaName) => T): Lookup<T> {
  const schema = schemaFor(id);
  return schema.ok ? { ok: true, value: body(schema.value) } : schema;
}

export async function entities(id: string): Promise<Lookup<readonly EntityRecord[]>> {
  return withSchema(id, (s) => ENTITY_TABLES[s].records);
}

/** One entity by name in any letter case, or null when the schema has no such entity. */
export async function entity(id: string, name: string): Promise<Lookup<EntityRecord | null>> {
  return withSchema(id, (s) => ENTITY_TABLES[s].find(name));
}

/**
 * The schema's spelling of an entity name in any letter case ("ifcwall" gives "IfcWall"), looked
 * up in the given schema's table, or in every table for a schema the front end has no table of;
 * null when no table knows the name.
 */
export function entitySpelling(name: string, schemaId?: string): string | null {
  const own = schemaId === undefined ? null : SCHEMA_IDS[schemaId];
  const tables = own ? [ENTITY_TABLES[own]] : Object.values(ENTITY_TABLES);
  for (const table of tables) {
    const hit = table.find(name);
    if (hit) return hit.name;
  }
  return null;
}

const ENUMERATION_TEXTS: Record<SchemaName, string> = {
  IFC2X3: ENUMERATIONS_IFC2X3,
  IFC4: ENUMERATIONS_IFC4,
  IFC4X3: ENUMERATIONS_IFC4X3,
};
// Decoded on first use: only the schema check reads them.
const enumerationTables = new Map<SchemaName, Map<string, string[]>>();

/** The items of an enumeration type by name in any letter case, or null when there is none. */
export async function enumeration(id: string, name: string): Promise<Lookup<string[] | null>> {
  return withSchema(id, (s) => {
    let table = enumerationTables.get(s);
    if (!table) {
      const decoded = decodeTable(ENUMERATION_TEXTS[s]) as Record<string, string[]>;
      table = new Map(Object.entries(decoded).map(([k, v]) => [k.toUpperCase(), v]));
      enumerationTables.set(s, table);
    }
    return table.get(name.toUpperCase()) ?? null;
  });
}

/** The supertypes of an entity, nearest first; empty for an unknown name. */
export async function supertypes(id: string, name: string): Promise<Lookup<EntityRecord[]>> {
  return withSchema(id, (s) => {
    const table = ENTITY_TABLES[s];
    const out: EntityRecord[] = [];
    let current = table.find(name);
    while (current?.parent !== undefined) {
      current = table.find(current.parent);
      if (!current || out.includes(current)) break;
      out.push(current);
    }
    return out;
  });
}

/** The direct subtypes of an entity, in name order. */
export async function subtypes(id: string, name: string): Promise<Lookup<EntityRecord[]>> {
  return withSchema(id, (s) => ENTITY_TABLES[s].subtypes(name));
}

export async function dataTypes(id: string): Promise<Lookup<readonly DataTypeRecord[]>> {
  return withSchema(id, (s) => DATA_TYPES.filter((t) => t.versions.includes(s)));
}

/** Every data type of the three schemas, each with the schemas that declare it. */
export function allDataTypes(): readonly DataTypeRecord[] {
  return DATA_TYPES;
}

type LazyTables = Record<SchemaName, string>;
const lazyCache = new Map<string, unknown>();

async function lazy<T>(key: string, load: () => Promise<string>): Promise<T> {
  if (!lazyCache.has(key)) lazyCache.set(key, decodeTable(await load()) as T);
  return lazyCache.get(key) as T;
}

async function lazyPerSchema<T>(
  id: string,
  prefix: string,
  load: () => Promise<LazyTables>,
): Promise<Lookup<T>> {
  const schema = schemaFor(id);
  if (!schema.ok) return schema;
  const s = schema.value;
  try {
    return { ok: true, value: await lazy<T>(prefix + s, async () => (await load())[s]) };
  } catch (e) {
    // A chunk that fails to load leaves the cache empty, so the next lookup tries again.
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}

export async function xmlValueTypes(id: string): Promise<Lookup<readonly XmlValueTypeRecord[]>> {
  return lazyPerSchema(id, 'XML_VALUE_TYPES_', async () => {
    const m = await import('./xml_value_types.generated');
    return {
      IFC2X3: m.XML_VALUE_TYPES_IFC2X3,
      IFC4: m.XML_VALUE_TYPES_IFC4,
      IFC4X3: m.XML_VALUE_TYPES_IFC4X3,
    };
  });
}

export async function relationshipTemplates(
  id: string,
): Promise<Lookup<readonly RelationshipTemplate[]>> {
  return lazyPerSchema(id, 'RELATIONSHIPS_', async () => {
    const m = await import('./relationships.generated');
    return {
      IFC2X3: m.RELATIONSHIPS_IFC2X3,
      IFC4: m.RELATIONSHIPS_IFC4,
      IFC4X3: m.RELATIONSHIPS_IFC4X3,
    };
  });
}

/** The schema spelling of an entity name read in upper case (IFCBEAM gives "IfcBeam"). */
export async function spellingOf(upper: string): Promise<Lookup<string | null>> {
  try {
    const table = await lazy<Record<string, string>>('TYPE_SPELLINGS', async () => {
      return (await import('./spellings.generated')).TYPE_SPELLINGS;
    });
    return { ok: true, value: Object.hasOwn(table, upper) ? (table[upper] ?? null) : null };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}

// No property-set or quantity-set template source ships with this build, so the template table
// is empty (listed in the stand-in registry); the lookups already answer as they will then.
const PSET_TEMPLATES: Record<SchemaName, readonly PropertySetTemplate[]> = {
  IFC2X3: [],
  IFC4: [],
  IFC4X3: [],
};

export async function psetTemplates(id: string): Promise<Lookup<readonly PropertySetTemplate[]>> {
  return withSchema(id, (s) => PSET_TEMPLATES[s]);
}

export async function psetTemplate(
  id: string,
  name: string,
): Promise<Lookup<PropertySetTemplate | null>> {
  return withSchema(id, (s) => PSET_TEMPLATES[s].find((t) => t.name === name) ?? null);
}

/** The templates that apply to an entity (any letter case); none while the table is empty. */
export async function psetTemplatesFor(
  id: string,
  entity: string,
): Promise<Lookup<readonly PropertySetTemplate[]>> {
  const want = entity.toLowerCase();
  return withSchema(id, (s) =>
    PSET_TEMPLATES[s].filter((t) => t.applicableEntities.some((e) => e.toLowerCase() === want)),
  );
}
