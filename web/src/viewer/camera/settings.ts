// The canvas's two navigation preferences: surface zoom (the wheel stops before the surface under
// the pointer) and the hover outline. Both are "1" or "0" in local storage, off by default; any
// other stored text reads as off.

import { signal, type Signal } from '@preact/signals';
import { readStored, writeStored } from '../../platform/local_store';

export const SURFACE_ZOOM_STORAGE_KEY = 'norvel:surface-zoom';
export const HOVER_OUTLINE_STORAGE_KEY = 'norvel:hover-outline';

export class FlagSetting {
  private value: Signal<boolean> | null = null;

  constructor(readonly storageKey: string) {}

  /** The setting as a signal (read lazily, so a page reads storage only when it needs it). */
  get signal(): Signal<boolean> {
    this.value ??= signal(readStored(this.storageKey) === '1');
    return this.value;
  }

  get(): boolean {
    return this.signal.value;
  }

  set(on: boolean): void {
    writeStored(this.storageKey, on ? '1' : '0');
    this.signal.value = on;
  }

  /** Forgets the value read, so the next read comes from storage again. */
  reload(): void {
    if (this.value) this.value.value = readStored(this.storageKey) === '1';
  }
}

export const surfaceZoomSetting = new FlagSetting(SURFACE_ZOOM_STORAGE_KEY);
export const hoverOutlineSetting = new FlagSetting(HOVER_OUTLINE_STORAGE_KEY);
