// Every entity's attribute names in record order (inherited ones first), from the generated
// schema tables. The tables are large, so they are loaded with a dynamic import once the page
// has started; until then lookups answer null and callers use their fixed positions.

import type { AttributeNameLookup } from './native_reader/properties';
import { setAttributeNameLookup } from './native_reader/properties';

type Tables = typeof import('./schema/schema_tables');

const SCHEMAS = ['IFC2X3', 'IFC4', 'IFC4X3'] as const;
type Schema = (typeof SCHEMAS)[number];

// Records of the model's schema family; IFC5 reads the newest tables, anything unknown IFC4.
function tableOf(schema: string | undefined): Schema {
  const upper = (schema ?? '').toUpperCase();
  if (upper.startsWith('IFC2X3')) return 'IFC2X3';
  if (upper.startsWith('IFC4X3') || upper.startsWith('IFC5')) return 'IFC4X3';
  return 'IFC4';
}

/** Builds the lookup from the schema tables' entity records. */
export async function attributeLookupFrom(tables: Tables): Promise<AttributeNameLookup> {
  const bySchema = new Map<Schema, Map<string, readonly string[]>>();
  for (const schema of SCHEMAS) {
    const records = await tables.entities(schema);
    if (!records.ok) continue;
    const byUpper = new Map(records.value.map((r) => [r.name.toUpperCase(), r]));
    const full = new Map<string, readonly string[]>();
    const resolve = (upper: string, depth: number): readonly string[] => {
      const known = full.get(upper);
      if (known) return known;
      const record = byUpper.get(upper);
      if (!record) return [];
      const inherited =
        record.parent !== undefined && depth < 64
          ? resolve(record.parent.toUpperCase(), depth + 1)
          : [];
      const names = [...inherited, ...record.attributes];
      full.set(upper, names);
      return names;
    };
    for (const upper of byUpper.keys()) resolve(upper, 0);
    bySchema.set(schema, full);
  }
  return (keyword, schema) => bySchema.get(tableOf(schema))?.get(keyword.toUpperCase()) ?? null;
}

/**
 * Loads the schema tables and installs their attribute names for the native reader. Resolves
 * with the removal; a failed load leaves the fixed positions in force and is logged.
 */
export async function installSchemaAttributeNames(): Promise<() => void> {
  try {
    const tables = await import('./schema/schema_tables');
    return setAttributeNameLookup(await attributeLookupFrom(tables));
  } catch (err) {
    console.warn('[native-query] schema tables could not be loaded:', err);
    return () => undefined;
  }
}
