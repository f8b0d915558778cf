// Which labels the web viewer's overlay draws for a view: anchors a section plane or clip box cuts
// away and anchors off the canvas are dropped first, and of the rest only the nearest to the eye
// are kept, so a crowded view stays readable and cheap to lay out.

export const OVERLAY_CANDIDATE_LIMIT = 50_000;
export const OVERLAY_DRAW_LIMIT = 350;

export type Vec3 = readonly [number, number, number];

export interface LabelAnchor {
  id: number;
  /** The centre of the element's bounding box in the scene. */
  centre: Vec3;
}

export interface OverlayView {
  width: number;
  height: number;
  eye: Vec3;
  /** Canvas pixels of a scene point; null behind the camera. */
  project(p: Vec3): { x: number; y: number } | null;
  /** True when the section plane or the clip box removes the point. */
  cut(p: Vec3): boolean;
}

export interface PlacedLabel {
  id: number;
  x: number;
  y: number;
}

/** The anchors that may take a label: not hidden, inside the isolation, at most 50,000. */
export function overlayCandidates(
  anchors: readonly LabelAnchor[],
  hidden: ReadonlySet<number>,
  isolated: ReadonlySet<number> | null,
): LabelAnchor[] {
  const out: LabelAnchor[] = [];
  for (const a of anchors) {
    if (out.length >= OVERLAY_CANDIDATE_LIMIT) break;
    if (hidden.has(a.id) || (isolated !== null && !isolated.has(a.id))) continue;
    out.push(a);
  }
  return out;
}

/** The labels to draw for the view, nearest first when more than `limit` remain. */
export function placeLabels(
  anchors: readonly LabelAnchor[],
  view: OverlayView,
  limit = OVERLAY_DRAW_LIMIT,
): PlacedLabel[] {
  // Flat arrays rather than an object per anchor: a view may hold tens of thousands.
  const n = anchors.length;
  const ds = new Float64Array(n);
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  const at = new Uint32Array(n);
  const [ex, ey, ez] = view.eye;
  let k = 0;
  for (let i = 0; i < n; i++) {
    const c = anchors[i]!.centre;
    if (view.cut(c)) continue;
    const p = view.project(c);
    if (!p || p.x < 0 || p.y < 0 || p.x > view.width || p.y > view.height) continue;
    ds[k] = (c[0] - ex) ** 2 + (c[1] - ey) ** 2 + (c[2] - ez) ** 2;
    xs[k] = p.x;
    ys[k] = p.y;
    at[k] = i;
    k++;
  }
  const label = (j: number): PlacedLabel => ({ id: anchors[at[j]!]!.id, x: xs[j]!, y: ys[j]! });
  if (k <= limit) return Array.from({ length: k }, (_, j) => label(j));
  // The limit-th distance bounds the kept ones; of equal distances the earlier anchors stay.
  const bound = ds.slice(0, k).sort()[limit - 1]!;
  const kept: number[] = [];
  for (let j = 0; j < k && kept.length < limit; j++) if (ds[j]! < bound) kept.push(j);
  for (let j = 0; j < k && kept.length < limit; j++) if (ds[j] === bound) kept.push(j);
  kept.sort((a, b) => ds[a]! - ds[b]! || a - b);
  return kept.map(label);
}
