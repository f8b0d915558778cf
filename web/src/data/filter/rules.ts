// Filter rules: their kinds with the fields and operators each takes, the rule a new row starts
// as, and the check every rule passes before a filter runs or is saved. A rule that fails the
// check anywhere in a filter rejects the whole filter.

import { compileRulePattern } from './regex_guard';

export const INVALID_RULE_TEXT = 'Invalid filter rule';

export type Combinator = 'AND' | 'OR';
export type SetOp = 'in' | 'notIn';
export type TextOp = 'eq' | 'ne' | 'contains' | 'notContains' | 'startsWith' | 'notStartsWith';
export type NumericOp = 'eq' | 'ne' | 'gt' | 'gte' | 'lt' | 'lte';
export type PropertyOp =
  'eq' | 'ne' | 'gt' | 'gte' | 'lt' | 'lte' | 'contains' | 'notContains' | 'isSet' | 'isNotSet';
export type ClassificationOp = 'eq' | 'ne' | 'contains' | 'notContains' | 'isSet' | 'isNotSet';

export type SetKind = 'ifcType' | 'predefinedType' | 'storey';
export type TextKind = 'name' | 'description' | 'tag' | 'material';
export type NumericKind = 'elevation' | 'triangles';

export interface GroupRule {
  kind: 'group';
  combinator: Combinator;
  rules: FilterRule[];
}
export interface SetRule {
  kind: SetKind;
  values: string[];
  op: SetOp;
}
export interface TextRule {
  kind: TextKind;
  op: TextOp;
  value: string;
  regex?: boolean;
}
export interface PropertyRule {
  kind: 'property';
  setName?: string;
  propertyName: string;
  op: PropertyOp;
  value: string | number;
  regex?: boolean;
}
export interface QuantityRule {
  kind: 'quantity';
  setName?: string;
  quantityName: string;
  op: NumericOp;
  value: number;
}
export interface ClassificationRule {
  kind: 'classification';
  op: ClassificationOp;
  value: string;
  system?: string;
  regex?: boolean;
}
export interface NumericRule {
  kind: NumericKind;
  op: NumericOp;
  value: number;
}
export type DimensionMeasure = 'length' | 'width' | 'height' | 'largest';
export interface DimensionRule {
  kind: 'dimension';
  measure: DimensionMeasure;
  op: NumericOp;
  value: number;
}
export type WorldAxis = 'E' | 'N' | 'Z';
export interface WorldCoordRule {
  kind: 'worldCoord';
  axis: WorldAxis;
  op: NumericOp;
  value: number;
}
export type IdsStatus = 'passed' | 'failed' | 'notChecked';
export interface IdsRule {
  kind: 'ids';
  status: IdsStatus;
  specId: string;
}

export type FilterRule =
  | GroupRule
  | SetRule
  | TextRule
  | PropertyRule
  | QuantityRule
  | ClassificationRule
  | NumericRule
  | DimensionRule
  | WorldCoordRule
  | IdsRule;

export type RuleKind = FilterRule['kind'];

export const RULE_KINDS: readonly RuleKind[] = [
  'group',
  'ifcType',
  'predefinedType',
  'storey',
  'name',
  'description',
  'tag',
  'material',
  'property',
  'quantity',
  'classification',
  'elevation',
  'dimension',
  'worldCoord',
  'triangles',
  'ids',
];

export const SET_OPS: readonly SetOp[] = ['in', 'notIn'];
export const TEXT_OPS: readonly TextOp[] = [
  'eq',
  'ne',
  'contains',
  'notContains',
  'startsWith',
  'notStartsWith',
];
export const NUMERIC_OPS: readonly NumericOp[] = ['eq', 'ne', 'gt', 'gte', 'lt', 'lte'];
export const PROPERTY_OPS: readonly PropertyOp[] = [
  'eq',
  'ne',
  'gt',
  'gte',
  'lt',
  'lte',
  'contains',
  'notContains',
  'isSet',
  'isNotSet',
];
export const CLASSIFICATION_OPS: readonly ClassificationOp[] = [
  'eq',
  'ne',
  'contains',
  'notContains',
  'isSet',
  'isNotSet',
];
export const DIMENSION_MEASURES: readonly DimensionMeasure[] = [
  'length',
  'width',
  'height',
  'largest',
];
export const WORLD_AXES: readonly WorldAxis[] = ['E', 'N', 'Z'];
export const IDS_STATUSES: readonly IdsStatus[] = ['passed', 'failed', 'notChecked'];

/** The operators that may run a rule's value as a regular expression. */
const REGEX_OPS: ReadonlySet<string> = new Set(TEXT_OPS);
const REGEX_KINDS: ReadonlySet<string> = new Set([
  'name',
  'description',
  'tag',
  'material',
  'classification',
  'property',
]);

