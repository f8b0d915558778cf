// The BCF panel's side of the built-in panel check: when the desktop program runs that check, the
// page offers `window.__quovixBcfTest`, which captures the current view as a topic, writes the
// list to an archive, reads that archive back into the list and goes to the topic it read. The
// outcome goes to the hub, where the check waits for it. Nothing is installed otherwise.

import { errorText, hasBridge, invoke } from '../../platform/ipc';
import { sanitizeAppState } from './app_state';
import type { SavedViewHost } from './host';
import type { ViewsStore } from './views_store';

export const BCF_TEST_KEY = 'native.bcf.test';
/** The topic's title; its angle brackets test that the archive keeps markup-like text as text. */
export const BCF_TEST_TITLE = 'Native BCF <round-trip>';

export interface BcfRoundTrip {
  success: boolean;
  error?: string;
  title?: string;
  archiveBytes?: number;
  exported?: number;
  imported?: number;
  applied?: boolean;
}

declare global {
  interface Window {
    __quovixBcfTest?: () => Promise<BcfRoundTrip>;
  }
}

/**
 * One capture, export, import and apply. The archive holds every view of the list, so reading it
 * back replaces the list with the same views and loses none of the user's.
 */
export async function bcfRoundTrip(
  store: ViewsStore,
  host: SavedViewHost | null,
): Promise<BcfRoundTrip> {
  if (!host) return { success: false, error: 'BCF test: no viewer to capture from' };
  if (store.busy.value) return { success: false, error: 'BCF test: the panel is busy' };
  store.busy.value = true;
  try {
    const shot = await host.capture();
    const id = store.add(BCF_TEST_TITLE, shot.viewpoint, sanitizeAppState(shot.appState));
    const guid = store.views.value.find((v) => v.id === id)?.viewpoint.guid;
    const exported = store.views.value.length;
    const bytes = await store.exportArchiveAsync();
    const imported = await store.importArchive(bytes, () => true);
    if (imported === null || imported !== exported)
      return {
        success: false,
        error: `BCF test: ${exported} views exported, ${imported ?? 'none'} read back`,
      };
    const view = store.views.value.find(
      (v) => v.title === BCF_TEST_TITLE && (guid === undefined || v.viewpoint.guid === guid),
    );
    if (!view) return { success: false, error: 'BCF test: the topic was not read back' };
    await host.restore(view);
    return {
      success: true,
      title: view.title,
      archiveBytes: bytes.length,
      exported,
      imported,
      applied: true,
    };
  } catch (err) {
    return { success: false, error: `BCF test: ${errorText(err)}` };
  } finally {
    store.busy.value = false;
  }
}

/**
 * Asks the program whether its BCF panel check runs and, only then, installs the hook. Gives the
 * function that removes it again.
 */
export function installBcfTestHook(
  store: ViewsStore,
  host: () => SavedViewHost | null,
): () => void {
  let installed = false;
  let gone = false;
  if (!hasBridge()) return () => undefined;
  invoke('native_bcf_test_enabled')
    .then((on) => {
      if (gone || on !== true) return;
      installed = true;
      window.__quovixBcfTest = async () => {
        const result = await bcfRoundTrip(store, host());
        await invoke('shared_state_set', { key: BCF_TEST_KEY, value: result }).catch(
          (err: unknown) => console.warn('BCF test result:', errorText(err)),
        );
        return result;
      };
    })
    .catch(() => undefined);
  return () => {
    gone = true;
    if (installed) delete window.__quovixBcfTest;
  };
}
