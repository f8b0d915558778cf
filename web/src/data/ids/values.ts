// Whether a model value meets a facet value: text equality, numbers within a relative tolerance,
// the two boolean spellings of XSD, enumerations, whole-value XSD patterns and bounds (numeric,
// temporal or on the length of the text).

import { baseName } from './parse';
import type { IdsValue } from './types';
import type { ModelValue } from './model';
import { compareTemporal, type TemporalBase } from './xsd_temporal';
import { compileXsdPattern } from './xsd_regex';

export interface MatchOptions {
  /** Compare texts without regard to case (entity names, predefined types). */
  caseInsensitive?: boolean;
}

const XSD_NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
const EPSILON = Number.EPSILON;

export function xsdNumber(text: string): number | null {
  const t = text.trim();
  if (!XSD_NUMBER.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

/** Equality of an expected number a with a found number b. */
export function numbersEqual(a: number, b: number, preview = false): boolean {
  if (preview) {
    const round = (x: number) => Number(x.toFixed(15));
    const lo = round(a - Math.abs(a) * 1e-6 - 1e-6);
    const hi = round(a + Math.abs(a) * 1e-6 + 1e-6);
    return b >= lo && b <= hi;
  }
  return (
    Math.abs(a - b) <= 1e-6 * (1 + Math.abs(a)) + 16 * EPSILON * Math.max(Math.abs(a), Math.abs(b))
  );
}

export function modelValueText(v: ModelValue): string {
  if (v.value === null) return 'UNKNOWN';
  if (typeof v.value === 'boolean') return v.value ? 'true' : 'false';
  return String(v.value);
}

function simpleMatches(
  expected: string,
  v: ModelValue,
  o: MatchOptions,
  tolerance = false,
): boolean {
  switch (v.kind) {
    case 'string':
    case 'enum': {
      const s = String(v.value);
      return o.caseInsensitive ? s.toUpperCase() === expected.toUpperCase() : s === expected;
    }
    case 'real':
    case 'integer': {
      const n = xsdNumber(expected);
      return n !== null && numbersEqual(n, v.value as number, tolerance);
    }
    case 'boolean':
    case 'logical': {
      if (v.value === null) return false;
      if (expected === 'true' || expected === '1') return v.value === true;
      if (expected === 'false' || expected === '0') return v.value === false;
      return false;
    }
  }
}

const TEMPORAL = new Set<string>(['date', 'datetime', 'time', 'duration']);

function boundsMatch(value: IdsValue & { kind: 'bounds' }, v: ModelValue): boolean {
  const b = value.bounds;
  if (b.unparseableFacets?.length) return false;
  const base = baseName(value.base);
  const text = modelValueText(v);
  const hasLength =
    b.length !== undefined || b.minLength !== undefined || b.maxLength !== undefined;
  if (hasLength) {
    const len = [...text].length;
    if (b.length !== undefined && len !== b.length) return false;
    if (b.minLength !== undefined && len < b.minLength) return false;
    if (b.maxLength !== undefined && len > b.maxLength) return false;
  }
  if (b.totalDigits !== undefined || b.fractionDigits !== undefined) {
    if (v.kind !== 'real' && v.kind !== 'integer') return false;
    const [int = '', frac = ''] = String(Math.abs(v.value as number)).split('.');
    const digits = (int.replace(/^0+/, '') + frac).length || 1;
    if (b.totalDigits !== undefined && digits > b.totalDigits) return false;
    if (b.fractionDigits !== undefined && frac.length > b.fractionDigits) return false;
  }
  // Numeric bounds allow the same tolerance as equality: an inclusive bound admits values just
  // beyond it, an exclusive one needs values clearly past it.
  const limits = [
    ['minInclusive', (o: number, tol: number) => o >= -tol],
    ['maxInclusive', (o: number, tol: number) => o <= tol],
    ['minExclusive', (o: number, tol: number) => o > tol],
    ['maxExclusive', (o: number, tol: number) => o < -tol],
  ] as const;
  for (const [key, ok] of limits) {
    const limit = b[key];
    if (limit === undefined) continue;
    if (TEMPORAL.has(base) || typeof limit === 'string') {
      if (v.kind !== 'string') return false;
      const order = compareTemporal(base as TemporalBase, text, String(limit));
      if (order === undefined || !ok(order, 0)) return false;
    } else {
      if (v.kind !== 'real' && v.kind !== 'integer') return false;
      const n = v.value as number;
      const tol = v.kind === 'real' ? 1e-6 * (1 + Math.abs(limit)) : 0;
      if (!ok(n - limit, tol)) return false;
    }
  }
  return true;
}

/** True when the model value meets the facet value. */
export function valueMatches(value: IdsValue, v: ModelValue, o: MatchOptions = {}): boolean {
  let ok: boolean;
  switch (value.kind) {
    case 'simple':
      return simpleMatches(value.value, v, o, value.tolerance === true);
    case 'enumeration':
      ok = value.values.some((e) => simpleMatches(e, v, o, value.tolerance === true));
      break;
    case 'pattern': {
      if (v.kind === 'logical' && v.value === null) return false;
      const c = compileXsdPattern(value.pattern, o.caseInsensitive === true);
      ok = c.ok && c.regex.test(modelValueText(v));
      break;
    }
    case 'bounds':
      ok = boundsMatch(value, v);
      break;
  }
  return ok && (value.and ?? []).every((part) => valueMatches(part, v, o));
}

/** Matches a plain text (a class or set name). */
export function textMatches(value: IdsValue, text: string, o: MatchOptions = {}): boolean {
  return valueMatches(value, { kind: 'string', value: text }, o);
}

/** The expected value as a user reads it. */
export function describeValue(value: IdsValue): string {
  let s: string;
  switch (value.kind) {
    case 'simple':
      s = value.value;
      break;
    case 'enumeration':
      s = value.values.length === 1 ? value.values[0]! : `one of [${value.values.join(', ')}]`;
      break;
    case 'pattern':
      s = `pattern ${value.pattern}`;
      break;
    case 'bounds': {
      const b = value.bounds;
      const parts: string[] = [];
      if (b.minInclusive !== undefined) parts.push(`>= ${b.minInclusive}`);
      if (b.minExclusive !== undefined) parts.push(`> ${b.minExclusive}`);
      if (b.maxInclusive !== undefined) parts.push(`<= ${b.maxInclusive}`);
      if (b.maxExclusive !== undefined) parts.push(`< ${b.maxExclusive}`);
      if (b.length !== undefined) parts.push(`length ${b.length}`);
      if (b.minLength !== undefined) parts.push(`length >= ${b.minLength}`);
      if (b.maxLength !== undefined) parts.push(`length <= ${b.maxLength}`);
      if (b.totalDigits !== undefined) parts.push(`at most ${b.totalDigits} digits`);
      if (b.fractionDigits !== undefined) parts.push(`at most ${b.fractionDigits} fraction digits`);
      s = parts.join(' and ') || 'any value';
      break;
    }
  }
  const rest = (value.and ?? []).map(describeValue);
  return rest.length ? [s, ...rest].join(' and ') : s;
}

/** The simple names a value lists (a simple value or an enumeration), or null for others. */
export function listedValues(value: IdsValue): string[] | null {
  if (value.and?.length) return null;
  if (value.kind === 'simple') return [value.value];
  if (value.kind === 'enumeration') return value.values;
  return null;
}
