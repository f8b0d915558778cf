// What the panel asks of the viewer: a capture of the current view and the restore of a saved
// one. The web viewer or the native bridge installs it; without one, capture stays off.

import { signal } from '@preact/signals';
import type { BcfViewpoint } from '../../data/bcf';
import type { AppState } from './app_state';
import type { SavedView } from './views_store';

export interface SavedViewCapture {
  viewpoint: BcfViewpoint;
  appState?: AppState | undefined;
}

export interface SavedViewHost {
  capture(): Promise<SavedViewCapture>;
  restore(view: SavedView): Promise<void>;
}

export const savedViewHost = signal<SavedViewHost | null>(null);

export function installSavedViewHost(host: SavedViewHost | null): void {
  savedViewHost.value = host;
}
