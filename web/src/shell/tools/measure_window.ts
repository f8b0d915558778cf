// What the measure part of the markup window knows: the measurement kinds the native renderer
// takes (in its own order), and the last result it reported through its measurement event.

import { MEASURE_TYPES, type MeasureType } from '../../viewer/measure/store';
import { formatMetricLength } from '../../viewer/measure/units';

/** The renderer's measurement kinds, the same as the web viewer's; "measure_" + kind switches to one. */
export const MEASURE_KINDS = MEASURE_TYPES;
export type MeasureKind = MeasureType;

export function isMeasureKind(v: unknown): v is MeasureKind {
  return typeof v === 'string' && (MEASURE_KINDS as readonly string[]).includes(v);
}

/** The kind the renderer reports in hub key "native.measureType"; distance until it says. */
export function currentKind(v: unknown): MeasureKind {
  return isMeasureKind(v) ? v : 'distance';
}

/** What a point snaps to: a corner of the model, a point on one of its edges, or its face. */
export type SnapKind = 'vertex' | 'edge' | 'face';

const SNAP_KINDS: readonly string[] = ['vertex', 'edge', 'face'];

/** One "native-renderer-measure" event, as far as the window uses it. */
export interface MeasureEvent {
  /** "measure" while the renderer's tool is measuring. */
  mode: string;
  /** What a click would snap to under the cursor now; null over nothing. */
  hover: SnapKind | null;
  /** Points placed for the measurement in progress. */
  points: number;
  /** Measurements kept on the screen. */
  complete: number;
  /** Metres between the two points, when exactly two are placed and the value is finite. */
  distance: number | null;
  /** Second point minus first, x, y, z in metres (a component that is not finite is null). */
  delta: [number | null, number | null, number | null] | null;
}

const finite = (v: unknown): number | null =>
  typeof v === 'number' && Number.isFinite(v) ? v : null;

const count = (v: unknown): number =>
  typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : 0;

/** The event's payload read defensively; null for anything that is not an object. */
export function readMeasureEvent(payload: unknown): MeasureEvent | null {
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return null;
  const p = payload as Record<string, unknown>;
  const points = count(p.points);
  const two = points === 2;
  const d = two && Array.isArray(p.delta) && p.delta.length === 3 ? p.delta : null;
  return {
    mode: typeof p.mode === 'string' ? p.mode : 'select',
    hover:
      typeof p.hover === 'string' && SNAP_KINDS.includes(p.hover) ? (p.hover as SnapKind) : null,
    points,
    complete: count(p.complete),
    distance: two ? finite(p.distance) : null,
    delta: d ? [finite(d[0]), finite(d[1]), finite(d[2])] : null,
  };
}

/** The two-point result the window shows. */
export interface MeasureResult {
  distance: number;
  delta: [number | null, number | null, number | null] | null;
}

/**
 * The result shown after `event`: a new two-point distance replaces it; a third point makes the
 * line a polyline whose length the event does not carry, so the old figure goes rather than
 * stand for it; clearing every measurement clears it; anything else (a finish, a new first
 * point, a kind switch) keeps the last one.
 */
export function nextResult(shown: MeasureResult | null, event: MeasureEvent): MeasureResult | null {
  if (event.distance !== null) return { distance: event.distance, delta: event.delta };
  if (event.points > 2) return null;
  if (event.points === 0 && event.complete === 0) return null;
  return shown;
}

/**
 * What the placed points snapped to, oldest first. A click snaps where the pointer hovers, and
 * its event reports that snap, so a point placed takes the event's hover kind; points taken away
 * (a finish, a clear, a kind switch) take theirs with them.
 */
export function nextPointSnaps(
  snaps: readonly (SnapKind | null)[],
  event: MeasureEvent,
): (SnapKind | null)[] {
  if (event.points <= snaps.length) return snaps.slice(0, event.points);
  return [...snaps, ...new Array<SnapKind | null>(event.points - snaps.length).fill(event.hover)];
}

/** A length as every measurement label shows it: millimetres, one decimal, grouped. */
export function formatResultLength(metres: number | null): string {
  return metres === null ? '—' : formatMetricLength(metres);
}

/** The three legs: "ΔX 1,000.0 mm · ΔY 0.0 mm · ΔZ -250.0 mm". */
export function formatLegs(delta: MeasureResult['delta']): string | null {
  if (!delta) return null;
  return (['X', 'Y', 'Z'] as const)
    .map((axis, i) => `Δ${axis} ${formatResultLength(delta[i] ?? null)}`)
    .join(' · ');
}
