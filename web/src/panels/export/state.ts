import { signal } from '@preact/signals';

/** True while an export runs; surfaces that hold the export window keep their close button off. */
export const exportBusy = signal(false);
