// The export run as the export window sees it: whether an export runs, how the last one ended,
// the notes it left, and the window's requests to prepare the options afresh. The export panel
// drives these; the window publishes them to the other views.

import { signal } from '@preact/signals';

export type ExportResult = { ok: true; path: string } | { ok: false; error: string };

/** True while an export runs; surfaces that hold the export window keep their close button off. */
export const exportBusy = signal(false);
/** How the last export ended; null before the first and for a save the user cancelled. */
export const exportResult = signal<ExportResult | null>(null);
/** Set after a merged export that had to keep separate projects. */
export const exportFederationNote = signal<{ count: number } | null>(null);
/** Set after an IFC5 export that left elements with geometry out. */
export const exportIfc5Note = signal<{ dropped: number } | null>(null);
/** Raised each time the window wants the panel to prepare its options again. */
export const exportPrepareRequest = signal(0);

export function exportStarted(): void {
  exportResult.value = null;
  exportFederationNote.value = null;
  exportIfc5Note.value = null;
  exportBusy.value = true;
}

export function exportFinished(result: ExportResult | null): void {
  exportResult.value = result;
  exportBusy.value = false;
}

/** Back to the start (tests boot many pages in one document). */
export function resetExportState(): void {
  exportBusy.value = false;
  exportResult.value = null;
  exportFederationNote.value = null;
  exportIfc5Note.value = null;
  exportPrepareRequest.value = 0;
}
