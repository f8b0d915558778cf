// get_ifc_schema: one IFC class or one standard property set as the schema tables describe it.
// Needs no model; the schema is the asked one, else the first model's, reduced to a family.

import {
  entity,
  psetTemplate,
  psetTemplatesFor,
  supertypes,
  type SchemaName,
} from '../../data/schema/schema_tables';
import type { ToolArgs, ToolResult } from './executor';
import type { Json } from './schema';

export const APPLICABLE_ENTITIES = 40;
export const APPLICABLE_PSETS = 60;

function text(value: Json | undefined): string {
  return typeof value === 'string' ? value.trim() : '';
}

/** The reply of get_ifc_schema in `schema`. */
export async function ifcSchemaReply(args: ToolArgs, schema: SchemaName): Promise<ToolResult> {
  const psetName = text(args.propertySet);
  const className = text(args.entityType);
  if (psetName) {
    const found = await psetTemplate(schema, psetName);
    const pset = found.ok ? found.value : null;
    if (!pset) return { error: `Unknown property set in ${schema}: ${psetName}` };
    return {
      schema,
      propertySet: pset.name,
      applicableEntities: pset.applicableEntities.slice(0, APPLICABLE_ENTITIES),
      properties: pset.properties.map((p) => {
        const out: ToolResult = { name: p.name, kind: p.kind, dataType: p.dataType ?? null };
        out.enumeration = p.enumeration ?? null;
        return out;
      }),
    };
  }
  if (!className) return { error: 'Pass entityType (an IFC class) or propertySet.' };
  const found = await entity(schema, className);
  const record = found.ok ? found.value : null;
  if (!record) return { error: `Unknown IFC class in ${schema}: ${className}` };
  const ups = await supertypes(schema, record.name);
  const chain = ups.ok ? ups.value : [];
  const inheritance = [record.name, ...chain.map((r) => r.name)];
  // Attributes in file order: the root's first, the class's own last.
  const attributes = [...chain]
    .reverse()
    .flatMap((r) => r.attributes)
    .concat(record.attributes);
  const typeHit = await entity(schema, `${record.name}Type`);
  const psets = new Set<string>();
  for (const name of inheritance) {
    const list = await psetTemplatesFor(schema, name);
    if (list.ok) for (const t of list.value) psets.add(t.name);
  }
  const reply: ToolResult = {
    schema,
    name: record.name,
    parent: record.parent ?? null,
    abstract: record.abstract,
    typeEntity: typeHit.ok && typeHit.value ? typeHit.value.name : null,
    predefinedTypes: record.predefinedTypes,
    attributes,
    inheritance,
    applicablePropertySets: [...psets].slice(0, APPLICABLE_PSETS),
  };
  if (psets.size > APPLICABLE_PSETS)
    reply.note = `${psets.size} applicable property sets, first ${APPLICABLE_PSETS} listed.`;
  return reply;
}
