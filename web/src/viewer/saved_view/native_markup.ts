// The markup of a saved view in the native layout. The native viewer keeps its markup document
// in the hub's "markup" value (points and normals as {x, y, z} records, Y up, relative to the
// scene's frame origin), draws it, and puts the segments of every shape among the lines of each
// capture. A saved view therefore keeps the shapes themselves in its app state, with the frame
// origin they were drawn in; bringing the view back puts the shapes back into the document and
// leaves out the saved lines that are only their outline, which the viewer would otherwise
// draw a second time on top of the restored shapes (and capture twice the next time).

import type { BcfVec } from '../../data/bcf';
import { viewpointLines } from '../markup/shapes';
import {
  DRAW_TOOLS,
  type DrawTool,
  type MarkupItem,
  readPoint as readStorePoint,
} from '../markup/store';
import type { V3 } from './conversions';

/** A shape as a saved view keeps it (Y up, in the frame `frameOffset` names). */
export interface KeptMarkupItem {
  id: string;
  kind: DrawTool;
  points: BcfVec[];
  normal: BcfVec;
  color: string;
  size: 's' | 'm' | 'l';
  text?: string;
  arc?: number;
}

/** What a native capture adds to a view's app state for its markup. */
export interface KeptMarkup {
  markup: KeptMarkupItem[];
  /** The scene's frame origin at capture, Y up like the shapes' points. */
  frameOffset: BcfVec;
}

/** Where the page finds the native viewer's markup document and hands it a new one. */
export interface MarkupDocumentPort {
  document(): unknown;
  publish(next: Record<string, unknown>): void;
}

/** Two shape ends closer than this in every coordinate are the same point. */
export const LINE_MATCH = 1e-4;

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const DEFAULT_COLOR = '#e03131';

type Rec = Record<string, unknown>;

const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** A point from either form a document may carry, as the record a view keeps. */
function readPoint(v: unknown): BcfVec | null {
  const p = readStorePoint(v);
  return p ? { x: p[0], y: p[1], z: p[2] } : null;
}

/**
 * One shape read from the document or from a view's state ("pts" in the document, "points" in a
 * view); null for one that has no kind, no usable point, no normal or no colour. The colour is
 * kept exactly: a view drops shapes of any other form, and so does this.
 */
export function keptItem(raw: unknown): KeptMarkupItem | null {
  if (!isRecord(raw)) return null;
  const kind = raw['kind'];
  if (typeof kind !== 'string' || !(DRAW_TOOLS as readonly string[]).includes(kind)) return null;
  const rawPoints = Array.isArray(raw['points']) ? raw['points'] : raw['pts'];
  if (!Array.isArray(rawPoints) || rawPoints.length === 0) return null;
  const points = rawPoints.map(readPoint);
  const normal = readPoint(raw['normal']);
  if (!normal || points.some((p) => p === null)) return null;
  const color = raw['color'];
  if (typeof color !== 'string' || !HEX_COLOR.test(color)) return null;
  const size = raw['size'] === 's' || raw['size'] === 'l' ? raw['size'] : 'm';
  const id = typeof raw['id'] === 'string' && raw['id'] ? raw['id'] : crypto.randomUUID();
  const item: KeptMarkupItem = {
    id,
    kind: kind as DrawTool,
    points: points as BcfVec[],
    normal,
    color,
    size,
  };
  // The viewer writes an empty text and a zero arc on every shape; only a real one is kept.
  const text = raw['text'];
  if (typeof text === 'string' && (text !== '' || kind === 'text')) item.text = text;
  const arc = raw['arc'];
  if (finite(arc) && arc > 0) item.arc = arc;
  return item;
}

/** The shapes of the document as a view keeps them. */
export function documentItems(doc: unknown): KeptMarkupItem[] {
  const items = isRecord(doc) ? doc['items'] : undefined;
  if (!Array.isArray(items)) return [];
  return items.map(keptItem).filter((i): i is KeptMarkupItem => i !== null);
}

/** The scene origin (Z up) in the shapes' frame (Y up): (x, y, z) is kept as {x, z, -y}. */
export function frameOffsetOf(origin: readonly number[] | undefined): BcfVec {
  const [x = 0, y = 0, z = 0] = origin ?? [];
  return { x, y: z, z: -y === 0 ? 0 : -y };
}

/** What a capture keeps of the document's markup; nothing when it has no shapes. */
export function capturedMarkup(
  doc: unknown,
  origin: readonly number[] | undefined,
): KeptMarkup | null {
  const markup = documentItems(doc);
  return markup.length > 0 ? { markup, frameOffset: frameOffsetOf(origin) } : null;
}

