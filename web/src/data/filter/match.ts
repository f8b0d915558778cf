// The comparisons rules make: text (case-insensitive, or by a guarded regular expression), set
// membership and numbers with a small tolerance for equality, since stored quantities are
// computed values that rarely equal a typed one to the last bit.

import { compileRulePattern } from './regex_guard';
import type { NumericOp, TextOp } from './rules';

export const NUMERIC_TOLERANCE = 1e-9;

const NEGATIVE: ReadonlySet<string> = new Set(['ne', 'notContains', 'notStartsWith']);

/** The positive form of a negative text operator ("ne" → "eq"). */
export function positiveOp(op: string): string {
  if (op === 'ne') return 'eq';
  if (op === 'notContains') return 'contains';
  if (op === 'notStartsWith') return 'startsWith';
  if (op === 'isNotSet') return 'isSet';
  return op;
}

export function isNegativeOp(op: string): boolean {
  return NEGATIVE.has(op) || op === 'isNotSet';
}

/** A compiled text test of one rule: the positive form, applied to one text. */
export type TextTest = (text: string) => boolean;

const patternCache = new Map<string, RegExp | null>();

function pattern(value: string, anchored: boolean): RegExp | null {
  const key = `${anchored ? '^' : ''}\0${value}`;
  if (!patternCache.has(key)) {
    if (patternCache.size > 256) patternCache.clear();
    patternCache.set(key, compileRulePattern(value, anchored));
  }
  return patternCache.get(key) ?? null;
}

/** The test of the positive form of `op` ("eq", "contains" or "startsWith"). */
export function positiveTextTest(op: string, value: string, regex: boolean): TextTest {
  const positive = positiveOp(op);
  if (regex) {
    const re = pattern(value, positive === 'startsWith');
    if (!re) return () => false;
    return (text) => re.test(text);
  }
  const wanted = value.toLowerCase();
  if (positive === 'eq') return (text) => text.toLowerCase() === wanted;
  if (positive === 'startsWith') return (text) => text.toLowerCase().startsWith(wanted);
  return (text) => text.toLowerCase().includes(wanted);
}

/** One text against a text operator. */
export function matchText(text: string, op: TextOp, value: string, regex = false): boolean {
  const hit = positiveTextTest(op, value, regex)(text);
  return NEGATIVE.has(op) ? !hit : hit;
}

/**
 * Several texts (an element's material names, say): the positive operators hold when some text
 * matches, the negative ones when none matches the positive form.
 */
export function matchAnyText(
  texts: readonly string[],
  op: string,
  value: string,
  regex = false,
): boolean {
  const test = positiveTextTest(op, value, regex);
  const hit = texts.some(test);
  return NEGATIVE.has(op) ? !hit : hit;
}

export function inSet(text: string, values: readonly string[]): boolean {
  const lower = text.toLowerCase();
  return values.some((v) => v.toLowerCase() === lower);
}

export function matchNumber(actual: number, op: NumericOp, value: number): boolean {
  if (!Number.isFinite(actual) || !Number.isFinite(value)) return false;
  switch (op) {
    case 'eq':
      return Math.abs(actual - value) < NUMERIC_TOLERANCE;
    case 'ne':
      return Math.abs(actual - value) >= NUMERIC_TOLERANCE;
    case 'gt':
      return actual > value;
    case 'gte':
      return actual >= value;
    case 'lt':
      return actual < value;
    case 'lte':
      return actual <= value;
  }
}

/** A number written as text, or NaN: an empty or partly numeric text is not a number. */
export function parseNumber(text: string | number): number {
  if (typeof text === 'number') return text;
  const trimmed = text.trim();
  return trimmed === '' ? NaN : Number(trimmed);
}
