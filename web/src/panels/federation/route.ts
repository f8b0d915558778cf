// Where "Save federation…" and "Open federation…" of the model tree go. In the desktop's native
// layout the setup is written and opened by the desktop (scene.ts); the browser build's viewer
// installs its own route, a download and the browser's file picker. Without either the buttons
// are not shown: a button that cannot work is never offered.

import { signal } from '@preact/signals';
import { hasBridge } from '../../platform/ipc';
import { openSceneFederation, saveSceneFederation } from './scene';

export interface FederationRoute {
  save(): void;
  open(): void;
}

/** The desktop's route: its save dialog and setup writer, its open dialog and open queue. */
export const DESKTOP_FEDERATION_ROUTE: FederationRoute = {
  save: () => void saveSceneFederation(),
  open: () => void openSceneFederation(),
};

const installed = signal<FederationRoute | null>(null);

/** Installs the page's own route; returns the function that removes it. */
export function installFederationRoute(route: FederationRoute): () => void {
  installed.value = route;
  return () => {
    if (installed.peek() === route) installed.value = null;
  };
}

/** The route in force: the page's own, else the desktop's where its bridge is; null for none. */
export function federationRoute(): FederationRoute | null {
  return installed.value ?? (hasBridge() ? DESKTOP_FEDERATION_ROUTE : null);
}
