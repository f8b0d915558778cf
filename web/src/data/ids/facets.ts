// Checks one facet on one element and says why it failed, in the terms the messages use.

import type { IdsModel, ModelValue, PartOfRelation } from './model';
import type {
  AttributeFacet,
  ClassificationFacet,
  EntityFacet,
  Facet,
  MaterialFacet,
  PartOfFacet,
  PropertyFacet,
} from './types';
import { describeValue, listedValues, modelValueText, textMatches, valueMatches } from './values';

export interface Failure {
  type: string;
  field?: string;
  actual?: string;
  expected?: string;
  context?: Record<string, unknown>;
}

export interface FacetResult {
  passed: boolean;
  actualValue?: string;
  expectedValue?: string;
  failure?: Failure;
}

const PASS: FacetResult = { passed: true };

function fail(type: string, f: Omit<Failure, 'type'> = {}): FacetResult {
  const failure: Failure = { type, ...f };
  const out: FacetResult = { passed: false, failure };
  if (f.actual !== undefined) out.actualValue = f.actual;
  if (f.expected !== undefined) out.expectedValue = f.expected;
  return out;
}

function isUpper(text: string): boolean {
  return text === text.toUpperCase();
}

export function checkEntity(facet: EntityFacet, model: IdsModel, id: number): FacetResult {
  const cls = model.className(id);
  const expected = describeValue(facet.name);
  if (facet.name.kind === 'simple' && !isUpper(facet.name.value))
    return fail('ENTITY_TYPE_MISMATCH', { field: 'name', actual: cls, expected });
  if (!textMatches(facet.name, cls, { caseInsensitive: true })) {
    const alias = model.classThroughType?.(id) ?? null;
    if (alias === null || !textMatches(facet.name, alias, { caseInsensitive: true }))
      return fail('ENTITY_TYPE_MISMATCH', { field: 'name', actual: cls, expected });
  }
  if (facet.predefinedType) {
    const pre = model.predefinedType(id);
    const want = describeValue(facet.predefinedType);
    if (pre === null)
      return fail('PREDEFINED_TYPE_MISSING', { field: 'predefinedType', expected: want });
    const raw = model.attribute(id, 'PredefinedType');
    const userDefined = raw.kind === 'value' && raw.value.value === 'USERDEFINED';
    if (
      !textMatches(facet.predefinedType, pre) &&
      !(userDefined && textMatches(facet.predefinedType, 'USERDEFINED'))
    )
      return fail('PREDEFINED_TYPE_MISMATCH', {
        field: 'predefinedType',
        actual: pre,
        expected: want,
      });
    return { passed: true, actualValue: `${cls}.${pre}` };
  }
  return { passed: true, actualValue: cls };
}

function attributeNames(facet: AttributeFacet, model: IdsModel, id: number): readonly string[] {
  const listed = listedValues(facet.name);
  if (listed) return listed;
  // A restricted name: every attribute of the class whose name it accepts.
  return model.attributeNames(id).filter((n) => textMatches(facet.name, n));
}

export function checkAttribute(facet: AttributeFacet, model: IdsModel, id: number): FacetResult {
  const names = attributeNames(facet, model, id);
  const expected = facet.value ? describeValue(facet.value) : undefined;
  const field = describeValue(facet.name);
  let found = false;
  let actual: string | undefined;
  for (const name of names) {
    const read = model.attribute(id, name);
    if (read.kind === 'unknown-attribute' || read.kind === 'null') continue;
    if (read.kind === 'list' && read.empty) continue;
    found = true;
    if (read.kind === 'list' || read.kind === 'object') {
      if (facet.value)
        return fail('ATTRIBUTE_VALUE_MISMATCH', {
          field: name,
          actual: '(object)',
          ...(expected ? { expected } : {}),
        });
      continue;
    }
    const v = read.value;
    if (v.kind === 'string' && v.value === '')
      return fail('ATTRIBUTE_VALUE_MISMATCH', {
        field: name,
        actual: '(empty)',
        ...(expected ? { expected } : { expected: 'a value' }),
      });
    if (v.kind === 'logical' && v.value === null)
      return fail('ATTRIBUTE_VALUE_MISMATCH', {
        field: name,
        actual: 'UNKNOWN',
        ...(expected ? { expected } : { expected: 'a value' }),
      });
    actual = modelValueText(v);
    if (facet.value && !valueMatches(facet.value, v))
      return fail(
        facet.value.kind === 'pattern' ? 'ATTRIBUTE_PATTERN_MISMATCH' : 'ATTRIBUTE_VALUE_MISMATCH',
        {
          field: name,
          actual,
          expected: expected!,
        },
      );
  }
  if (!found) return fail('ATTRIBUTE_MISSING', { field, ...(expected ? { expected } : {}) });
  return { passed: true, ...(actual !== undefined ? { actualValue: actual } : {}) };
}

