// The panel's report buttons: write the CSV, the BCF archive or the template and save it, or
// read a template in. Success and failure end up in the store's notice and error lines; a save
// the user cancelled says nothing.

import { tf } from '../../translations';
import { BCF_FILE_NAME, clashBcfArchive } from './report_bcf';
import { clashCsv, csvFileName, type ReportModel } from './report_csv';
import { importTemplate, templateText, TEMPLATE_FILE_NAME } from './report_template';
import type { Reviews } from './review';
import { saveMatrix, saveSettings } from './settings';
import type { ClashStore } from './store';
import type { ClashRecord, Severity, Vec3 } from './types';

export type SaveFile = (
  bytes: Uint8Array,
  fileName: string,
  mime: string,
) => Promise<string | null>;

export interface ReportDeps {
  save: SaveFile;
  reviews: Reviews;
  /** Model id → name and id offset, for the loaded models. */
  models: ReadonlyMap<string, ReportModel>;
  /** The clash list as the panel shows it. */
  visible: readonly ClashRecord[];
  /**
   * Where the clashes' frame lies in the world, in page axes: clash points are relative to the
   * viewer's origin, a BCF viewpoint is not. Nothing when the viewer gives no coordinates yet.
   */
  originShift?: () => Vec3 | undefined;
  now?: Date;
}

const enc = new TextEncoder();

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

async function saveAndTell(
  store: Pick<ClashStore, 'notice' | 'error'>,
  make: () => { bytes: Uint8Array; name: string; mime: string },
  save: SaveFile,
): Promise<string | null> {
  try {
    const { bytes, name, mime } = make();
    const path = await save(bytes, name, mime);
    if (path === null) return null;
    store.error.value = null;
    store.notice.value = tf('clash.savedTo', { path });
    return path;
  } catch (err) {
    if (err instanceof DOMException && err.name === 'AbortError') return null;
    store.error.value = tf('clash.exportFailed', { err: errorText(err) });
    return null;
  }
}

export function exportClashCsv(store: ClashStore, deps: ReportDeps): Promise<string | null> {
  const result = store.result.peek();
  if (!result) return Promise.resolve(null);
  return saveAndTell(
    store,
    () => ({
      bytes: enc.encode(
        clashCsv({
          clashes: deps.visible,
          result,
          models: deps.models,
          matrix: store.matrix.peek(),
          reviews: deps.reviews,
        }),
      ),
      name: csvFileName(deps.now),
      mime: 'text/csv',
    }),
    deps.save,
  );
}

export function exportClashBcf(
  store: ClashStore,
  deps: ReportDeps,
  options: { author?: string; severities?: ReadonlySet<Severity>; originShift?: Vec3 } = {},
): Promise<string | null> {
  const result = store.result.peek();
  if (!result) return Promise.resolve(null);
  const modelNames = Object.fromEntries([...deps.models].map(([id, m]) => [id, m.name]));
  const originShift = options.originShift ?? deps.originShift?.();
  return saveAndTell(
    store,
    () => ({
      bytes: clashBcfArchive({
        clashes: deps.visible,
        reviews: deps.reviews,
        modelNames,
        ruleNames: store.ruleNames.peek(),
        clusterEpsilon: store.settings.peek().clusterEpsilon,
        ...options,
        ...(originShift ? { originShift } : {}),
        ...(deps.now ? { now: deps.now } : {}),
      }),
      name: BCF_FILE_NAME,
      mime: 'application/octet-stream',
    }),
    deps.save,
  );
}

export function exportClashTemplate(store: ClashStore, save: SaveFile): Promise<string | null> {
  return saveAndTell(
    store,
    () => ({
      bytes: enc.encode(templateText(store)),
      name: TEMPLATE_FILE_NAME,
      mime: 'application/json',
    }),
    save,
  );
}

/** Reads a template in; on any fault the panel shows the one message and keeps its matrix. */
export function importClashTemplate(store: ClashStore, text: string): boolean {
  const r = importTemplate(store, text);
  if (!r.ok) {
    store.error.value = r.message;
    return false;
  }
  store.selectedId.value = null;
  // The template is in use either way; a failed save only means it will not be there next time.
  const saved = [saveMatrix(store.matrix.peek()), saveSettings(store.settings.peek())].find(
    (s) => !s.ok,
  );
  store.error.value = saved && !saved.ok ? saved.message : null;
  return true;
}
