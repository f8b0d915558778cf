// The IDS document create_ids authors, in the form the IDS editor and validator read.

import type {
  Facet,
  IdsDocument,
  IdsValue,
  Optionality,
  Requirement,
  Specification,
} from '../../data/ids/types';
import type { Json } from './schema';

type Obj = { [key: string]: Json };

function obj(v: Json | undefined): Obj {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function str(v: Json | undefined): string {
  return typeof v === 'string' ? v : '';
}

const simple = (value: string): IdsValue => ({ kind: 'simple', value });

/** The authored value form ({simpleValue}, {enumeration} or {pattern}) as an IDS value. */
function valueOf(v: Json | undefined): IdsValue | undefined {
  const o = obj(v);
  if (typeof o.pattern === 'string')
    return { kind: 'pattern', pattern: o.pattern, patterns: [o.pattern] };
  if (Array.isArray(o.enumeration))
    return {
      kind: 'enumeration',
      values: o.enumeration.filter((e): e is string => typeof e === 'string'),
    };
  if (typeof o.simpleValue === 'string') return simple(o.simpleValue);
  return undefined;
}

function facetOf(r: Obj): Facet | null {
  const value = valueOf(r.value);
  switch (r.facet) {
    case 'property': {
      const facet: Facet = {
        type: 'property',
        propertySet: simple(str(r.propertySet)),
        baseName: simple(str(r.baseName)),
      };
      if (str(r.dataType)) facet.dataType = str(r.dataType);
      if (value) facet.value = value;
      return facet;
    }
    case 'attribute':
      return value
        ? { type: 'attribute', name: simple(str(r.attributeName)), value }
        : { type: 'attribute', name: simple(str(r.attributeName)) };
    case 'classification': {
      const facet: Facet = { type: 'classification' };
      if (str(r.system)) facet.system = simple(str(r.system));
      if (value) facet.value = value;
      return facet;
    }
    case 'material':
      return value ? { type: 'material', value } : { type: 'material' };
    case 'entity':
      return { type: 'entity', name: simple(str(r.entityClass)) };
    case 'partOf': {
      const facet: Facet = {
        type: 'partOf',
        relation: str(r.relation).toUpperCase(),
        anyRelation: false,
      };
      if (str(r.parentEntity)) facet.entity = { type: 'entity', name: simple(str(r.parentEntity)) };
      return facet;
    }
    default:
      return null;
  }
}

/** The editor's document for an authored one (the shape `authorIds` gives). */
export function toIdsDocument(authored: Obj): IdsDocument {
  const info = obj(authored.info);
  const specs = Array.isArray(authored.specifications) ? authored.specifications : [];
  const specifications: Specification[] = specs.map((raw) => {
    const s = obj(raw);
    const facets: Facet[] = (Array.isArray(s.applicability) ? s.applicability : []).map((a) => {
      const f = obj(a);
      const entity: Facet = { type: 'entity', name: simple(str(f.name)) };
      if (str(f.predefinedType)) entity.predefinedType = simple(str(f.predefinedType));
      return entity;
    });
    const requirements: Requirement[] = [];
    for (const r of Array.isArray(s.requirements) ? s.requirements : []) {
      const o = obj(r);
      const facet = facetOf(o);
      if (facet)
        requirements.push({
          id: str(o.id),
          facet,
          optionality: (str(o.optionality) || 'required') as Optionality,
        });
    }
    const spec: Specification = {
      id: str(s.id),
      name: str(s.name),
      ifcVersions: (Array.isArray(s.ifcVersions) ? s.ifcVersions : []).filter(
        (v): v is string => typeof v === 'string',
      ),
      applicability: { facets },
      requirements,
      minOccurs: 1,
      maxOccurs: 'unbounded',
    };
    if (str(s.description)) spec.description = str(s.description);
    return spec;
  });
  const out: IdsDocument = { info: { title: str(info.title) }, specifications };
  for (const key of ['author', 'description', 'date', 'version'] as const)
    if (str(info[key])) (out.info as unknown as Record<string, string>)[key] = str(info[key]);
  return out;
}
