// The native document store: in native renderer mode the views live in "native-bcf.json",
// read once when the panel's page starts and saved through one chain of calls.

import { hubValue } from '../../platform/hub_keys';
import { errorText, invoke } from '../../platform/ipc';
import { createSaveQueue } from './save_queue';
import type { ViewsDocument, ViewsStore } from './views_store';

export interface NativeDocumentDeps {
  get(): Promise<unknown>;
  set(doc: ViewsDocument): Promise<void>;
  notice(text: string): void;
}

/** Reads the stored document into `store` and installs the persister; once per page. */
export async function startNativeDocumentStore(
  store: ViewsStore,
  deps: NativeDocumentDeps,
): Promise<void> {
  store.busy.value = true;
  store.views.value = [];
  try {
    let doc: unknown;
    try {
      doc = await deps.get();
    } catch (err) {
      // Only a missing file reads as nothing: anything else keeps the file untouched, so no
      // persister is installed and capture and import stay off.
      const text = errorText(err);
      store.storageError.value = text;
      deps.notice(`BCF storage unavailable: ${text}`);
      return;
    }
    store.applyDocument(doc ?? { version: 1, author: store.author.value, views: [] });
    const queue = createSaveQueue<ViewsDocument>(
      (d) => deps.set(d),
      (err) => deps.notice(`BCF save failed: ${errorText(err)}`),
    );
    store.installPersister((d) => void queue.enqueue(d));
  } finally {
    store.busy.value = false;
  }
}

let started: Promise<void> | null = null;

/** The desktop's store, started at most once per page. */
export function startDesktopDocumentStore(store: ViewsStore): Promise<void> {
  if (started) return started;
  // Registering the key lets the page receive the hub's copy.
  hubValue<unknown>('bcf.document');
  started = startNativeDocumentStore(store, {
    get: () => invoke('native_bcf_document_get'),
    set: (document) => invoke('native_bcf_document_set', { document }).then(() => undefined),
    notice: (text) => void invoke('notice_post', { text }).catch(() => undefined),
  });
  return started;
}