/** The shapes a view brings back, moved from the frame they were saved in into `current`. */
export function restoredItems(appState: unknown, current: BcfVec): KeptMarkupItem[] {
  const state = isRecord(appState) ? appState : {};
  const raw = Array.isArray(state['markup']) ? state['markup'] : [];
  const items = raw.map(keptItem).filter((i): i is KeptMarkupItem => i !== null);
  const saved = readPoint(state['frameOffset']) ?? current;
  const d = { x: saved.x - current.x, y: saved.y - current.y, z: saved.z - current.z };
  if (d.x === 0 && d.y === 0 && d.z === 0) return items;
  return items.map((i) => ({
    ...i,
    points: i.points.map((p) => ({ x: p.x + d.x, y: p.y + d.y, z: p.z + d.z })),
  }));
}

/** The shape as the native viewer's document holds it. */
function documentItem(item: KeptMarkupItem): Rec {
  const point = (p: BcfVec) => ({ x: p.x, y: p.y, z: p.z });
  const out: Rec = {
    id: item.id,
    kind: item.kind,
    color: item.color,
    size: item.size,
    pts: item.points.map(point),
    normal: point(item.normal),
  };
  if (item.text !== undefined) out['text'] = item.text;
  if (item.arc !== undefined) out['arc'] = item.arc;
  return out;
}

/**
 * The document after a restore: the view's shapes in place of the current ones, nothing being
 * drawn, selected or typed; the switch, tool, colour and size stay as the user left them. Null
 * when that is what the document already holds, so a restore writes nothing it need not.
 */
export function restoredDocument(current: unknown, items: readonly KeptMarkupItem[]): Rec | null {
  const base: Rec = isRecord(current)
    ? { ...current }
    : { enabled: false, tool: null, color: DEFAULT_COLOR, size: 'm' };
  const unchanged =
    isRecord(current) &&
    (current['draft'] ?? null) === null &&
    (current['selectedId'] ?? null) === null &&
    (current['textEdit'] ?? null) === null &&
    JSON.stringify(documentItems(current)) === JSON.stringify(items) &&
    Array.isArray(current['items']) &&
    current['items'].length === items.length;
  if (unchanged || (!isRecord(current) && items.length === 0)) return null;
  return {
    ...base,
    items: items.map(documentItem),
    draft: null,
    selectedId: null,
    textEdit: null,
  };
}

// ---- the shapes' outlines as segments, in the scene frame (Z up) ----

const sceneOf = (p: BcfVec): V3 => [p.x, -p.z, p.y];
const add = (a: V3, b: V3): V3 => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const sub = (a: V3, b: V3): V3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const mul = (a: V3, k: number): V3 => [a[0] * k, a[1] * k, a[2] * k];
const dot = (a: V3, b: V3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: V3, b: V3): V3 => [
  a[1] * b[2] - a[2] * b[1],
  a[2] * b[0] - a[0] * b[2],
  a[0] * b[1] - a[1] * b[0],
];
const len = (a: V3) => Math.sqrt(dot(a, a));
const lerp = (a: V3, b: V3, t: number) => add(a, mul(sub(b, a), t));
// As the viewer does it: zero when the length has no finite inverse.
function unit(a: V3): V3 {
  const inv = 1 / len(a);
  return Number.isFinite(inv) ? mul(a, inv) : [0, 0, 0];
}

function centreOf(p: readonly V3[]): V3 {
  let c: V3 = [0, 0, 0];
  for (const q of p) c = add(c, q);
  return mul(c, 1 / p.length);
}

function polyline(p: readonly V3[], closed: boolean, out: [V3, V3][]): void {
  for (let i = 0; i + 1 < p.length; i++) out.push([p[i]!, p[i + 1]!]);
  if (closed && p.length > 2) out.push([p[p.length - 1]!, p[0]!]);
}

function ellipsePoints(p: readonly V3[]): V3[] {
  const c = centreOf(p);
  const a = mul(sub(p[1]!, p[0]!), 0.5);
  const b = mul(sub(p[3]!, p[0]!), 0.5);
  const out: V3[] = [];
  for (let i = 0; i < 72; i++) {
    const t = (i * 2 * Math.PI) / 72;
    out.push(add(c, add(mul(a, Math.cos(t)), mul(b, Math.sin(t)))));
  }
  return out;
}

