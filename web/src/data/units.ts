// The model's units: metres per length unit read from the project's unit assignment, the SI
// factors of its area, volume, mass and time units, which the panels multiply quantities by, and
// radians per plane-angle unit.

import type { ModelStore, StepEntity } from './model_store';
import { refOf, refsOf } from './record_values';

/** What the unit readers need of a store: parsed records and the type index. */
export interface UnitRecords {
  getEntity(id: number): StepEntity | null;
  getEntitiesByType(type: string): number[];
  /** Whether the id names a record at all; without it an unreadable project counts as unread. */
  hasEntity?(id: number): boolean;
}

export interface LengthUnit {
  scale: number;
  source: 'declared' | 'default';
  reason?: string;
}

export const SI_PREFIXES: Readonly<Record<string, number>> = {
  ATTO: 1e-18,
  FEMTO: 1e-15,
  PICO: 1e-12,
  NANO: 1e-9,
  MICRO: 1e-6,
  MILLI: 1e-3,
  CENTI: 1e-2,
  DECI: 1e-1,
  DECA: 1e1,
  HECTO: 1e2,
  KILO: 1e3,
  MEGA: 1e6,
  GIGA: 1e9,
  TERA: 1e12,
  PETA: 1e15,
  EXA: 1e18,
};

const NAMED_LENGTHS: Readonly<Record<string, number>> = {
  FOOT: 0.3048,
  FEET: 0.3048,
  INCH: 0.0254,
  YARD: 0.9144,
  MILE: 1609.344,
};

const declared = new WeakMap<object, LengthUnit>();
const warned = new WeakSet<object>();

function enumText(v: unknown): string {
  return typeof v === 'string' ? v.replace(/\./g, '').toUpperCase() : '';
}

function numberOf(v: unknown): number | null {
  if (typeof v === 'number') return v;
  if (Array.isArray(v) && typeof v[1] === 'number') return v[1];
  return null;
}

type UnitWalk = { scale: number } | { reason: string };

// The unit assignment's units, or the reason it cannot be read.
function unitList(records: UnitRecords, projectId?: number): number[] | { reason: string } {
  const id = projectId ?? records.getEntitiesByType('IFCPROJECT')[0];
  if (id === undefined) return { reason: 'No IFCPROJECT found' };
  if (records.hasEntity && !records.hasEntity(id))
    return { reason: 'IFCPROJECT reference could not be resolved' };
  const project = records.getEntity(id);
  if (!project) return { reason: 'IFCPROJECT entity could not be read' };
  const unitsRef = refOf(project.attributes[8]);
  if (unitsRef === null) return { reason: 'No UnitsInContext reference' };
  const assignment = records.getEntity(unitsRef);
  if (!assignment) return { reason: 'UnitsInContext reference could not be resolved' };
  if (assignment.type !== 'IFCUNITASSIGNMENT')
    return { reason: 'UnitsInContext did not resolve to an IFCUNITASSIGNMENT' };
  if (assignment.attributes.length === 0)
    return { reason: 'IFCUNITASSIGNMENT has no readable attributes' };
  const units = assignment.attributes[0];
  if (!Array.isArray(units)) return { reason: 'IFCUNITASSIGNMENT.Units is not a list' };
  return refsOf(units);
}

// The prefix factor of an SI unit record: 1 without a prefix, null for one that is not known.
function prefixFactor(unit: StepEntity): number | null {
  const prefix = unit.attributes[2];
  if (prefix === null || prefix === undefined) return 1;
  return SI_PREFIXES[enumText(prefix)] ?? null;
}

// The value of a conversion-based unit's factor times the prefix of the factor's own unit.
function conversionFactor(
  records: UnitRecords,
  unit: StepEntity,
  power: number,
  siBase = 1,
): number | null {
  const measureRef = refOf(unit.attributes[3]);
  const measure = measureRef === null ? null : records.getEntity(measureRef);
  if (!measure) return null;
  const value = numberOf(measure.attributes[0]) ?? 1;
  if (!(value > 0)) return null;
  const baseRef = refOf(measure.attributes[1]);
  const base = baseRef === null ? null : records.getEntity(baseRef);
  let factor = 1;
  if (base?.type === 'IFCSIUNIT') factor = (prefixFactor(base) ?? 1) ** power * siBase;
  return value * factor;
}

