// The walk and fly settings record of hub key "walk" — its type, defaults and ranges — apart from
// the hub so that the hub's own table of defaults can take its starting value from here.

export const WALK_PASS_THROUGH_DEFAULT = [
  'IfcSpace',
  'IfcOpeningElement',
  'IfcOpeningStandardCase',
  'IfcVoidingFeature',
  'IfcDoor',
  'IfcDoorStandardCase',
  'IfcVirtualElement',
  'IfcAnnotation',
  'IfcGrid',
  'IfcSpatialZone',
  'IfcExternalSpatialElement',
  'IfcAlignment',
  'IfcReferent',
] as const;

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
