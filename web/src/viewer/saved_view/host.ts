// What the saved-views panel asks of the viewer: a capture of the current view and the restore
// of a saved one. The web viewer or the native bridge installs it; without one, capture is off.

import { signal } from '@preact/signals';
import type { BcfViewpoint } from '../../data/bcf';

export interface SavedViewCapture {
  viewpoint: BcfViewpoint;
  /** Viewer state BCF cannot carry; the panel keeps only what it recognises. */
  appState?: unknown;
}

export interface RestorableView {
  title: string;
  viewpoint: BcfViewpoint;
  appState?: unknown;
}

export interface SavedViewHost {
  capture(): Promise<SavedViewCapture>;
  restore(view: RestorableView): Promise<void>;
}

export const savedViewHost = signal<SavedViewHost | null>(null);

export function installSavedViewHost(host: SavedViewHost | null): void {
  savedViewHost.value = host;
}
