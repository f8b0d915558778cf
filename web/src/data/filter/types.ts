// Class sets of ifcType rules: the abstract classes a user picks to mean "every element of this
// family" stand for all their subtypes in the model's schema. The schema tables are large, so
// they are loaded on the first filter that needs them.

export const ABSTRACT_FILTER_CLASSES: ReadonlySet<string> = new Set([
  'IFCELEMENT',
  'IFCBUILDINGELEMENT',
  'IFCDISTRIBUTIONELEMENT',
  'IFCELEMENTCOMPONENT',
  'IFCFEATUREELEMENT',
  'IFCBUILTELEMENT',
]);

type SchemaTables = typeof import('../schema/schema_tables');

let tables: Promise<SchemaTables> | null = null;

export function schemaTables(): Promise<SchemaTables> {
  tables ??= import('../schema/schema_tables');
  return tables;
}

const expanded = new Map<string, Promise<ReadonlySet<string>>>();

async function subtypeClosure(schema: string, upper: string): Promise<ReadonlySet<string>> {
  const mod = await schemaTables();
  const out = new Set<string>([upper]);
  const queue = [upper];
  while (queue.length > 0) {
    const next = queue.pop()!;
    const children = await mod.subtypes(schema, next);
    if (!children.ok) break;
    for (const child of children.value) {
      const name = child.name.toUpperCase();
      if (out.has(name)) continue;
      out.add(name);
      queue.push(name);
    }
  }
  return out;
}

/** The upper-case classes a rule's values stand for in `schema`. */
export async function expandClasses(
  values: readonly string[],
  schema: string,
): Promise<Set<string>> {
  const out = new Set<string>();
  for (const value of values) {
    const upper = value.trim().toUpperCase();
    if (upper === '') continue;
    if (!ABSTRACT_FILTER_CLASSES.has(upper)) {
      out.add(upper);
      continue;
    }
    const key = `${schema}\0${upper}`;
    let closure = expanded.get(key);
    if (!closure) expanded.set(key, (closure = subtypeClosure(schema, upper)));
    for (const name of await closure) out.add(name);
  }
  return out;
}

const attributeIndexCache = new Map<string, Promise<number>>();

/**
 * Where `attribute` sits in the records of `typeName`: the supertypes' attributes come first.
 * −1 when the class has no such attribute; for a class the tables do not know, Tag is taken as
 * the eighth attribute, as IfcElement's subtypes have it.
 */
export function attributeIndex(schema: string, typeName: string, attribute: string) {
  const key = `${schema}\0${typeName.toUpperCase()}\0${attribute}`;
  let found = attributeIndexCache.get(key);
  if (!found) {
    found = (async () => {
      const mod = await schemaTables();
      const own = await mod.entity(schema, typeName);
      if (!own.ok || !own.value) return attribute === 'Tag' ? 7 : -1;
      const chain = await mod.supertypes(schema, typeName);
      const names: string[] = [];
      for (const record of [...(chain.ok ? chain.value : [])].reverse())
        names.push(...record.attributes);
      names.push(...own.value.attributes);
      return names.indexOf(attribute);
    })();
    attributeIndexCache.set(key, found);
  }
  return found;
}