function walkLength(records: UnitRecords, units: readonly number[]): UnitWalk {
  for (const id of units) {
    const unit = records.getEntity(id);
    if (!unit || enumText(unit.attributes[1]) !== 'LENGTHUNIT') continue;
    if (unit.type === 'IFCSIUNIT') {
      const factor = prefixFactor(unit);
      if (factor === null)
        return { reason: `Unrecognized SI prefix "${enumText(unit.attributes[2])}"` };
      return { scale: factor };
    }
    if (unit.type === 'IFCCONVERSIONBASEDUNIT') {
      const name = typeof unit.attributes[2] === 'string' ? unit.attributes[2] : '';
      const named = NAMED_LENGTHS[name.replace(/['"]/g, '').trim().toUpperCase()];
      if (named !== undefined) return { scale: named };
      const factor = conversionFactor(records, unit, 1);
      if (factor !== null) return { scale: factor };
    }
  }
  return { reason: 'No LENGTHUNIT found in IFCUNITASSIGNMENT' };
}

/** Metres per unit of one length unit record (a CRS's map unit); null when it is not one. */
export function lengthUnitRecordScale(records: UnitRecords, unitId: number): number | null {
  const walk = walkLength(records, [unitId]);
  return 'scale' in walk ? walk.scale : null;
}

/**
 * Metres per model length unit from the project's unit assignment. A declared scale is kept per
 * `cacheKey` (the store's entity index); an unreadable one gives 1 and warns once per key.
 */
export function extractLengthUnitScale(
  records: UnitRecords,
  cacheKey: object,
  projectId?: number,
): LengthUnit {
  const known = declared.get(cacheKey);
  if (known) return known;
  const units = unitList(records, projectId);
  const walk = Array.isArray(units) ? walkLength(records, units) : units;
  if ('scale' in walk) {
    const result: LengthUnit = { scale: walk.scale, source: 'declared' };
    declared.set(cacheKey, result);
    return result;
  }
  if (!warned.has(cacheKey)) {
    warned.add(cacheKey);
    console.warn(
      `[UnitExtractor] ${walk.reason}, defaulting to meters (unconfirmed — see issue #2104)`,
    );
  }
  return { scale: 1, source: 'default', reason: walk.reason };
}

/** SI factors of a model's quantities: multiply a stored value by the factor of its kind. */
export interface UnitScales {
  /** Metres per length unit. */
  length: number;
  /** Square metres per area unit. */
  area: number;
  /** Cubic metres per volume unit. */
  volume: number;
  /** Kilograms per mass unit. */
  mass: number;
  /** Seconds per time unit. */
  time: number;
}

const KINDS = {
  AREAUNIT: { key: 'area', power: 2, base: 1 },
  VOLUMEUNIT: { key: 'volume', power: 3, base: 1 },
  // The SI mass unit is the gram with a prefix: KILO GRAM is one kilogram.
  MASSUNIT: { key: 'mass', power: 1, base: 1e-3 },
  TIMEUNIT: { key: 'time', power: 1, base: 1 },
} as const;

const scalesCache = new WeakMap<object, UnitScales>();

/**
 * The SI factors of the store's units: declared area, volume, mass and time units with their
 * prefixes or conversion factors; an area or volume the file does not declare follows the length
 * unit squared or cubed. Kept per store once its unit records could be read.
 */
export function modelUnitScales(store: ModelStore): UnitScales {
  const cached = scalesCache.get(store);
  if (cached) return cached;
  const length = store.lengthUnitScale > 0 ? store.lengthUnitScale : 1;
  const scales: UnitScales = { length, area: length ** 2, volume: length ** 3, mass: 1, time: 1 };
  const units = unitList(store);
  if (!Array.isArray(units)) return scales;
  let complete = true;
  const seen = new Set<string>();
  for (const id of units) {
    const unit = store.getEntity(id);
    if (!unit) {
      complete = false;
      continue;
    }
    const kind = KINDS[enumText(unit.attributes[1]) as keyof typeof KINDS];
    if (!kind || seen.has(kind.key)) continue;
    let factor: number | null = null;
    if (unit.type === 'IFCSIUNIT') {
      const prefix = prefixFactor(unit);
      factor = prefix === null ? null : prefix ** kind.power * kind.base;
    } else if (unit.type === 'IFCCONVERSIONBASEDUNIT') {
      factor = conversionFactor(store, unit, kind.power, kind.base);
    }
    if (factor === null || !(factor > 0)) continue;
    seen.add(kind.key);
    scales[kind.key] = factor;
  }
  if (complete) scalesCache.set(store, scales);
  return scales;
}

/** What a measured number is a quantity of, for the measures the panels show in SI units. */
export type UnitKind = keyof UnitScales | 'planeAngle';

const MEASURE_KINDS: Readonly<Record<string, UnitKind>> = {
  IFCLENGTHMEASURE: 'length',
  IFCPOSITIVELENGTHMEASURE: 'length',
  IFCNONNEGATIVELENGTHMEASURE: 'length',
  IFCAREAMEASURE: 'area',
  IFCVOLUMEMEASURE: 'volume',
  IFCMASSMEASURE: 'mass',
  IFCTIMEMEASURE: 'time',
  IFCPLANEANGLEMEASURE: 'planeAngle',
  IFCPOSITIVEPLANEANGLEMEASURE: 'planeAngle',
};

/** The unit kind of a typed value's measure name (IFCLENGTHMEASURE → length); null for others. */
export function measureUnitKind(typeName: string): UnitKind | null {
  return MEASURE_KINDS[typeName.toUpperCase()] ?? null;
}

const angleCache = new WeakMap<object, number>();

/**
 * Radians per model plane-angle unit: the first plane-angle unit of the project's unit
 * assignment decides. An SI unit is the radian with its prefix; a conversion-based unit carries
 * its own size in radians (π/180 for a degree), used as the file writes it. Without an
 * assignment or a plane-angle unit in it the angle is in radians, IFC's default. Only the
 * assignment counts: a file may hold a degree unit that the project does not use.
 */
export function planeAngleUnitScale(records: UnitRecords, cacheKey: object = records): number {
  const cached = angleCache.get(cacheKey);
  if (cached !== undefined) return cached;
  const units = unitList(records);
  if (!Array.isArray(units)) return 1;
  for (const id of units) {
    const unit = records.getEntity(id);
    // A unit record not at hand yet (a native model fetches it): no answer to keep.
    if (!unit) return 1;
    if (enumText(unit.attributes[1]) !== 'PLANEANGLEUNIT') continue;
    let factor: number | null = null;
    if (unit.type === 'IFCSIUNIT') factor = prefixFactor(unit);
    else if (unit.type === 'IFCCONVERSIONBASEDUNIT') {
      const ref = refOf(unit.attributes[3]);
      const measure = ref === null ? null : records.getEntity(ref);
      if (!measure) return 1;
      factor = numberOf(measure.attributes[0]);
    }
    const scale = factor !== null && Number.isFinite(factor) && factor > 0 ? factor : 1;
    angleCache.set(cacheKey, scale);
    return scale;
  }
  angleCache.set(cacheKey, 1);
  return 1;
}
