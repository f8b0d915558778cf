// Filter rules as the tools take them from an assistant: loosely shaped rules made into the filter
// engine's, and, when the combined rules match nothing, which rule is at fault and what the models
// hold instead, so the assistant can fix one rule rather than guess.

import { defaultRule, RULE_KINDS, type RuleKind } from '../../data/filter/rules';
import type { Json } from './schema';
import { nameSimilarity } from './similarity';

type Out = { [key: string]: Json };

export const DIAGNOSED_RULES = 6;
export const HINT_NAMES = 12;

const NUMERIC_VALUE: ReadonlySet<string> = new Set([
  'quantity',
  'elevation',
  'dimension',
  'worldCoord',
]);
const LISTED_VALUES: ReadonlySet<string> = new Set(['ifcType', 'predefinedType', 'storey']);

function isObject(v: Json | undefined): v is { [key: string]: Json } {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** "OR" for "or" or "any" in any case, else "AND". */
export function combinatorOf(value: Json | undefined): 'AND' | 'OR' {
  return typeof value === 'string' && /^(or|any)$/i.test(value.trim()) ? 'OR' : 'AND';
}

/** One rule from its kind's defaults with every given non-null field; null when it is no rule. */
export function normaliseRule(raw: Json): Out | null {
  if (!isObject(raw) || typeof raw.kind !== 'string') return null;
  if (!(RULE_KINDS as readonly string[]).includes(raw.kind)) return null;
  const kind = raw.kind as RuleKind;
  const rule: Out = { ...(defaultRule(kind) as unknown as Out) };
  for (const [key, value] of Object.entries(raw)) if (value !== null) rule[key] = value;
  if (NUMERIC_VALUE.has(kind)) rule.value = Number(rule.value);
  if (LISTED_VALUES.has(kind)) {
    const given = raw.values;
    rule.values = typeof given === 'string' ? [given] : Array.isArray(given) ? given : [];
  }
  if (kind === 'group') {
    rule.combinator = combinatorOf(raw.combinator);
    rule.rules = normaliseRules(raw.rules);
  }
  return rule;
}

/** The kept rules of a list; anything that is not a list keeps none. */
export function normaliseRules(raw: Json | undefined): Out[] {
  if (!Array.isArray(raw)) return [];
  return raw.map(normaliseRule).filter((r): r is Out => r !== null);
}

/** How a rule is named back to the assistant. */
export function ruleSummary(rule: Out): Out {
  const kind = rule.kind as string;
  const set = (v: Json | undefined) => (typeof v === 'string' && v ? v : '(any)');
  switch (kind) {
    case 'group':
      return { kind, combinator: rule.combinator ?? 'AND', rules: rule.rules ?? [] };
    case 'ifcType':
    case 'predefinedType':
    case 'storey':
      return { kind, op: rule.op ?? null, values: rule.values ?? [] };
    case 'property':
      return {
        kind,
        set: set(rule.setName),
        name: rule.propertyName ?? '',
        op: rule.op ?? null,
        value: rule.value ?? null,
      };
    case 'quantity':
      return {
        kind,
        set: set(rule.setName),
        name: rule.quantityName ?? '',
        op: rule.op ?? null,
        value: rule.value ?? null,
      };
    case 'classification':
      return { kind, system: rule.system ?? '', op: rule.op ?? null, value: rule.value ?? null };
    case 'dimension':
      return {
        kind,
        measure: rule.measure ?? null,
        op: rule.op ?? null,
        value: rule.value ?? null,
      };
    case 'worldCoord':
      return { kind, axis: rule.axis ?? null, op: rule.op ?? null, value: rule.value ?? null };
    case 'ids':
      return { kind, status: rule.status ?? null };
    default:
      return { kind, op: rule.op ?? null, value: rule.value ?? null };
  }
}

/** The existing names closest to any asked one (best first); unscored, the first in their order. */
export function closestNames(asked: readonly string[], existing: readonly string[]): string[] {
  const scored = existing
    .map((name, order) => ({
      name,
      order,
      score: Math.max(0, ...asked.map((a) => nameSimilarity(a, name))),
    }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.order - b.order);
  const picked = scored.length > 0 ? scored.map((s) => s.name) : [...existing];
  return picked.slice(0, HINT_NAMES);
}

export interface KeyHint {
  likelyMeant: string | null;
  similarKeys: Json[];
}

/** What the models hold, for telling what a rule that matches nothing could have meant. */
export interface RuleHints {
  types(): readonly string[];
  storeys(): readonly string[];
  /** Most carried first. */
  materials(): readonly string[];
  /** Key resolution over every element with geometry. */
  key(name: string, set: string, numericOnly: boolean): KeyHint | Promise<KeyHint>;
}

function askedValues(rule: Out): string[] {
  const values = Array.isArray(rule.values) ? rule.values : [];
  return values.filter((v): v is string => typeof v === 'string');
}

/** What exists instead of what a rule asked for; empty when the kind has no hint. */
export async function ruleHint(rule: Out, hints: RuleHints): Promise<Out> {
  const text = (v: Json | undefined) => (typeof v === 'string' ? v : '');
  switch (rule.kind) {
    case 'ifcType':
      return { existingTypes: closestNames(askedValues(rule), hints.types()) };
    case 'storey':
      return { existingStoreys: closestNames(askedValues(rule), hints.storeys()) };
    case 'material':
      return { existingMaterials: closestNames([text(rule.value)], hints.materials()) };
    case 'property':
    case 'quantity': {
      const name = text(rule.kind === 'property' ? rule.propertyName : rule.quantityName);
      const found = await hints.key(name, text(rule.setName), rule.kind === 'quantity');
      if (found.similarKeys.length === 0) return {};
      const out: Out = {};
      if (found.likelyMeant) out.likelyMeant = found.likelyMeant;
      out.similarKeys = found.similarKeys;
      return out;
    }
    default:
      return {};
  }
}

/**
 * Why rules that match nothing together do so: each of the first rules alone, with what exists
 * for those matching nothing, and a note on whether to fix one rule or relax the combination.
 */
export async function diagnoseNoMatch(
  rules: readonly Out[],
  combinator: 'AND' | 'OR',
  count: (rule: Out) => Promise<number>,
  hints: RuleHints | null,
): Promise<Out> {
  const perRule: Json[] = [];
  let empty = 0;
  for (const rule of rules.slice(0, DIAGNOSED_RULES)) {
    const matched = await count(rule);
    const entry: Out = { ...ruleSummary(rule), matched };
    if (matched === 0) {
      empty++;
      if (hints) Object.assign(entry, await ruleHint(rule, hints));
    }
    perRule.push(entry);
  }
  const lead = empty === 1 ? 'One rule matches' : `${empty} rules match`;
  const note =
    empty > 0
      ? `${lead} nothing on its own — see "matched" below and fix that rule, leaving the others alone.`
      : `Every rule matches something on its own, but no element satisfies all of them at once (${combinator}). Drop or relax one, or pass combinator "OR".`;
  const out: Out = { perRule, note };
  if (rules.length > DIAGNOSED_RULES) out.note2 = 'Only the first 6 rules were diagnosed.';
  return out;
}
