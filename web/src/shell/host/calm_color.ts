// The "calm" colour presentation: strong, saturated model colours are pulled a little towards
// their own grey and darkened, so bright primaries do not dominate a view. Greys and dark or pale
// colours stay as they are.

import type { Rgba } from '../../viewer/types';

function smoothstep(edge0: number, edge1: number, x: number): number {
  const t = Math.min(1, Math.max(0, (x - edge0) / (edge1 - edge0)));
  return t * t * (3 - 2 * t);
}

export function calmColor(color: Rgba): Rgba {
  const [r, g, b, alpha] = color;
  const max = Math.max(r, g, b);
  const spread = max - Math.min(r, g, b);
  const a = smoothstep(0.5, 0.95, max) * smoothstep(0.1, 0.5, spread);
  if (!(a > 0)) return color;
  const lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const toward = 0.18 * a;
  const darken = 1 - 0.12 * a;
  const soften = (c: number): number => (c * (1 - toward) + lum * toward) * darken;
  return [soften(r), soften(g), soften(b), alpha];
}
