// The viewer state a saved view keeps beside its BCF viewpoint, cleaned on every way in: what
// an archive or an old page stored is never trusted as it is.

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

export const MARKUP_KINDS = ['pen', 'line', 'arrow', 'rect', 'ellipse', 'cloud', 'text'] as const;
export type MarkupKind = (typeof MARKUP_KINDS)[number];

export interface MarkupItem {
  id: string;
  kind: MarkupKind;
  points: Vec3[];
  normal: Vec3;
  color: string;
  size: 's' | 'm' | 'l';
  text?: string | undefined;
  arc?: number | undefined;
}

export interface AppState {
  measure?: { chains: unknown[]; faces: unknown[]; bolts: unknown[] } | undefined;
  markup?: MarkupItem[] | undefined;
  frameOffset?: Vec3 | undefined;
  annotationsVisible?: true | undefined;
  gridKeys?: string[] | undefined;
  clashBox?: { min: Vec3; max: Vec3 } | undefined;
}

const MAX_TEXT = 4000;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function vec3(v: unknown): Vec3 | null {
  if (!isObject(v)) return null;
  const { x, y, z } = v;
  if (typeof x !== 'number' || typeof y !== 'number' || typeof z !== 'number') return null;
  if (![x, y, z].every(Number.isFinite)) return null;
  return { x, y, z };
}

export function markupItem(raw: unknown): MarkupItem | null {
  if (!isObject(raw)) return null;
  const kind = raw['kind'];
  if (typeof kind !== 'string' || !(MARKUP_KINDS as readonly string[]).includes(kind)) return null;
  const rawPoints = raw['points'];
  if (!Array.isArray(rawPoints) || rawPoints.length === 0) return null;
  const points = rawPoints.map(vec3);
  if (points.some((p) => p === null)) return null;
  const normal = vec3(raw['normal']);
  if (!normal) return null;
  const color = raw['color'];
  if (typeof color !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(color)) return null;
  const size = raw['size'] === 's' || raw['size'] === 'l' ? raw['size'] : 'm';
  const id = typeof raw['id'] === 'string' && raw['id'] ? raw['id'] : crypto.randomUUID();
  const item: MarkupItem = {
    id,
    kind: kind as MarkupKind,
    points: points as Vec3[],
    normal,
    color,
    size,
  };
  if (typeof raw['text'] === 'string') item.text = raw['text'].slice(0, MAX_TEXT);
  if (typeof raw['arc'] === 'number' && Number.isFinite(raw['arc']) && raw['arc'] > 0)
    item.arc = raw['arc'];
  return item;
}

/** The kept parts of a stored app state; undefined when nothing is left. */
export function sanitizeAppState(raw: unknown): AppState | undefined {
  if (!isObject(raw)) return undefined;
  const out: AppState = {};
  const m = raw['measure'];
  if (
    isObject(m) &&
    Array.isArray(m['chains']) &&
    Array.isArray(m['faces']) &&
    Array.isArray(m['bolts'])
  )
    out.measure = { chains: m['chains'], faces: m['faces'], bolts: m['bolts'] };
  if (Array.isArray(raw['markup'])) {
    const items = raw['markup'].map(markupItem).filter((i): i is MarkupItem => i !== null);
    if (items.length) out.markup = items;
  }
  const fo = vec3(raw['frameOffset']);
  if (fo) out.frameOffset = fo;
  if (raw['annotationsVisible'] === true) out.annotationsVisible = true;
  if (Array.isArray(raw['gridKeys'])) {
    const keys = raw['gridKeys'].filter((k): k is string => typeof k === 'string');
    if (keys.length) out.gridKeys = keys;
  }
  const box = raw['clashBox'];
  if (isObject(box)) {
    const min = vec3(box['min']);
    const max = vec3(box['max']);
    if (min && max) out.clashBox = { min, max };
  }
  return Object.keys(out).length ? out : undefined;
}
