// Colour overrides, the hovered element and the IDS verdicts, shared between the side pages. The
// hub carries colours as [RGB, ids] groups: one number per colour keeps the value small for maps
// of many thousand elements, and the renderer has no use for alpha there.

import { signal, type Signal } from '@preact/signals';
import { hubValue } from '../../platform/hub_keys';
import type { SharedValue } from '../../platform/shared_state';
import { onSceneReset } from './models';

export type Rgba = [number, number, number, number];
export type ColorMap = Map<number, Rgba>;
/** The hub's form: [r × 65536 + g × 256 + b, global ids]. */
export type ColorGroups = [number, number[]][];

function channel(v: number): number {
  const c = Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
  return Math.round(c * 255);
}

/** Packs a colour map for the hub; an empty map is null. */
export function packColors(map: ReadonlyMap<number, Rgba>): ColorGroups | null {
  if (map.size === 0) return null;
  const groups = new Map<number, number[]>();
  for (const [id, [r, g, b]] of map) {
    const rgb = channel(r) * 65536 + channel(g) * 256 + channel(b);
    const list = groups.get(rgb);
    if (list) list.push(id);
    else groups.set(rgb, [id]);
  }
  return [...groups];
}

/** Unpacks the hub's groups, every colour opaque; anything malformed is skipped. */
export function unpackColors(v: unknown): ColorMap {
  const map: ColorMap = new Map();
  if (!Array.isArray(v)) return map;
  for (const group of v) {
    if (!Array.isArray(group) || typeof group[0] !== 'number' || !Array.isArray(group[1])) continue;
    const rgb = group[0];
    const color: Rgba = [((rgb >> 16) & 255) / 255, ((rgb >> 8) & 255) / 255, (rgb & 255) / 255, 1];
    for (const id of group[1]) if (typeof id === 'number') map.set(id, color);
  }
  return map;
}

/** The clash panel's colour overrides. */
export const clashColors = signal<ColorMap>(new Map());
/** The IDS panel's colour overrides. */
export const idsColors = signal<ColorMap>(new Map());
/** The colour panel's applied overrides. */
export const colorizeColors = signal<ColorMap>(new Map());
/** Colour-panel overrides another page applied. */
export const remoteColorizeColors = signal<ColorMap>(new Map());
/** The hovered element's global id. */
export const hoveredId = signal<number | null>(null);
/** The IDS verdict document. */
export const idsVerdicts = signal<unknown>(null);

// Mirrors a page signal into a hub key: every later local change is written (not the value at
// start, which would overwrite another page's), and every hub value other than the page's own
// last write goes through `fromHub`; what it returns becomes the local value, not written back.
function mirror<T>(
  local: Signal<T>,
  key: SharedValue<unknown>,
  pack: (v: T) => unknown,
  fromHub?: (v: unknown) => T | undefined,
): () => void {
  let first = true;
  let written: unknown = undefined;
  // The local value last taken from the hub: seeing it again is that take, not a page change.
  let taken: { value: T } | null = null;
  const stopLocal = local.subscribe((v) => {
    if (first) {
      first = false;
      return;
    }
    if (taken && taken.value === v) return;
    taken = null;
    written = pack(v);
    key.value = written;
  });
  const stopHub = fromHub
    ? key.signal.subscribe((v) => {
        if (v === written) return;
        const next = fromHub(v);
        if (next !== undefined) {
          taken = { value: next };
          local.value = next;
        }
      })
    : () => {};
  return () => {
    stopLocal();
    stopHub();
  };
}

/** Whether this page mirrors its colour-by-value overrides through the hub now. */
export const colorizeShared = signal(false);

/**
 * The colour-by-value overrides alone, shared through the hub: for a page that is not a side
 * (the tables window) but colours the model. Returns the stop function.
 */
export function startColorizeSync(): () => void {
  colorizeShared.value = true;
  const stop = mirror(colorizeColors, hubValue<unknown>('colors.colorize'), packColors, (v) => {
    remoteColorizeColors.value = unpackColors(v);
    return undefined;
  });
  return () => {
    stop();
    colorizeShared.value = false;
    colorizeColors.value = new Map();
  };
}

/** Starts the colour, hover and verdict sync of a side page; returns the stop function. */
export function startColorSync(): () => void {
  colorizeShared.value = true;
  const stops = [
    mirror(clashColors, hubValue<unknown>('colors.clash'), packColors),
    mirror(idsColors, hubValue<unknown>('colors.ids'), packColors),
    mirror(colorizeColors, hubValue<unknown>('colors.colorize'), packColors, (v) => {
      // Another page's overrides stay apart from this page's own.
      remoteColorizeColors.value = unpackColors(v);
      return undefined;
    }),
    mirror(
      hoveredId,
      hubValue<unknown>('hover'),
      (v) => v,
      (v) => (typeof v === 'number' ? v : null),
    ),
    mirror(
      idsVerdicts,
      hubValue<unknown>('ids.verdicts'),
      (v) => v,
      (v) => v,
    ),
    onSceneReset(clearColors),
  ];
  return () => {
    for (const s of stops) s();
    colorizeShared.value = false;
    clearColors();
    hoveredId.value = null;
    idsVerdicts.value = null;
  };
}

/** Clears the page's colour overrides (scene change). */
export function clearColors(): void {
  clashColors.value = new Map();
  idsColors.value = new Map();
  colorizeColors.value = new Map();
  remoteColorizeColors.value = new Map();
}
