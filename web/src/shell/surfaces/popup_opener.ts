// The opening half of a popup: a panel that needs a chooser larger than its own web view writes
// the chooser's document to the hub and asks the native side for a popup web view, which renders
// it and answers through a second key. Page and popup meet only in these two keys.
//
// Each opener has its own random id, so its two keys belong to it alone; they are made here
// rather than through the page's shared handles because they must go away with the opener.

import { effect, signal, type ReadonlySignal } from '@preact/signals';
import { postNotice } from '../../platform/features/notice/state';
import { errorText, hasBridge, invoke } from '../../platform/ipc';
import { logWriteFailure, SharedValue } from '../../platform/shared_state';

/** What a popup page writes back: one record per user action, told apart by `seq`. */
export interface PopupAction {
  seq: string;
  action: string;
  value?: unknown;
}

export interface PopupOpener {
  readonly id: string;
  /** True from a successful open until the document key turns null (the popup closed). */
  readonly isOpen: ReadonlySignal<boolean>;
  /** Writes the current document and asks for the popup, anchored to the focused control. */
  open(): Promise<void>;
  /** Closes and forgets the popup and both of its keys; the opener does nothing afterwards. */
  dispose(): void;
}

export const popupDocKey = (id: string): string => `popup.${id}.doc`;
export const popupActionKey = (id: string): string => `popup.${id}.action`;

/** Popups are opened by panels of the desktop's panel pages; anywhere else there is no popup. */
function opensPopups(search: string): boolean {
  return hasBridge() && new URLSearchParams(search).has('panel');
}

interface Anchor {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The focused button (or whatever has the focus) as a rectangle, when it takes up room. */
function focusedAnchor(): Anchor | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement)) return null;
  if (active === document.body || active === document.documentElement) return null;
  const target = active.closest('button') ?? active;
  const r = target.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

function asAction(v: unknown): PopupAction | null {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const rec = v as Record<string, unknown>;
  if (typeof rec.seq !== 'string' || typeof rec.action !== 'string') return null;
  return { seq: rec.seq, action: rec.action, value: rec.value };
}

function writeDoc(key: string, doc: unknown): Promise<unknown> {
  return invoke('shared_state_set', { key, value: doc });
}

const inert = (id: string): PopupOpener => ({
  id,
  isOpen: signal(false),
  open: () => Promise.resolve(),
  dispose: () => {},
});

/**
 * Makes a popup opener. `getDoc` gives the current document; when it reads signals, every change
 * of them while the popup is open is written to the document key. `onAction` runs once per new
 * action, after the current turn; its failure is posted as a notice.
 */
export function createPopupOpener(
  getDoc: () => unknown,
  onAction: (action: PopupAction) => unknown,
  search: string = window.location.search,
): PopupOpener {
  const id = crypto.randomUUID();
  if (!opensPopups(search)) return inert(id);

  const docKey = popupDocKey(id);
  const isOpen = signal(false);
  const seen = new Set<string>();
  let disposed = false;
  let lastWritten: string | null = null;

  const doc = new SharedValue<unknown>(docKey, null, (value) => {
    if (value === null) {
      isOpen.value = false;
      lastWritten = null;
    }
  });
  const action = new SharedValue<unknown>(popupActionKey(id), null, (value) => {
    const a = asAction(value);
    if (!a || seen.has(a.seq) || disposed) return;
    seen.add(a.seq);
    void Promise.resolve()
      .then(() => onAction(a))
      .catch((err: unknown) => postNotice(errorText(err)));
  });

  // While open, the document follows whatever `getDoc` reads; an equal document is not resent.
  const stopFollowing = effect(() => {
    const current = getDoc();
    if (!isOpen.value) return;
    const text = JSON.stringify(current ?? null);
    if (text === lastWritten) return;
    lastWritten = text;
    writeDoc(docKey, current ?? null).catch((err: unknown) =>
      logWriteFailure('shared_state_set', err),
    );
  });

  return {
    id,
    isOpen,
    async open() {
      if (disposed) return;
      // Taken before anything waits: the focus may have moved by the time the reply comes.
      const anchor = focusedAnchor();
      const current = getDoc() ?? null;
      try {
        await writeDoc(docKey, current);
        lastWritten = JSON.stringify(current);
        isOpen.value = true;
        await invoke('native_popup_open', anchor ? { id, anchor } : { id });
      } catch (err) {
        isOpen.value = false;
        lastWritten = null;
        postNotice('Could not open window: ' + errorText(err));
      }
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      stopFollowing();
      isOpen.value = false;
      doc.dispose();
      action.dispose();
      invoke('native_popup_dispose', { id }).catch((err: unknown) =>
        console.warn('[native-popup] close failed', err),
      );
    },
  };
}
