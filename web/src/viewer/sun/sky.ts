// The procedural sky's colours from the sun's height: night, dawn, golden hour and day blended by
// smoothsteps, then made more vivid for the background so it does not look washed out.

export type Rgb = readonly [number, number, number];

export interface SkyColors {
  zenith: Rgb;
  horizon: Rgb;
  ground: Rgb;
}

const NIGHT: SkyColors = {
  zenith: [0.012, 0.016, 0.035],
  horizon: [0.03, 0.04, 0.07],
  ground: [0.015, 0.015, 0.02],
};
const DAWN: SkyColors = {
  zenith: [0.07, 0.08, 0.18],
  horizon: [0.45, 0.22, 0.18],
  ground: [0.05, 0.04, 0.05],
};
const GOLDEN: SkyColors = {
  zenith: [0.18, 0.32, 0.56],
  horizon: [0.95, 0.55, 0.28],
  ground: [0.176, 0.168, 0.168],
};
export const DAY_SKY: SkyColors = {
  zenith: [0.18, 0.4, 0.78],
  horizon: [0.66, 0.78, 0.9],
  ground: [0.252, 0.261, 0.27],
};

export function smoothstep(edge0: number, edge1: number, x: number): number {
  const t = Math.min(1, Math.max(0, (x - edge0) / (edge1 - edge0)));
  return t * t * (3 - 2 * t);
}

const mix = (a: Rgb, b: Rgb, t: number): Rgb => [
  a[0] + (b[0] - a[0]) * t,
  a[1] + (b[1] - a[1]) * t,
  a[2] + (b[2] - a[2]) * t,
];

function mixSet(a: SkyColors, b: SkyColors, t: number): SkyColors {
  return {
    zenith: mix(a.zenith, b.zenith, t),
    horizon: mix(a.horizon, b.horizon, t),
    ground: mix(a.ground, b.ground, t),
  };
}

export const luminance = (c: Rgb): number => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];

/** Scales each channel's distance from the luminance by `k`, keeping the luminance, not below 0. */
export function scaleSaturation(c: Rgb, k: number): Rgb {
  const l = luminance(c);
  return [
    Math.max(0, l + (c[0] - l) * k),
    Math.max(0, l + (c[1] - l) * k),
    Math.max(0, l + (c[2] - l) * k),
  ];
}

/** The blended gradient at sun height `s` (the Y of the unit sun direction). */
export function skyGradient(s: number): SkyColors {
  let c = NIGHT;
  c = mixSet(c, DAWN, smoothstep(-0.21, -0.02, s));
  c = mixSet(c, GOLDEN, smoothstep(-0.02, 0.17, s));
  c = mixSet(c, DAY_SKY, smoothstep(0.17, 0.35, s));
  return c;
}

/** The colours the renderer draws the sky background with. */
export function skyBackground(s: number): SkyColors {
  const g = skyGradient(s);
  const shade = Math.min(1, Math.max(0, luminance(g.ground) / luminance(DAY_SKY.ground)));
  return {
    zenith: scaleSaturation(g.zenith, 1.25),
    horizon: scaleSaturation(g.horizon, 1.6),
    ground: [0.5 * shade, 0.48 * shade, 0.39 * shade],
  };
}
