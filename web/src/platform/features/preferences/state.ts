// Display preferences kept in the page's local storage (the web viewer reads them; the native
// renderer has its own stored settings for colour presentation).

import { signal } from '@preact/signals';
import { readStored, writeStored } from '../../local_store';

export type ColorPresentation = 'calm' | 'original';
export const COLOR_PRESENTATION_STORAGE_KEY = 'norvel:color-presentation';
export const OPEN_PANELS_ON_LOAD_STORAGE_KEY = 'norvel:open-panels-on-load';

function storedPresentation(): ColorPresentation {
  return readStored(COLOR_PRESENTATION_STORAGE_KEY) === 'calm' ? 'calm' : 'original';
}

function storedOpenPanels(): boolean {
  return readStored(OPEN_PANELS_ON_LOAD_STORAGE_KEY) === '1';
}

export const colorPresentation = signal<ColorPresentation>(storedPresentation());
export const openPanelsOnLoad = signal<boolean>(storedOpenPanels());

/** Reads both preferences again (a page that outlives a change made elsewhere, or tests). */
export function loadPreferences(): void {
  colorPresentation.value = storedPresentation();
  openPanelsOnLoad.value = storedOpenPanels();
}

export function setColorPresentation(next: ColorPresentation): void {
  colorPresentation.value = next;
  writeStored(COLOR_PRESENTATION_STORAGE_KEY, next);
}

export function setOpenPanelsOnLoad(on: boolean): void {
  openPanelsOnLoad.value = on;
  writeStored(OPEN_PANELS_ON_LOAD_STORAGE_KEY, on ? '1' : '0');
}
