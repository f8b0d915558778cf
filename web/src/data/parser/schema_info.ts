// What the store build asks of the IFC schemas, answered synchronously once the generated entity
// tables are loaded: a type's inheritance chain, its full attribute list (inherited attributes
// first) and the schema spelling of an upper-case keyword. Answers are cached per distinct type,
// since a file has a few hundred types and millions of records.

import type { EntityRecord } from '../schema/schema_tables';

export type SchemaId = 'IFC2X3' | 'IFC4' | 'IFC4X3';
export const SCHEMA_IDS: readonly SchemaId[] = ['IFC2X3', 'IFC4', 'IFC4X3'];

interface TypeInfo {
  /** The type itself and its supertypes, nearest first, upper case. */
  chain: readonly string[];
  /** Every attribute in record order. */
  attributes: readonly string[];
}

class SchemaTypes {
  private readonly byUpper = new Map<string, EntityRecord>();
  private readonly info = new Map<string, TypeInfo | null>();

  constructor(records: readonly EntityRecord[]) {
    for (const r of records) this.byUpper.set(r.name.toUpperCase(), r);
  }

  spelling(upper: string): string | null {
    return this.byUpper.get(upper)?.name ?? null;
  }

  get(upper: string): TypeInfo | null {
    const known = this.info.get(upper);
    if (known !== undefined) return known;
    const record = this.byUpper.get(upper);
    let result: TypeInfo | null = null;
    if (record) {
      const chain: string[] = [];
      const lists: (readonly string[])[] = [];
      let at: EntityRecord | undefined = record;
      while (at && !chain.includes(at.name.toUpperCase())) {
        chain.push(at.name.toUpperCase());
        lists.unshift(at.attributes);
        at = at.parent === undefined ? undefined : this.byUpper.get(at.parent.toUpperCase());
      }
      result = { chain, attributes: lists.flat() };
    }
    this.info.set(upper, result);
    return result;
  }
}

/** The three schemas' entity tables, for lookups without awaiting. */
export class SchemaInfo {
  private constructor(private readonly schemas: ReadonlyMap<SchemaId, SchemaTypes>) {}

  /** Loads the generated tables (a separate chunk of the bundle). */
  static async load(): Promise<SchemaInfo> {
    const tables = await import('../schema/schema_tables');
    const schemas = new Map<SchemaId, SchemaTypes>();
    for (const id of SCHEMA_IDS) {
      const records = await tables.entities(id);
      if (records.ok) schemas.set(id, new SchemaTypes(records.value));
    }
    return new SchemaInfo(schemas);
  }

  /** The tables a model's schema reads: IFC5 the newest, anything unknown IFC4. */
  static tableOf(schema: string): SchemaId {
    const upper = schema.toUpperCase();
    if (upper.startsWith('IFC2X3')) return 'IFC2X3';
    if (upper.startsWith('IFC4X3') || upper.startsWith('IFC5')) return 'IFC4X3';
    return 'IFC4';
  }

  /** The type's chain (itself first), upper case; empty when the schema lacks it. */
  chain(schema: SchemaId, upper: string): readonly string[] {
    return this.schemas.get(schema)?.get(upper)?.chain ?? [];
  }

  /** The type's attribute names in record order; null when the schema lacks it. */
  attributes(schema: SchemaId, upper: string): readonly string[] | null {
    return this.schemas.get(schema)?.get(upper)?.attributes ?? null;
  }

  /** The position of a named attribute; −1 when the type lacks it, null when the schema does. */
  attributeIndex(schema: SchemaId, upper: string, name: string): number | null {
    const attributes = this.attributes(schema, upper);
    return attributes === null ? null : attributes.indexOf(name);
  }

  knows(schema: SchemaId, upper: string): boolean {
    return this.schemas.get(schema)?.get(upper) != null;
  }

  /** The schema spelling of a keyword ("IFCWALL" → "IfcWall"), from any of the three schemas. */
  spelling(upper: string, preferred: SchemaId): string | null {
    const own = this.schemas.get(preferred)?.spelling(upper);
    if (own) return own;
    for (const id of [...SCHEMA_IDS].reverse()) {
      const s = this.schemas.get(id)?.spelling(upper);
      if (s) return s;
    }
    return null;
  }
}