/** The operators of a kind; empty for group and ids. */
export function operatorsOf(kind: RuleKind): readonly string[] {
  switch (kind) {
    case 'ifcType':
    case 'predefinedType':
    case 'storey':
      return SET_OPS;
    case 'name':
    case 'description':
    case 'tag':
    case 'material':
      return TEXT_OPS;
    case 'property':
      return PROPERTY_OPS;
    case 'classification':
      return CLASSIFICATION_OPS;
    case 'quantity':
    case 'elevation':
    case 'dimension':
    case 'worldCoord':
    case 'triangles':
      return NUMERIC_OPS;
    default:
      return [];
  }
}

/** A kind's rule as a new row starts. */
export function defaultRule(kind: RuleKind): FilterRule {
  switch (kind) {
    case 'group':
      return { kind, combinator: 'AND', rules: [] };
    case 'ifcType':
    case 'predefinedType':
    case 'storey':
      return { kind, values: [], op: 'in' };
    case 'name':
    case 'description':
    case 'tag':
    case 'material':
      return { kind, op: 'contains', value: '' };
    case 'property':
      return { kind, setName: '', propertyName: '', op: 'eq', value: '' };
    case 'quantity':
      return { kind, setName: '', quantityName: '', op: 'gt', value: 0 };
    case 'classification':
      return { kind, op: 'contains', value: '' };
    case 'elevation':
      return { kind, op: 'gte', value: 0 };
    case 'dimension':
      return { kind, measure: 'length', op: 'gte', value: 0 };
    case 'worldCoord':
      return { kind, axis: 'E', op: 'gte', value: 0 };
    case 'triangles':
      return { kind, op: 'gt', value: 10_000 };
    case 'ids':
      return { kind, status: 'failed', specId: '' };
  }
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const finite = (v: unknown): boolean => typeof v === 'number' && Number.isFinite(v);
const text = (v: unknown): boolean => typeof v === 'string';
const optionalText = (v: unknown): boolean => v === undefined || typeof v === 'string';
const oneOf = (list: readonly string[], v: unknown): boolean =>
  typeof v === 'string' && list.includes(v);

// `regex` true only where a pattern is allowed, and then the value must pass the guard and compile.
function regexValid(r: Record<string, unknown>): boolean {
  if (r.regex === undefined || r.regex === false) return true;
  if (r.regex !== true) return false;
  if (!REGEX_KINDS.has(String(r.kind)) || !REGEX_OPS.has(String(r.op))) return false;
  if (typeof r.value !== 'string') return false;
  return compileRulePattern(r.value, false) !== null;
}

/** True when `rule` (and every rule inside a group) has the fields and types of its kind. */
export function isValidRule(rule: unknown, depth = 0): rule is FilterRule {
  if (!isObject(rule) || depth > 64) return false;
  const r = rule;
  if (!regexValid(r)) return false;
  switch (r.kind) {
    case 'group':
      return (
        oneOf(['AND', 'OR'], r.combinator) &&
        Array.isArray(r.rules) &&
        r.rules.every((child) => isValidRule(child, depth + 1))
      );
    case 'ifcType':
    case 'predefinedType':
    case 'storey':
      return Array.isArray(r.values) && r.values.every(text) && oneOf(SET_OPS, r.op);
    case 'name':
    case 'description':
    case 'tag':
    case 'material':
      return oneOf(TEXT_OPS, r.op) && text(r.value);
    case 'property':
      return (
        optionalText(r.setName) &&
        text(r.propertyName) &&
        oneOf(PROPERTY_OPS, r.op) &&
        (text(r.value) || finite(r.value))
      );
    case 'quantity':
      return (
        optionalText(r.setName) &&
        text(r.quantityName) &&
        oneOf(NUMERIC_OPS, r.op) &&
        finite(r.value)
      );
    case 'classification':
      return oneOf(CLASSIFICATION_OPS, r.op) && text(r.value) && optionalText(r.system);
    case 'elevation':
    case 'triangles':
      return oneOf(NUMERIC_OPS, r.op) && finite(r.value);
    case 'dimension':
      return oneOf(DIMENSION_MEASURES, r.measure) && oneOf(NUMERIC_OPS, r.op) && finite(r.value);
    case 'worldCoord':
      return oneOf(WORLD_AXES, r.axis) && oneOf(NUMERIC_OPS, r.op) && finite(r.value);
    case 'ids':
      return oneOf(IDS_STATUSES, r.status) && text(r.specId);
    default:
      return false;
  }
}

/** Throws "Invalid filter rule" when any rule is invalid. */
export function assertValidRules(rules: unknown): asserts rules is FilterRule[] {
  if (!Array.isArray(rules) || !rules.every((r) => isValidRule(r)))
    throw new Error(INVALID_RULE_TEXT);
}

/** Every rule of the list, with the rules of groups, depth first. */
export function flattenRules(rules: readonly FilterRule[]): FilterRule[] {
  const out: FilterRule[] = [];
  const walk = (list: readonly FilterRule[]) => {
    for (const r of list) {
      out.push(r);
      if (r.kind === 'group') walk(r.rules);
    }
  };
  walk(rules);
  return out;
}
