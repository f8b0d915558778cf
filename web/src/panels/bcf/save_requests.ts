// Views saved for an automation tool that runs in another view of the program: the request comes
// through hub key "bcf.saveRequest"; this panel's page captures its viewer, adds the view to its
// store (saved like one the user captured) and answers through "bcf.saveReply".

import { effect } from '@preact/signals';
import { hubValue } from '../../platform/hub_keys';
import { errorText } from '../../platform/ipc';
import { sanitizeAppState } from './app_state';
import { savedViewHost } from './host';
import type { ViewsStore } from './views_store';

export const SAVE_REQUEST_KEY = 'bcf.saveRequest';
export const SAVE_REPLY_KEY = 'bcf.saveReply';

export interface SaveRequest {
  seq: number;
  title: string;
  note: string;
}

export type SaveReply =
  { seq: number; id: string; title: string; totalViews: number } | { seq: number; error: string };

function isRequest(v: unknown): v is SaveRequest {
  const r = v as Partial<SaveRequest> | null;
  return !!r && typeof r.seq === 'number' && typeof r.title === 'string';
}

/** Captures the viewer's view into `store` with a title and a note: the saved view or why not. */
export async function saveIntoStore(
  store: ViewsStore,
  title: string,
  note: string,
): Promise<{ id: string; title: string; totalViews: number } | { error: string }> {
  const storage = store.storageError.peek();
  if (storage) return { error: storage };
  const host = savedViewHost.peek();
  if (!host) return { error: 'This viewer cannot capture views.' };
  try {
    const shot = await host.capture();
    const id = store.add(title || undefined, shot.viewpoint, sanitizeAppState(shot.appState));
    if (note) store.setNote(id, note);
    const view = store.views.peek().find((v) => v.id === id);
    return { id, title: view?.title ?? title, totalViews: store.views.peek().length };
  } catch (err: unknown) {
    console.warn(`[bcf] capture for a tool failed: ${errorText(err)}`);
    return { error: 'The viewer is not ready to capture a view.' };
  }
}

/** Answers each new save request once the store has its document; the stop operation. */
export function followSaveRequests(store: ViewsStore): () => void {
  let working = 0;
  return effect(() => {
    const request = hubValue<unknown>(SAVE_REQUEST_KEY).value;
    const busy = store.busy.value;
    if (!isRequest(request) || busy || working === request.seq) return;
    const last = hubValue<unknown>(SAVE_REPLY_KEY).signal.peek() as { seq?: unknown } | null;
    if (last?.seq === request.seq) return;
    working = request.seq;
    void saveIntoStore(store, request.title, request.note).then((saved) => {
      hubValue<unknown>(SAVE_REPLY_KEY).value = { seq: request.seq, ...saved } as SaveReply;
    });
  });
}
