// The deletion confirmation of the web viewer's page, over the canvas while a deletion is
// pending. The destructive button has the focus, so Enter confirms; Escape is the page's own
// key handling (delete.ts), which closes it.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { t } from '../../translations';
import { cancelDeletion, confirmDeletion, pendingDeletion, type DeleteDeps } from './delete';

export function DeleteDialog(props: { deps: DeleteDeps }) {
  const ids = pendingDeletion.value;
  if (ids === null) return null;
  return <DeleteDialogBody count={ids.length} deps={props.deps} />;
}

function DeleteDialogBody(props: { count: number; deps: DeleteDeps }) {
  const confirmRef = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => confirmRef.current?.focus(), []);
  return (
    <div class="confirm-backdrop">
      <div
        class="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="viewer-delete-title"
        data-viewer-delete
      >
        <h2 id="viewer-delete-title" class="confirm-title">
          {t('delete.title')}
        </h2>
        <p class="delete-count">
          {t('delete.countLabel')} <strong>{props.count}</strong>
        </p>
        <p class="confirm-body">{t('delete.body')}</p>
        <div class="confirm-actions">
          <button type="button" data-cancel-delete onClick={cancelDeletion}>
            {t('delete.cancel')}
          </button>
          <button
            type="button"
            class="confirm-danger"
            ref={confirmRef}
            data-confirm-delete
            onClick={() => void confirmDeletion(props.deps)}
          >
            {t('delete.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
