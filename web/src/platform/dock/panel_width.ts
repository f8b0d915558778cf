// Side panel widths, in CSS pixels. The standard widths are shared with the web viewer through
// local storage; the clash panel needs far more room and keeps its own width, never stored.

export type Side = 'left' | 'right';

export const MIN_WIDTH = 240;
export const MAX_WIDTH = 720;
export const DEFAULT_WIDTH: Record<Side, number> = { left: 360, right: 400 };
export const WIDTH_STORAGE_KEY: Record<Side, string> = {
  left: 'ifcviewer.leftWidth',
  right: 'ifcviewer.rightWidth',
};
export const CLASH_DEFAULT_WIDTH = 780;
export const CLASH_MIN_WIDTH = 320;
export const CLASH_MAX_WIDTH = 1100;
export const KEY_STEP = 16;

/** The stored standard width of a side, when it is a finite number within 240..720. */
export function storedWidth(side: Side, storage: Storage | null = safeStorage()): number {
  let raw: string | null = null;
  try {
    raw = storage?.getItem(WIDTH_STORAGE_KEY[side]) ?? null;
  } catch {
    raw = null;
  }
  const n = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(n) && n >= MIN_WIDTH && n <= MAX_WIDTH ? n : DEFAULT_WIDTH[side];
}

export function persistWidth(side: Side, width: number, storage: Storage | null = safeStorage()) {
  try {
    storage?.setItem(WIDTH_STORAGE_KEY[side], String(width));
  } catch {
    // Storage full or denied: the width still holds for this run.
  }
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** A standard width: rounded, at least 240, at most 720 and 45 % of the reference width. */
export function clampStandard(width: number, reference: number): number {
  const max = Math.min(MAX_WIDTH, Math.round(reference * 0.45));
  return Math.max(MIN_WIDTH, Math.min(max, Math.round(width)));
}

/** A clash width: rounded, at least 320, at most 1,100 and the reference width less 100. */
export function clampClash(width: number, reference: number): number {
  const max = Math.min(CLASH_MAX_WIDTH, reference - 100);
  return Math.max(CLASH_MIN_WIDTH, Math.min(max, Math.round(width)));
}

/** The clash width as shown: never wider than the reference width less 100. */
export function effectiveClash(width: number, reference: number): number {
  return Math.min(clampClash(width, reference), reference - 100);
}

/** The native window's width when the hub knows it, else this page's. */
export function referenceWidth(windowValue: unknown, pageWidth: number): number {
  const w = (windowValue as { width?: unknown } | null)?.width;
  return typeof w === 'number' && Number.isFinite(w) && w > 0 ? w : pageWidth;
}
