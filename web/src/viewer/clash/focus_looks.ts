// What a clash focus changes in the web viewer besides its overlay: the elements left opaque while
// the rest is ghosted, and the orbit pivot at the clash point. The frame options and the
// navigation read these; clearing the focus sets both back to null.

import { signal, type ReadonlySignal } from '@preact/signals';
import type { Vec3 } from '../math/vec3';

const ghost = signal<ReadonlySet<number> | null>(null);
/** Ids kept opaque while everything else is ghosted; null when no clash is focused. */
export const clashGhostIds: ReadonlySignal<ReadonlySet<number> | null> = ghost;

const pivot = signal<Vec3 | null>(null);
/** The orbit pivot a focused clash asks for. */
export const clashPivot: ReadonlySignal<Vec3 | null> = pivot;

export function showClashGhost(ids: readonly number[] | null): void {
  ghost.value = ids && ids.length > 0 ? new Set(ids) : null;
}

export function setClashPivot(point: Vec3 | null): void {
  pivot.value = point && point.every((v) => Number.isFinite(v)) ? [...point] : null;
}
