// How scans are drawn, shared by the viewer and its settings: colour mode, sizes, eye-dome
// lighting, the class mask and the deviation range. The classification and intensity modes
// open only while some loaded scan carries that data, and fall back to "rgb" when the last goes.

import { signal } from '@preact/signals';

export type PointColourMode =
  'rgb' | 'height' | 'fixed' | 'classification' | 'intensity' | 'deviation';
export type PointSizeMode = 'fixed-px' | 'attenuated' | 'adaptive-world';

export const CLASS_NAMES: readonly string[] = [
  'Never classified',
  'Unclassified',
  'Ground',
  'Low vegetation',
  'Medium vegetation',
  'High vegetation',
  'Building',
  'Low point (noise)',
  'Reserved',
  'Water',
  'Rail',
  'Road surface',
  'Overlap',
  'Wire — guard',
  'Wire — conductor',
  'Transmission tower',
  'Wire connector',
  'Bridge deck',
  'High noise',
];

export function className(code: number): string {
  return CLASS_NAMES[code] ?? `Class ${code}`;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const pointColourMode = signal<PointColourMode>('rgb');
export const pointFixedColour = signal('#c8ccd4');
export const pointSizeMode = signal<PointSizeMode>('attenuated');
export const pointSizePx = signal(6);
/** Metres. */
export const pointWorldRadius = signal(0.2);
export const pointRoundShape = signal(true);
export const pointEdl = signal({ enabled: true, strength: 1 });
/** Eight words, bit c & 31 of word c >> 5 for class c; null: every class shows. */
export const pointClassMask = signal<Uint32Array | null>(null);
/** Metres. */
export const deviationHalfRange = signal(0.05);
export const deviationCentre = signal(0);

const carriers = { classification: new Set<number>(), intensity: new Set<number>() };
export const modeAvailability = signal({ classification: false, intensity: false });

function refreshAvailability(): void {
  const next = {
    classification: carriers.classification.size > 0,
    intensity: carriers.intensity.size > 0,
  };
  modeAvailability.value = next;
  const mode = pointColourMode.value;
  if (
    (mode === 'classification' && !next.classification) ||
    (mode === 'intensity' && !next.intensity)
  )
    pointColourMode.value = 'rgb';
}

/** A scan came (or went, with `null`): what it carries opens its modes. */
export function setScanData(
  id: number,
  data: { hasClassification: boolean; hasIntensity: boolean } | null,
): void {
  carriers.classification.delete(id);
  carriers.intensity.delete(id);
  if (data?.hasClassification) carriers.classification.add(id);
  if (data?.hasIntensity) carriers.intensity.add(id);
  refreshAvailability();
}

export function modeLocked(mode: PointColourMode): boolean {
  const a = modeAvailability.value;
  return (mode === 'classification' && !a.classification) || (mode === 'intensity' && !a.intensity);
}

/** False, with nothing changed, for a locked mode. */
export function setPointColourMode(mode: PointColourMode): boolean {
  if (modeLocked(mode)) return false;
  pointColourMode.value = mode;
  return true;
}

export function setPointSizePx(px: number): void {
  pointSizePx.value = clamp(Math.round(px), 1, 20);
}

export function setPointWorldRadius(metres: number): void {
  pointWorldRadius.value = clamp(metres, 0.001, 0.5);
}

export function setPointFixedColour(hex: string): void {
  if (/^#[0-9a-f]{6}$/i.test(hex)) pointFixedColour.value = hex.toLowerCase();
}

export function setPointEdl(enabled: boolean, strength: number): void {
  pointEdl.value = { enabled, strength: clamp(strength, 0, 3) };
}

export interface EdlOptions {
  enabled: boolean;
  strength: number;
  radiusPx: number;
  highQuality: boolean;
}

/** The renderer's eye-dome options, strength within 0 … 3 and radius within 1 … 4 px. */
export function clampEdlOptions(o: Partial<EdlOptions>, current: EdlOptions): EdlOptions {
  const num = (v: number | undefined, fallback: number) =>
    v !== undefined && Number.isFinite(v) ? v : fallback;
  return {
    enabled: o.enabled ?? current.enabled,
    strength: clamp(num(o.strength, current.strength), 0, 3),
    radiusPx: clamp(num(o.radiusPx, current.radiusPx), 1, 4),
    highQuality: o.highQuality ?? current.highQuality,
  };
}

export function setDeviationRange(halfRangeMm: number, centreMm: number): void {
  deviationHalfRange.value = clamp(halfRangeMm, 1, 1000) / 1000;
  deviationCentre.value = clamp(centreMm, -1000, 1000) / 1000;
}

/** After computing deviations: their mode, with the suggested half range. */
export function showDeviations(suggestedHalfRange: number): void {
  deviationHalfRange.value = clamp(suggestedHalfRange, 0.001, 1);
  pointColourMode.value = 'deviation';
}

/**
 * The colour of a deviation (metres): blue at centre − half range and below, green at the
 * centre, red at centre + half range and above; grey for a point without a value.
 */
export function deviationColour(
  value: number,
  halfRange = deviationHalfRange.value,
  centre = deviationCentre.value,
): [number, number, number] {
  if (!Number.isFinite(value)) return [0.6, 0.6, 0.6];
  const t = clamp((value - centre) / halfRange, -1, 1);
  return t < 0 ? [0, 1 + t, -t] : [t, 1 - t, 0];
}

/** Per-point colours of `values` for the deviation mode. */
export function deviationColours(
  values: Float32Array,
  halfRange = deviationHalfRange.value,
  centre = deviationCentre.value,
): Float32Array {
  const out = new Float32Array(values.length * 3);
  for (let i = 0; i < values.length; i++)
    out.set(deviationColour(values[i]!, halfRange, centre), 3 * i);
  return out;
}

/** Back to the defaults (tests, and a page that clears its scene). */
export function resetPointDisplay(): void {
  carriers.classification.clear();
  carriers.intensity.clear();
  modeAvailability.value = { classification: false, intensity: false };
  pointColourMode.value = 'rgb';
  pointFixedColour.value = '#c8ccd4';
  pointSizeMode.value = 'attenuated';
  pointSizePx.value = 6;
  pointWorldRadius.value = 0.2;
  pointRoundShape.value = true;
  pointEdl.value = { enabled: true, strength: 1 };
  pointClassMask.value = null;
  deviationHalfRange.value = 0.05;
  deviationCentre.value = 0;
}
