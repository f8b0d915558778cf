// The deletion confirmation: it asks about the deletion request pending in the native edit
// document and answers it with the request's token. A stand-alone window with nothing to ask
// about answers at once, so the native side closes it.

import { useEffect, useState } from 'preact/hooks';
import { t } from '../../translations';
import { editState } from '../../platform/edit_state';
import { hasBridge } from '../../platform/ipc';
import { sharedState } from '../../platform/shared_state';

// The page is always a panel page, so its edit commands go through the native edit replica.
const PANEL_SEARCH = '?panel=edit-confirm';

interface Pending {
  token: number;
  count: number;
}

function pendingRequest(raw: unknown): Pending | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const r = raw as { token?: unknown; ids?: unknown };
  if (typeof r.token !== 'number') return null;
  return { token: r.token, count: Array.isArray(r.ids) ? r.ids.length : 0 };
}

export function DeleteConfirm(props: { framed?: boolean; embedded?: boolean }) {
  const embedded = props.embedded ?? props.framed ?? false;
  const edits = editState(PANEL_SEARCH);
  const request = pendingRequest(edits.document.value.request);
  const ready = sharedState.ready.value;
  const [confirming, setConfirming] = useState(false);

  const confirm = (): void => {
    if (!request || confirming) return;
    setConfirming(true);
    edits.queue('native_delete_confirm', { token: request.token });
    void edits
      .flush()
      .catch(() => undefined)
      .finally(() => setConfirming(false));
  };
  const cancel = (): void => {
    // Inside the native window a surface without a request has nothing to answer.
    if (!request && embedded) return;
    edits.queue('native_delete_cancel', { token: request ? request.token : null });
  };

  // A stand-alone window with no request answers at once, each time it finds itself without one.
  useEffect(() => {
    if (embedded || !hasBridge() || !ready || request) return;
    edits.queue('native_delete_cancel', { token: null });
  }, [embedded, ready, request === null]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => {
      if (e.defaultPrevented) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        cancel();
      } else if (e.key === 'Enter' && !e.repeat) {
        e.preventDefault();
        confirm();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const count = request ? request.count : 0;
  return (
    <div
      class="delete-confirm"
      {...(ready && request ? { 'data-native-edit-confirm': String(request.token) } : {})}
    >
      {props.framed ? null : <h1 class="surface-title">{t('delete.title')}</h1>}
      <p class="delete-count">
        {t('delete.countLabel')} <strong>{count}</strong>
      </p>
      <p class="delete-body">{t('delete.body')}</p>
      <div class="delete-actions">
        <button type="button" data-cancel-delete onClick={cancel}>
          {t('delete.cancel')}
        </button>
        <button
          type="button"
          class="danger"
          data-confirm-delete
          disabled={confirming || !request}
          onClick={confirm}
        >
          {t('delete.confirm')}
        </button>
      </div>
    </div>
  );
}
