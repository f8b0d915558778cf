// The markup benchmarks' scene, shared by the Node bench and the Chromium page so that both time
// the same sketches: 1,000 shapes of every kind over a 80 m by 50 m field (freehand strokes of
// 40 points, lines, arrows, rectangles, ellipses, clouds and two-line notes), and the line a
// user drags while the camera stays still.
import type { Vec3 } from '../src/viewer/math/vec3';
import { DRAW_TOOLS, type MarkupItem } from '../src/viewer/markup/store';

export function markupSketches(count: number): MarkupItem[] {
  const out: MarkupItem[] = [];
  for (let i = 0; i < count; i++) {
    const kind = DRAW_TOOLS[i % DRAW_TOOLS.length]!;
    const x = (i % 40) * 2 - 40;
    const z = Math.floor(i / 40) * 2 - 25;
    const corners: Vec3[] = [
      [x, 1, z],
      [x + 1.5, 1, z],
      [x + 1.5, 2.2, z],
      [x, 2.2, z],
    ];
    const pts: Vec3[] =
      kind === 'pen'
        ? Array.from({ length: 40 }, (_, k) => [x + k * 0.04, 1 + Math.sin(k / 4) * 0.3, z] as Vec3)
        : kind === 'line' || kind === 'arrow'
          ? [corners[0]!, corners[2]!]
          : kind === 'text'
            ? [corners[0]!]
            : corners;
    out.push({
      id: `s${i}`,
      kind,
      color: '#e03131',
      size: 'm',
      pts,
      normal: [0, 0, 1],
      ...(kind === 'cloud' ? { arc: 0.2 } : {}),
      ...(kind === 'text' ? { text: `Note ${i}\nsecond line` } : {}),
    });
  }
  return out;
}

/** The draft line of the `step`th pointer move. */
export function draftLine(step: number): MarkupItem {
  return {
    id: 'draft',
    kind: 'line',
    color: '#e03131',
    size: 'm',
    pts: [
      [0, 1, 0],
      [step * 0.1, 2, 0],
    ],
    normal: [0, 0, 1],
  };
}
