// What the page's panels see of geometry simplification: the request a button makes, which the
// viewer takes and runs, and what the runs leave (levels, busy, the last notice).

import { signal, type ReadonlySignal } from '@preact/signals';

export interface SimplifyRequest {
  kind: 'simplify' | 'restore';
  /** Global element ids. */
  ids: number[];
  /** A fixed level; the next one per element when absent. */
  level?: number;
  /** False keeps identical elements out. */
  siblings?: boolean;
}

/** What the last run leaves for the user: nothing simplified, or the failure. */
export type SimplifyNotice = { kind: 'nothing' } | { kind: 'failed'; message: string };

const requests = signal<SimplifyRequest | null>(null);
export const simplifyRequest: ReadonlySignal<SimplifyRequest | null> = requests;

export function requestSimplify(ids: readonly number[], level?: number): void {
  if (ids.length === 0) return;
  requests.value = { kind: 'simplify', ids: [...ids], ...(level !== undefined ? { level } : {}) };
}

export function requestRestore(ids: readonly number[]): void {
  if (ids.length === 0) return;
  requests.value = { kind: 'restore', ids: [...ids] };
}

export function takeSimplifyRequest(): SimplifyRequest | null {
  const r = requests.peek();
  requests.value = null;
  return r;
}

/** Global element id → level 1 … 5 (absent: original). */
export const simplifiedLevels = signal<ReadonlyMap<number, number>>(new Map());
export const simplifyBusy = signal(false);
export const simplifyNotice = signal<SimplifyNotice | null>(null);
/** Triangles the simplified elements no longer draw. */
export const trianglesSaved = signal(0);