export function checkProperty(facet: PropertyFacet, model: IdsModel, id: number): FacetResult {
  const all = model.propertySets(id);
  const sets = all.filter((s) => textMatches(facet.propertySet, s.name));
  const setField = describeValue(facet.propertySet);
  const propField = describeValue(facet.baseName);
  const expected = facet.value ? describeValue(facet.value) : undefined;
  const context = { availableSets: all.map((s) => s.name) };
  if (sets.length === 0)
    return fail('PSET_MISSING', { field: setField, ...(expected ? { expected } : {}), context });
  let missing: FacetResult | null = null;
  let other: FacetResult | null = null;
  let actual: string | undefined;
  for (const set of sets) {
    const props = set.properties.filter((p) => textMatches(facet.baseName, p.name));
    const field = `${set.name}.${propField}`;
    if (props.length === 0) {
      missing ??= fail('PROPERTY_MISSING', {
        field: propField,
        ...(expected ? { expected } : {}),
        context: { propertySet: set.name, availableProperties: set.properties.map((p) => p.name) },
      });
      continue;
    }
    for (const p of props) {
      const pField = `${set.name}.${p.name}`;
      const values = p.values.filter((v) => !(v.kind === 'string' && v.value === ''));
      if (p.empty || values.length === 0) {
        missing ??= fail('PROPERTY_EMPTY', { field: pField, ...(expected ? { expected } : {}) });
        continue;
      }
      if (facet.dataType) {
        const want = facet.dataType.toUpperCase();
        if (p.dataType === null) {
          other ??= fail('PROPERTY_DATATYPE_UNKNOWN', { field: pField, expected: want });
          continue;
        }
        if (p.dataType.toUpperCase() !== want) {
          other ??= fail('PROPERTY_DATATYPE_MISMATCH', {
            field: pField,
            actual: p.dataType,
            expected: want,
          });
          continue;
        }
      }
      actual = values.map(modelValueText).join(', ');
      if (facet.value && !values.some((v: ModelValue) => valueMatches(facet.value!, v))) {
        other ??= fail(
          facet.value.kind === 'bounds' ? 'PROPERTY_OUT_OF_BOUNDS' : 'PROPERTY_VALUE_MISMATCH',
          {
            field: pField,
            actual,
            expected: expected!,
          },
        );
      }
    }
    void field;
  }
  const failed = other ?? missing;
  if (failed) return failed;
  return { passed: true, ...(actual !== undefined ? { actualValue: actual } : {}) };
}

export function checkClassification(
  facet: ClassificationFacet,
  model: IdsModel,
  id: number,
): FacetResult {
  const found = model.classifications(id);
  if (found === null) return fail('CLASSIFICATION_UNRESOLVED', { field: 'presence' });
  if (found.length === 0) return fail('CLASSIFICATION_MISSING');
  const systems = facet.system
    ? found.filter((c) => c.system !== null && textMatches(facet.system!, c.system))
    : found;
  if (systems.length === 0)
    return fail('CLASSIFICATION_SYSTEM_MISMATCH', {
      field: 'system',
      actual: found.map((c) => c.system ?? '').join(', '),
      expected: describeValue(facet.system!),
    });
  let candidates = systems;
  if (facet.value) {
    candidates = systems.filter((c) => c.values.some((v) => textMatches(facet.value!, v)));
    if (candidates.length === 0)
      return fail('CLASSIFICATION_VALUE_MISMATCH', {
        field: 'value',
        actual: systems.flatMap((c) => c.values).join(', '),
        expected: describeValue(facet.value),
      });
  }
  if (facet.uri !== undefined && !candidates.some((c) => c.uris.includes(facet.uri!)))
    return fail('CLASSIFICATION_VALUE_MISMATCH', {
      field: 'uri',
      actual: candidates.flatMap((c) => c.uris).join(', '),
      expected: facet.uri,
    });
  const first = candidates[0]!;
  return { passed: true, actualValue: [first.system, ...first.values].filter(Boolean).join(' ') };
}

export function checkMaterial(facet: MaterialFacet, model: IdsModel, id: number): FacetResult {
  const names = model.materials(id);
  if (names === null) return fail('MATERIAL_UNRESOLVED');
  if (names.length === 0) return fail('MATERIAL_MISSING');
  if (!facet.value) return { passed: true, actualValue: names.filter(Boolean).join(', ') };
  const hit = names.find((n) => n !== '' && textMatches(facet.value!, n));
  if (hit === undefined)
    return fail('MATERIAL_VALUE_MISMATCH', {
      field: 'value',
      actual: names.filter(Boolean).join(', '),
      expected: describeValue(facet.value),
    });
  return { passed: true, actualValue: hit };
}