function cloudPoints(p: readonly V3[], arc: number): V3[] {
  const c = centreOf(p);
  const r = Math.max(arc, 0.01);
  const out: V3[] = [];
  for (let g = 0; g < 4; g++) {
    const from = p[g]!;
    const to = p[(g + 1) % 4]!;
    const edge = sub(to, from);
    const ratio = len(edge) / r;
    if (Number.isNaN(ratio)) continue;
    const k = Math.min(128, Math.max(1, Math.round(ratio)));
    const e = unit(edge);
    for (let i = 0; i < k; i++) {
      const a = lerp(from, to, i / k);
      const b = lerp(from, to, (i + 1) / k);
      const m = mul(add(a, b), 0.5);
      const u = mul(sub(b, a), 0.5);
      const outward = sub(m, c);
      const v = mul(unit(sub(outward, mul(e, dot(outward, e)))), len(u));
      for (let j = 0; j < 8; j++) {
        const t = (j * Math.PI) / 8;
        out.push(add(sub(m, mul(u, Math.cos(t))), mul(v, Math.sin(t))));
      }
    }
  }
  return out;
}

/** The segments the native viewer draws, and captures, for a shape (none for a note). */
export function viewerSegments(item: KeptMarkupItem): [V3, V3][] {
  const out: [V3, V3][] = [];
  if (item.kind === 'text') return out;
  const p = item.points.map(sceneOf);
  const closed = item.kind === 'rect' || item.kind === 'ellipse' || item.kind === 'cloud';
  if (item.kind === 'ellipse' && p.length === 4) polyline(ellipsePoints(p), true, out);
  else if (item.kind === 'cloud' && p.length === 4)
    polyline(cloudPoints(p, item.arc ?? 0), true, out);
  else polyline(p, closed, out);
  if (item.kind === 'arrow' && p.length === 2) {
    const d = sub(p[1]!, p[0]!);
    const h = 0.2 * len(d);
    const f = unit(d);
    const s = unit(cross(d, sceneOf(item.normal)));
    const back = sub(p[1]!, mul(f, h));
    out.push([p[1]!, add(back, mul(s, h / 2))], [p[1]!, sub(back, mul(s, h / 2))]);
  }
  return out;
}

/** The lines the web viewer exports for a shape, in the scene frame. */
function webSegments(item: KeptMarkupItem): [V3, V3][] {
  const triple = (p: BcfVec): [number, number, number] => [p.x, p.y, p.z];
  const web: MarkupItem = {
    id: item.id,
    kind: item.kind,
    color: item.color,
    size: item.size,
    pts: item.points.map(triple),
    normal: triple(item.normal),
    ...(item.arc !== undefined ? { arc: item.arc } : {}),
  };
  const scene = (p: readonly number[]): V3 => [p[0]!, -p[2]!, p[1]!];
  return viewpointLines(web).map(([a, b]) => [scene(a), scene(b)]);
}

const same = (a: V3, b: V3) =>
  Math.abs(a[0] - b[0]) <= LINE_MATCH &&
  Math.abs(a[1] - b[1]) <= LINE_MATCH &&
  Math.abs(a[2] - b[2]) <= LINE_MATCH;

/**
 * `points` (two a line, in the scene frame) without the lines that are the shapes' outlines.
 * A shape's lines go only when its whole outline is there, as the native viewer or the web
 * viewer tessellates it, each line standing for one segment: a line that only happens to lie
 * on a shape, or a second copy of one, stays.
 */
export function withoutMarkupLines(points: readonly V3[], items: readonly KeptMarkupItem[]): V3[] {
  const count = Math.floor(points.length / 2);
  const used = new Uint8Array(count);
  const matches = (i: number, [a, b]: [V3, V3]) => {
    const p = points[2 * i]!;
    const q = points[2 * i + 1]!;
    return (same(p, a) && same(q, b)) || (same(p, b) && same(q, a));
  };
  for (const item of items) {
    for (const segmentsOf of [viewerSegments, webSegments]) {
      const segments = segmentsOf(item);
      if (segments.length === 0) continue;
      const picked: number[] = [];
      const taken = new Set<number>();
      for (const seg of segments) {
        let hit = -1;
        for (let i = 0; i < count && hit < 0; i++)
          if (!used[i] && !taken.has(i) && matches(i, seg)) hit = i;
        if (hit < 0) break;
        picked.push(hit);
        taken.add(hit);
      }
      if (picked.length < segments.length) continue;
      for (const i of picked) used[i] = 1;
      break;
    }
  }
  const out: V3[] = [];
  for (let i = 0; i < count; i++) if (!used[i]) out.push(points[2 * i]!, points[2 * i + 1]!);
  return out;
}

/** The notice of a view whose state holds overlays the native viewport cannot show. */
export function overlaysNotice(title: string): string {
  return `${title}: camera and components restored; saved drafting overlays are unavailable in the native viewport`;
}

/** Whether a view's state holds measurements, grids or annotations the native viewport lacks. */
export function holdsNativeLessOverlays(appState: unknown): boolean {
  if (!isRecord(appState)) return false;
  return (
    appState['measure'] !== undefined ||
    (Array.isArray(appState['gridKeys']) && appState['gridKeys'].length > 0) ||
    appState['annotationsVisible'] === true
  );
}
