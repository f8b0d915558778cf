// Walk and fly settings as every view shares them in hub key "walk" (the native renderer reads
// the same record). Whatever arrives — from another page, an older build or a typed-in number —
// is brought into range before use, and a change is stored already clamped, so a speed of 50 is
// stored as 20 and every reader sees the same value.

import { hubValue, WALK_PASS_THROUGH_DEFAULT } from '../../shell/hub_keys';

export type WalkMode = 'fly' | 'walk';

export interface WalkSettings {
  active: boolean;
  speed: number;
  mode: WalkMode;
  /** Only switchable in fly mode: walking always collides. */
  collision: boolean;
  personHeight: number;
  flySize: number;
  capsuleWidth: number;
  stepHeight: number;
  fovDeg: number;
  thirdPersonDist: number;
  passThroughTypes: string[];
}

export const WALK_KEY = 'walk';
export const WALK_AVAILABLE_TYPES_KEY = 'walk.availableTypes';

type NumericField =
  | 'speed'
  | 'personHeight'
  | 'flySize'
  | 'capsuleWidth'
  | 'stepHeight'
  | 'fovDeg'
  | 'thirdPersonDist';

/** Default and allowed range of every numeric setting. */
export const WALK_LIMITS: Readonly<
  Record<NumericField, { def: number; min: number; max: number }>
> = {
  speed: { def: 0.3, min: 0.01, max: 20 },
  personHeight: { def: 1.75, min: 1.3, max: 2.1 },
  flySize: { def: 0.7, min: 0.6, max: 2 },
  capsuleWidth: { def: 0.6, min: 0.2, max: 1 },
  stepHeight: { def: 0.25, min: 0.15, max: 0.45 },
  fovDeg: { def: 75, min: 45, max: 110 },
  thirdPersonDist: { def: 0, min: 0, max: 3 },
};

export function defaultWalkSettings(): WalkSettings {
  return {
    active: false,
    speed: WALK_LIMITS.speed.def,
    mode: 'fly',
    collision: false,
    personHeight: WALK_LIMITS.personHeight.def,
    flySize: WALK_LIMITS.flySize.def,
    capsuleWidth: WALK_LIMITS.capsuleWidth.def,
    stepHeight: WALK_LIMITS.stepHeight.def,
    fovDeg: WALK_LIMITS.fovDeg.def,
    thirdPersonDist: WALK_LIMITS.thirdPersonDist.def,
    passThroughTypes: [...WALK_PASS_THROUGH_DEFAULT],
  };
}

function clampField(field: NumericField, v: unknown): number {
  const { def, min, max } = WALK_LIMITS[field];
  if (typeof v !== 'number' || !Number.isFinite(v)) return def;
  return Math.min(max, Math.max(min, v));
}

/** Type names without duplicates, compared case-insensitively; the first spelling is kept. */
export function uniqueTypes(types: readonly unknown[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const t of types) {
    if (typeof t !== 'string') continue;
    const name = t.trim();
    const key = name.toUpperCase();
    if (name === '' || seen.has(key)) continue;
    seen.add(key);
    out.push(name);
  }
  return out;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The settings record in range: absent or malformed fields take their defaults. */
export function sanitizeWalkSettings(raw: unknown): WalkSettings {
  const r = isRecord(raw) ? raw : {};
  const mode: WalkMode = r.mode === 'walk' ? 'walk' : 'fly';
  return {
    active: r.active === true,
    speed: clampField('speed', r.speed),
    mode,
    collision: r.collision === true,
    personHeight: clampField('personHeight', r.personHeight),
    flySize: clampField('flySize', r.flySize),
    capsuleWidth: clampField('capsuleWidth', r.capsuleWidth),
    stepHeight: clampField('stepHeight', r.stepHeight),
    fovDeg: clampField('fovDeg', r.fovDeg),
    thirdPersonDist: clampField('thirdPersonDist', r.thirdPersonDist),
    passThroughTypes: Array.isArray(r.passThroughTypes)
      ? uniqueTypes(r.passThroughTypes)
      : [...WALK_PASS_THROUGH_DEFAULT],
  };
}

/** Collision as it applies: always in walk mode, the user's switch in fly mode. */
export function collides(s: WalkSettings): boolean {
  return s.mode === 'walk' || s.collision;
}

/** Where the settings are kept; the page's hub handle by default, a plain holder in tests. */
export interface WalkSettingsSink {
  value: unknown;
}

export function hubWalkSink(): WalkSettingsSink {
  return hubValue<unknown>(WALK_KEY);
}

/** The settings, read through the sink and clamped. */
export function readWalkSettings(sink: WalkSettingsSink = hubWalkSink()): WalkSettings {
  return sanitizeWalkSettings(sink.value);
}

/**
 * Stores a change, clamped. The collision switch belongs to fly mode: in walk mode it is left as
 * it was, so going back to flying finds the user's choice again.
 */
export function updateWalkSettings(
  patch: Partial<WalkSettings>,
  sink: WalkSettingsSink = hubWalkSink(),
): WalkSettings {
  const current = sanitizeWalkSettings(sink.value);
  const merged: Record<string, unknown> = { ...current, ...patch };
  if ('collision' in patch && current.mode === 'walk' && patch.mode !== 'fly') {
    merged.collision = current.collision;
  }
  const next = sanitizeWalkSettings(merged);
  sink.value = next;
  return next;
}

/** Case-insensitive test of a type against the pass-through list. */
export function passThroughTest(
  types: readonly string[],
): (ifcType: string | undefined) => boolean {
  const set = new Set(types.map((t) => t.toUpperCase()));
  return (ifcType) => ifcType !== undefined && set.has(ifcType.toUpperCase());
}
