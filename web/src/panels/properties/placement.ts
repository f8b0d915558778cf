// The placement editor's plain rules: six fields (translation in the model's length unit,
// rotation in degrees), when Apply is allowed, and what a paste fills in.

export interface Placement {
  tx: number;
  ty: number;
  tz: number;
  rx: number;
  ry: number;
  rz: number;
}

export const PLACEMENT_FIELDS = ['tx', 'ty', 'tz', 'rx', 'ry', 'rz'] as const;
export type PlacementField = (typeof PLACEMENT_FIELDS)[number];

export const ZERO_PLACEMENT: Placement = { tx: 0, ty: 0, tz: 0, rx: 0, ry: 0, rz: 0 };

/** The smallest change Apply takes. */
export const APPLY_EPSILON = 1e-7;

/** Field texts as typed. */
export type PlacementTexts = Record<PlacementField, string>;

export function placementTexts(p: Placement): PlacementTexts {
  return {
    tx: String(p.tx),
    ty: String(p.ty),
    tz: String(p.tz),
    rx: p.rx.toFixed(2),
    ry: p.ry.toFixed(2),
    rz: p.rz.toFixed(2),
  };
}

/** The typed placement, or null when a field is not a finite number. */
export function parsePlacement(texts: PlacementTexts): Placement | null {
  const out = { ...ZERO_PLACEMENT };
  for (const f of PLACEMENT_FIELDS) {
    const text = texts[f].trim().replace(',', '.');
    const n = text === '' ? NaN : Number(text);
    if (!Number.isFinite(n)) return null;
    out[f] = n;
  }
  return out;
}

/** Apply is allowed when all six values are finite and one differs by more than 1e-7. */
export function canApply(texts: PlacementTexts, applied: Placement): boolean {
  const typed = parsePlacement(texts);
  if (!typed) return false;
  return PLACEMENT_FIELDS.some((f) => Math.abs(typed[f] - applied[f]) > APPLY_EPSILON);
}

/** The change from `from` to `to`, field by field. */
export function placementDifference(to: Placement, from: Placement): Placement {
  const out = { ...ZERO_PLACEMENT };
  for (const f of PLACEMENT_FIELDS) out[f] = to[f] - from[f];
  return out;
}

/** The six numbers separated by tabs, as Copy writes them. */
export function placementCopyText(p: Placement): string {
  return PLACEMENT_FIELDS.map((f) => String(p[f])).join('\t');
}

const NUMBER = /[+-]?(?:\d+(?:[.,]\d*)?|[.,]\d+)(?:[eE][+-]?\d+)?/g;

/** The numbers in pasted text: optional sign, "." or "," as the decimal mark, optional exponent. */
export function numbersIn(text: string): number[] {
  return (text.match(NUMBER) ?? []).map((m) => Number(m.replace(',', '.')));
}

/**
 * What a paste fills: six numbers fill every field, three the translation only; anything else
 * is null and pastes as plain text.
 */
export function pastedPlacement(text: string, current: PlacementTexts): PlacementTexts | null {
  const numbers = numbersIn(text);
  if (numbers.length === 6) {
    const out = { ...current };
    PLACEMENT_FIELDS.forEach((f, i) => (out[f] = String(numbers[i])));
    return out;
  }
  if (numbers.length === 3)
    return { ...current, tx: String(numbers[0]), ty: String(numbers[1]), tz: String(numbers[2]) };
  return null;
}
