// The export window: the export panel on its own, once the page's models are in step with the
// hub. It prepares the panel afresh for every request of the window and every change of the
// open models, tells the native side while an export runs (which keeps the window open), and
// posts the start and end of each export as notices for the other views.

import { computed } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { notice } from '../../platform/features/notice/state';
import { hubValue } from '../../platform/hub_keys';
import { hasBridge, invoke } from '../../platform/ipc';
import { sharedState } from '../../platform/shared_state';
import { ExportPanel } from './ExportPanel';
import { followModelsPassively, modelsInStep, windowModels } from '../../data/sync/window_models';
import { t, tf } from '../../translations';
import {
  exportBusy,
  exportFederationNote,
  exportIfc5Note,
  exportPrepareRequest,
  exportResult,
  type ExportResult,
} from './state';

export const EXPORT_REQUEST_KEY = 'export.window.request';
export const EXPORT_STATUS_KEY = 'export.window.status';

function publishNotice(text: string): void {
  notice.value = text;
  if (!hasBridge()) return;
  invoke('notice_post', { text }).catch((err: unknown) =>
    console.warn('Could not publish export notice', err),
  );
}

function resultText(result: ExportResult): string {
  return result.ok
    ? tf('settings.nativeExportSaved', { path: result.path })
    : tf('settings.nativeExportFailed', { error: result.error });
}

function windowReady(): boolean {
  return modelsInStep() && windowModels().length > 0;
}

function busyOf(status: unknown): boolean {
  return (
    typeof status === 'object' && status !== null && (status as { busy?: unknown }).busy === true
  );
}

function useExportWindow(): void {
  useEffect(() => {
    const stops = [followModelsPassively()];
    const request = hubValue<unknown>(EXPORT_REQUEST_KEY);
    const status = hubValue<unknown>(EXPORT_STATUS_KEY);

    // Every window request and every change of the open models gets fresh options, but never
    // while an export runs: the panel picks the change up as soon as it ends.
    let prepared: string | null = null;
    const prepareKey = computed(() => {
      if (!windowReady() || exportBusy.value) return null;
      return JSON.stringify([request.value, windowModels().map((m) => [m.id, m.path])]);
    });
    stops.push(
      prepareKey.subscribe((key) => {
        if (key === null || key === prepared) return;
        prepared = key;
        exportPrepareRequest.value++;
      }),
    );

    // The hub's status follows the run; a status left busy by an earlier page is cleared too.
    const publish = computed(() =>
      sharedState.ready.value && busyOf(status.value) !== exportBusy.value
        ? exportBusy.value
        : null,
    );
    stops.push(
      publish.subscribe((busy) => {
        if (busy !== null) status.value = { busy };
      }),
    );

    let wasBusy = exportBusy.peek();
    stops.push(
      exportBusy.subscribe((busy) => {
        if (busy === wasBusy) return;
        wasBusy = busy;
        if (busy) publishNotice(t('settings.nativeExporting'));
        else if (exportResult.peek()) publishNotice(resultText(exportResult.peek()!));
      }),
    );
    return () => {
      for (const stop of stops) stop();
    };
  }, []);
}

export function ExportWindow() {
  useExportWindow();
  const isReady = windowReady();
  const busy = exportBusy.value;
  const result = exportResult.value;
  const federation = exportFederationNote.value;
  const ifc5 = exportIfc5Note.value;
  return (
    <div
      class="export-window"
      data-native-export
      data-ready={isReady ? 'true' : 'false'}
      data-busy={busy ? 'true' : 'false'}
    >
      {isReady ? (
        <>
          <ExportPanel />
          {busy ? <p class="export-busy">{t('loader.exporting')}</p> : null}
          {!busy && result ? (
            <p
              class={result.ok ? 'export-result result' : 'export-result export-error result error'}
            >
              {resultText(result)}
            </p>
          ) : null}
          {federation ? <p class="export-note">{t('export.federationBody')}</p> : null}
          {/* Below the panel: the save button keeps its place in a short window. */}
          <p class="export-note-routes" data-export-routes>
            {t('export.nativeRoutes')}
          </p>
          {ifc5 ? (
            <p class="export-note">{tf('export.ifc5DroppedBody', { n: ifc5.dropped })}</p>
          ) : null}
        </>
      ) : (
        <p class="window-loading">{t('settings.nativeLoadingModels')}</p>
      )}
    </div>
  );
}
