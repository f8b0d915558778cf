// The English texts of failed facets and of requirement labels.

import type { Failure } from './facets';
import type { Facet, Optionality } from './types';
import { describeValue } from './values';

const q = (s: string | undefined) => `"${s ?? ''}"`;

/** A field as shown: bare when it equals the expected text, quoted otherwise, the expected text when empty. */
function fieldText(f: Failure): string {
  const field = f.field ?? '';
  if (field === '') return f.expected || '?';
  return field === f.expected ? field : q(field);
}

export function failureMessage(f: Failure | undefined, expected?: string, actual?: string): string {
  if (!f) return `Expected ${expected ?? ''}, got ${actual ?? ''}`;
  const e = f.expected ?? '';
  const a = f.actual ?? '';
  switch (f.type) {
    case 'ENTITY_TYPE_MISMATCH':
      return `Entity type ${q(a)} does not match expected ${e}`;
    case 'PREDEFINED_TYPE_MISMATCH':
      return `Predefined type ${q(a)} does not match expected ${e}`;
    case 'PREDEFINED_TYPE_MISSING':
      return `Predefined type is missing, expected ${e}`;
    case 'ATTRIBUTE_MISSING':
      return `Attribute ${f.field ?? ''} is missing`;
    case 'ATTRIBUTE_VALUE_MISMATCH':
      return `Attribute ${fieldText(f)} value ${q(a)} does not match expected ${e}`;
    case 'ATTRIBUTE_PATTERN_MISMATCH':
      return `Attribute ${fieldText(f)} value ${q(a)} does not match pattern ${e}`;
    case 'PSET_MISSING':
      return `Property set ${f.field ?? ''} not found`;
    case 'PROPERTY_MISSING':
      return `Property ${f.field ?? ''} not found`;
    case 'PROPERTY_VALUE_MISMATCH':
      return `Property ${fieldText(f)} value ${q(a)} does not match expected ${e}`;
    case 'PROPERTY_EMPTY':
      return `Property ${fieldText(f)} must have a value, got (empty)`;
    case 'PROPERTY_DATATYPE_UNKNOWN':
      return `Property ${fieldText(f)} has no known data type, so it cannot be checked against ${e}`;
    case 'PROPERTY_DATATYPE_MISMATCH':
      return `Property ${fieldText(f)} type ${q(a)} does not match expected ${e}`;
    case 'PROPERTY_OUT_OF_BOUNDS':
      return `Property ${fieldText(f)} value ${a} is out of bounds ${e}`;
    case 'CLASSIFICATION_MISSING':
      return 'No classification found';
    case 'CLASSIFICATION_SYSTEM_MISMATCH':
      return `Classification system ${q(a)} does not match expected ${e}`;
    case 'CLASSIFICATION_VALUE_MISMATCH':
      return `Classification value ${q(a)} does not match expected ${e}`;
    case 'CLASSIFICATION_UNRESOLVED':
      return f.field === 'presence'
        ? 'Whether this entity is classified cannot be determined from this data source'
        : 'Entity is classified, but classification details cannot be read from this data source';
    case 'MATERIAL_MISSING':
      return 'No material assigned';
    case 'MATERIAL_UNRESOLVED':
      return 'Entity has a material, but its details cannot be read from this data source';
    case 'MATERIAL_VALUE_MISMATCH':
      return `Material ${q(a)} does not match expected ${e}`;
    case 'PARTOF_RELATION_MISSING':
      return `Not ${f.field ?? ''} any entity`;
    case 'PARTOF_ENTITY_MISMATCH':
      return `Parent entity ${q(a)} does not match expected ${e}`;
    case 'PARTOF_PREDEFINED_TYPE_MISSING':
      return `Parent entity predefined type is missing, expected ${e}`;
    case 'PARTOF_PREDEFINED_TYPE_MISMATCH':
      return `Parent entity predefined type ${q(a)} does not match expected ${e}`;
    default:
      return `Validation failed: ${f.type}`;
  }
}

function positive(facet: Facet): string {
  switch (facet.type) {
    case 'entity': {
      const base = `Must be ${describeValue(facet.name)}`;
      return facet.predefinedType
        ? `${base} with predefinedType ${describeValue(facet.predefinedType)}`
        : base;
    }
    case 'attribute': {
      const name = describeValue(facet.name);
      return facet.value
        ? `Attribute ${name} must equal ${describeValue(facet.value)}`
        : `Attribute ${name} must exist`;
    }
    case 'property': {
      const name = `${describeValue(facet.propertySet)}.${describeValue(facet.baseName)}`;
      return facet.value
        ? `Property ${name} must equal ${describeValue(facet.value)}`
        : `Property ${name} must exist`;
    }
    case 'classification': {
      const v = facet.value ? describeValue(facet.value) : undefined;
      const s = facet.system ? describeValue(facet.system) : undefined;
      if (v && s) return `Must have classification ${v} in ${s}`;
      if (s) return `Must be classified in ${s}`;
      if (v) return `Must have classification ${v}`;
      return 'Must be classified';
    }
    case 'material':
      return facet.value
        ? `Must have material ${describeValue(facet.value)}`
        : 'Must have a material assigned';
    case 'partOf': {
      const words = facet.anyRelation
        ? 'part of'
        : facet.relation.replace(/^IfcRel/, '').toLowerCase();
      return facet.entity
        ? `Must be ${words} ${describeValue(facet.entity.name)}`
        : `Must be ${words} some entity`;
    }
  }
}

export function requirementLabel(facet: Facet, optionality: Optionality): string {
  const text = positive(facet);
  if (optionality === 'prohibited') {
    if (text.startsWith('Must')) return text.replace(/^Must/, 'Must NOT');
    return text.replace(/ must /, ' must NOT ');
  }
  if (optionality === 'optional') {
    if (text.startsWith('Must')) return text.replace(/^Must/, 'Should');
    return text.replace(/ must /, ' should ');
  }
  return text;
}
