// Picking a finished measurement on the overlay: the owner nearest the pointer within 8 CSS
// pixels. Texts count as nearer than their centre by about their size, so a click on a label
// picks it even when a line passes close by.

export type Point2 = readonly [number, number];

export type PickShape =
  | { kind: 'segment'; owner: string; a: Point2; b: Point2 }
  | { kind: 'label'; owner: string; at: Point2 }
  | { kind: 'arc'; owner: string; center: Point2; radius: number }
  | { kind: 'arcLabel'; owner: string; at: Point2 }
  | { kind: 'area'; owner: string; at: Point2 }
  | { kind: 'boxEdge'; owner: string; a: Point2; b: Point2 }
  | { kind: 'boxLabel'; owner: string; at: Point2 };

export const PICK_RADIUS_PX = 8;

function toSegment(p: Point2, a: Point2, b: Point2): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const dd = dx * dx + dy * dy;
  const t = dd > 0 ? Math.min(1, Math.max(0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / dd)) : 0;
  return Math.hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

const to = (p: Point2, q: Point2) => Math.hypot(p[0] - q[0], p[1] - q[1]);

export function pickDistance(p: Point2, s: PickShape): number {
  switch (s.kind) {
    case 'segment':
    case 'boxEdge':
      return toSegment(p, s.a, s.b);
    case 'label':
      return to(p, [s.at[0], s.at[1] + 12]) - 10;
    case 'arc':
      return Math.abs(to(p, s.center) - s.radius);
    case 'arcLabel':
      return to(p, s.at) - 10;
    case 'area':
      return to(p, s.at) - 12;
    case 'boxLabel':
      return to(p, s.at) - 16;
  }
}

/** The owner nearest the pointer within reach, or null (which clears the selection). */
export function pickOwner(p: Point2, shapes: readonly PickShape[]): string | null {
  let best: string | null = null;
  let bestDistance = PICK_RADIUS_PX;
  for (const s of shapes) {
    const d = pickDistance(p, s);
    if (d <= bestDistance) {
      best = s.owner;
      bestDistance = d;
    }
  }
  return best;
}

/** Half side of a plane marker square: it keeps about the same size on screen. */
export function planeMarkerHalfSide(
  view: { orthographic: true; halfHeight: number } | { orthographic: false; distance: number },
): number {
  return view.orthographic
    ? Math.max(0.0133, 0.06 * view.halfHeight)
    : Math.max(0.0133, 0.0267 * view.distance);
}
