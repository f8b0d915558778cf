// Precise mode: measuring needs the spatial index, which slows opening, so the user switches it
// on and the choice is remembered as "1" or "0".

import { readStored, writeStored } from '../../platform/local_store';

export const PRECISE_STORAGE_KEY = 'norvel:precise';

/** The remembered choice; anything but "1" is off. */
export function readPrecise(): boolean {
  return readStored(PRECISE_STORAGE_KEY) === '1';
}

export function writePrecise(on: boolean): void {
  writeStored(PRECISE_STORAGE_KEY, on ? '1' : '0');
}
