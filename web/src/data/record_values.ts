// Reading parsed record attributes: texts, references, lists and typed values as the model
// store's records hold them. Shared by the data modules and the panels that read records.

import type { ModelStore, StepEntity } from './model_store';

/** A typed value ([TYPENAME, value]) unwrapped; anything else as it is. */
export function unwrap(v: unknown): unknown {
  if (
    Array.isArray(v) &&
    v.length === 2 &&
    typeof v[0] === 'string' &&
    /^IFC[A-Z0-9_]+$/.test(v[0])
  )
    return v[1];
  return v;
}

/** An attribute as text: "" for "$", references and lists. */
export function textOf(v: unknown): string {
  const u = unwrap(v);
  if (typeof u === 'string') return u;
  if (typeof u === 'number' && Number.isFinite(u)) return String(u);
  if (typeof u === 'boolean') return u ? 'true' : 'false';
  return '';
}

/** A reference attribute's id, or null. Reference ids parse as plain numbers. */
export function refOf(v: unknown): number | null {
  return typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : null;
}

/** A list of references. */
export function refsOf(v: unknown): number[] {
  if (!Array.isArray(v)) return [];
  return v.map(refOf).filter((id): id is number => id !== null);
}

/** A numeric attribute, typed or plain. */
export function numberOf(v: unknown): number | null {
  const u = unwrap(v);
  return typeof u === 'number' && Number.isFinite(u) ? u : null;
}

/** True for an enumeration as written (".STANDARD."). */
export function isEnumText(v: unknown): v is string {
  return typeof v === 'string' && /^\.[A-Za-z0-9_]+\.$/.test(v);
}

/** The record, or null when it is unknown, not fetched yet, or of another type. */
export function recordOf(
  store: ModelStore,
  id: number | null,
  ...types: string[]
): StepEntity | null {
  if (id === null) return null;
  const e = store.getEntity(id);
  if (!e) return null;
  if (types.length > 0 && !types.includes(e.type.toUpperCase())) return null;
  return e;
}

/** A property value as the panel shows it; null for an empty value. */
export function valueText(v: unknown): string | null {
  const u = unwrap(v);
  if (u === null || u === undefined) return null;
  if (typeof u === 'boolean') return u ? 'true' : 'false';
  if (typeof u === 'number') return Number.isFinite(u) ? String(u) : null;
  if (typeof u === 'string') {
    if (u === '') return null;
    if (u === '.T.') return 'true';
    if (u === '.F.') return 'false';
    return isEnumText(u) ? u.slice(1, -1) : u;
  }
  if (Array.isArray(u)) {
    const parts = u.map(valueText).filter((s): s is string => s !== null);
    return parts.length > 0 ? parts.join(', ') : null;
  }
  return null;
}

/** A text attribute of a record: plain, or the text of a typed value ([TYPE, text]); "" else. */
export function attrText(e: StepEntity | null, index: number): string {
  if (!e) return '';
  let v = e.attributes[index];
  if (Array.isArray(v) && v.length === 2 && typeof v[0] === 'string') v = v[1];
  return typeof v === 'string' ? v : '';
}