const ALL_RELATIONS: PartOfRelation[] = [
  'IfcRelAggregates',
  'IfcRelAssignsToGroup',
  'IfcRelContainedInSpatialStructure',
  'IfcRelNests',
  'IfcRelVoidsElement',
  'IfcRelFillsElement',
];

function walkUp(
  model: IdsModel,
  id: number,
  relation: PartOfRelation,
  out: number[],
  seen: Set<number>,
): void {
  for (const p of model.parents(id, relation)) {
    if (seen.has(p)) continue;
    seen.add(p);
    out.push(p);
    walkUp(model, p, relation, out, seen);
  }
}

/** The wholes an element is part of through the relation, nearest first. */
export function partOfAncestors(model: IdsModel, id: number, relation: PartOfRelation): number[] {
  const out: number[] = [];
  const seen = new Set<number>([id]);
  switch (relation) {
    case 'IfcRelAggregates':
    case 'IfcRelNests':
      walkUp(model, id, relation, out, seen);
      break;
    case 'IfcRelContainedInSpatialStructure': {
      // The container of the element, or of the whole it is part of, then that container's wholes.
      let containers = model.parents(id, relation);
      if (containers.length === 0) {
        const wholes: number[] = [];
        walkUp(model, id, 'IfcRelAggregates', wholes, new Set([id]));
        for (const w of wholes) {
          containers = model.parents(w, relation);
          if (containers.length) break;
        }
      }
      for (const c of containers) {
        if (seen.has(c)) continue;
        seen.add(c);
        out.push(c);
        walkUp(model, c, 'IfcRelAggregates', out, seen);
      }
      break;
    }
    default:
      for (const p of model.parents(id, relation)) if (!seen.has(p)) out.push(p);
  }
  return out;
}

function relationWords(facet: PartOfFacet): string {
  return facet.anyRelation ? 'part of' : facet.relation.replace(/^IfcRel/, '').toLowerCase();
}

export function checkPartOf(facet: PartOfFacet, model: IdsModel, id: number): FacetResult {
  const relations = facet.anyRelation ? ALL_RELATIONS : [facet.relation as PartOfRelation];
  const ancestors = relations.flatMap((r) => partOfAncestors(model, id, r));
  if (ancestors.length === 0)
    return fail('PARTOF_RELATION_MISSING', { field: relationWords(facet) });
  if (!facet.entity && !facet.facets?.length)
    return { passed: true, actualValue: model.className(ancestors[0]!) };
  let best: FacetResult | null = null;
  for (const a of ancestors) {
    const r = facet.entity ? checkEntity(facet.entity, model, a) : PASS;
    const nested = r.passed
      ? (facet.facets ?? []).map((f) => checkFacet(f, model, a)).find((x) => !x.passed)
      : undefined;
    if (r.passed && !nested) return { passed: true, actualValue: model.className(a) };
    if (
      !best ||
      (best.failure?.type === 'PARTOF_ENTITY_MISMATCH' &&
        r.failure?.type !== 'ENTITY_TYPE_MISMATCH')
    )
      best = nested ?? r;
  }
  const f = best?.failure;
  const expected = facet.entity ? describeValue(facet.entity.name) : '';
  if (f?.type === 'PREDEFINED_TYPE_MISSING')
    return fail('PARTOF_PREDEFINED_TYPE_MISSING', {
      field: 'predefinedType',
      expected: f.expected ?? '',
    });
  if (f?.type === 'PREDEFINED_TYPE_MISMATCH')
    return fail('PARTOF_PREDEFINED_TYPE_MISMATCH', {
      field: 'predefinedType',
      actual: f.actual ?? '',
      expected: f.expected ?? '',
    });
  if (f?.type === 'ENTITY_TYPE_MISMATCH' || !f)
    return fail('PARTOF_ENTITY_MISMATCH', {
      field: 'entity',
      actual: ancestors.map((a) => model.className(a)).join(', '),
      expected,
    });
  return best!;
}

export function checkFacet(facet: Facet, model: IdsModel, id: number): FacetResult {
  switch (facet.type) {
    case 'entity':
      return checkEntity(facet, model, id);
    case 'attribute':
      return checkAttribute(facet, model, id);
    case 'property':
      return checkProperty(facet, model, id);
    case 'classification':
      return checkClassification(facet, model, id);
    case 'material':
      return checkMaterial(facet, model, id);
    case 'partOf':
      return checkPartOf(facet, model, id);
  }
}
