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
  const shown: { label: PlacedLabel; d: number }[] = [];
  for (const a of anchors) {
    if (view.cut(a.centre)) continue;
    const p = view.project(a.centre);
    if (!p || p.x < 0 || p.y < 0 || p.x > view.width || p.y > view.height) continue;
    const dx = a.centre[0] - view.eye[0];
    const dy = a.centre[1] - view.eye[1];
    const dz = a.centre[2] - view.eye[2];
    shown.push({ label: { id: a.id, x: p.x, y: p.y }, d: dx * dx + dy * dy + dz * dz });
  }
  if (shown.length > limit) {
    shown.sort((a, b) => a.d - b.d);
    shown.length = limit;
  }
  return shown.map((s) => s.label);
}
