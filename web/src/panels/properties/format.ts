// How the panel writes quantities, measured property values and lengths: SI values by the model's
// unit scales (angles in degrees), at most three fraction digits with the reader's digit grouping,
// and the unit by quantity type or measure.

import type { ModelStore, PropertyValue } from '../../data/model_store';
import { PropertyValueType, QuantityType } from '../../data/model_store';
import { valueText } from '../../data/record_values';
import { modelUnitScales, type UnitKind, type UnitScales } from '../../data/units';

export type { UnitScales };

export type UnitScaleReader = (store: ModelStore) => UnitScales;

/**
 * Scales from the length unit alone: area and volume follow it squared and cubed, mass and time
 * are taken as SI already. What a store without unit records gets.
 */
export const lengthDerivedScales: UnitScaleReader = (store) => {
  const l =
    store.lengthUnitScale > 0 && Number.isFinite(store.lengthUnitScale) ? store.lengthUnitScale : 1;
  return { length: l, area: l * l, volume: l * l * l, mass: 1, time: 1 };
};

// The file's declared units (area and volume fall back to the length unit squared and cubed).
let scaleReader: UnitScaleReader = modelUnitScales;

/** The scales of a model, through the installed reader. */
export function unitScalesOf(store: ModelStore): UnitScales {
  return scaleReader(store);
}

/** Installs the reader of a model's declared units; returns the function that restores the last. */
export function setUnitScaleReader(reader: UnitScaleReader): () => void {
  const previous = scaleReader;
  scaleReader = reader;
  return () => {
    scaleReader = previous;
  };
}

/** The factor of a quantity type; 1 for counts and plain numbers. */
export function scaleFor(type: number, scales: UnitScales): number {
  switch (type) {
    case QuantityType.Length:
      return scales.length;
    case QuantityType.Area:
      return scales.area;
    case QuantityType.Volume:
      return scales.volume;
    case QuantityType.Weight:
      return scales.mass;
    case QuantityType.Time:
      return scales.time;
    default:
      return 1;
  }
}

const SUFFIX: Record<number, string> = {
  [QuantityType.Length]: ' m',
  [QuantityType.Area]: ' m²',
  [QuantityType.Volume]: ' m³',
  [QuantityType.Weight]: ' kg',
  [QuantityType.Time]: ' s',
};

export const MISSING_VALUE = '—';

/** A number with at most three fraction digits, grouped for `locale`. */
export function formatNumber(value: number, locale?: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 3 }).format(value);
}

/** A quantity's value, already in SI, with the unit of its type; "—" for a missing value. */
export function formatQuantity(value: unknown, type: number, locale?: string): string {
  if (typeof value !== 'number' || Number.isNaN(value)) return MISSING_VALUE;
  return formatNumber(value, locale) + (SUFFIX[type] ?? '');
}

/** A stored value in SI. */
export function toSi(value: number, type: number, scales: UnitScales): number {
  return value * scaleFor(type, scales);
}

/** An SI value entered by the user, back in the model's unit, to 12 significant digits. */
export function fromSi(value: number, type: number, scales: UnitScales): number {
  const factor = scaleFor(type, scales);
  const raw = factor === 0 ? value : value / factor;
  return Number(raw.toPrecision(12));
}

/** The short and long names of a model's length unit. */
export function lengthUnitName(scale: number | null | undefined): { short: string; long: string } {
  if (
    scale === null ||
    scale === undefined ||
    !Number.isFinite(scale) ||
    scale <= 0 ||
    Math.abs(scale - 1) <= 1e-6
  )
    return { short: 'm', long: 'Meters' };
  if (Math.abs(scale - 0.001) <= 1e-4) return { short: 'mm', long: 'Millimeters' };
  if (Math.abs(scale - 0.01) <= 0.001) return { short: 'cm', long: 'Centimeters' };
  if (Math.abs(scale - 0.0254) <= 0.001) return { short: 'in', long: 'Inches' };
  if (Math.abs(scale - 0.3048) <= 0.01) return { short: 'ft', long: 'Feet' };
  return { short: '', long: `× ${scale}` };
}

/** A length in the model's own unit: "360 mm" ("360" when the unit has no short name). */
export function formatLength(value: number, scale: number, locale?: string): string {
  const unit = lengthUnitName(scale).short;
  const text = formatNumber(value, locale);
  return unit ? `${text} ${unit}` : text;
}

/** The factors of every unit kind: the SI scales and radians per plane-angle unit. */
export interface ValueUnits extends UnitScales {
  planeAngle: number;
}

const KIND_SUFFIX: Record<UnitKind, string> = {
  length: ' m',
  area: ' m²',
  volume: ' m³',
  mass: ' kg',
  time: ' s',
  planeAngle: '°',
};

const DEGREES_PER_RADIAN = 180 / Math.PI;

/** A measured value of `kind` in the model's units, in SI (degrees for an angle). */
export function measureToSi(value: number, kind: UnitKind, units: ValueUnits): number {
  return kind === 'planeAngle'
    ? value * units.planeAngle * DEGREES_PER_RADIAN
    : value * units[kind];
}

/**
 * A number without a unit: an integer as written (it may be an id or a time stamp), any other
 * with at most three fraction digits, and one nearer zero than a thousandth with three
 * significant digits so that it does not read as 0.
 */
export function formatPlainNumber(value: number, type: number, locale?: string): string {
  if (type === PropertyValueType.Integer && Number.isInteger(value)) return String(value);
  if (value !== 0 && Math.abs(value) < 0.001)
    return new Intl.NumberFormat(locale, { maximumSignificantDigits: 3 }).format(value);
  return formatNumber(value, locale);
}

/** A property value as the panel shows it: a measure in SI with its unit; null when empty. */
export function formatPropertyValue(
  p: Pick<PropertyValue, 'value' | 'type' | 'unit'>,
  units: ValueUnits,
  locale?: string,
): string | null {
  const v = p.value;
  if (typeof v === 'number') {
    if (!Number.isFinite(v)) return null;
    if (p.unit)
      return (
        formatPlainNumber(measureToSi(v, p.unit, units), PropertyValueType.Real, locale) +
        KIND_SUFFIX[p.unit]
      );
    return formatPlainNumber(v, p.type, locale);
  }
  if (Array.isArray(v)) {
    const parts = v
      .map((item) =>
        typeof item === 'number'
          ? Number.isFinite(item)
            ? formatPlainNumber(
                item,
                Number.isInteger(item) ? PropertyValueType.Integer : PropertyValueType.Real,
                locale,
              )
            : null
          : valueText(item),
      )
      .filter((s): s is string => s !== null);
    return parts.length > 0 ? parts.join(', ') : null;
  }
  return valueText(v);
}
