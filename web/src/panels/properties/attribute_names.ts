// Attribute names of an IFC class in record order (the supertypes' first), from the schema
// tables, which load on first use: the right panel does not need them to start.

const cache = new Map<string, readonly string[] | null>();

function key(schema: string, type: string): string {
  return `${schema.toUpperCase()}\0${type.toUpperCase()}`;
}

/** The names when already loaded; undefined when not asked for yet. */
export function cachedAttributeNames(
  schema: string,
  type: string,
): readonly string[] | null | undefined {
  return cache.get(key(schema, type));
}

/** Loads the names of a class; null for a schema or class the tables do not have. */
export async function loadAttributeNames(
  schema: string,
  type: string,
): Promise<readonly string[] | null> {
  const k = key(schema, type);
  if (cache.has(k)) return cache.get(k)!;
  let names: readonly string[] | null = null;
  try {
    const tables = await import('../../data/schema/schema_tables');
    const own = await tables.entity(schema, type);
    const chain = await tables.supertypes(schema, type);
    if (own.ok && own.value && chain.ok)
      names = [...chain.value]
        .reverse()
        .flatMap((e) => e.attributes)
        .concat(own.value.attributes);
  } catch (err) {
    console.warn('[properties] schema tables unavailable', err);
  }
  cache.set(k, names);
  return names;
}
