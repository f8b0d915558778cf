// The deletion confirmation of the web viewer's page, over the canvas while a deletion is
// pending: the page's confirmation dialog with the count of what goes. The destructive button has
// the focus, so Enter confirms what the Delete key asked; Escape cancels.

import { ConfirmDialog } from '../../platform/ui/confirm_dialog';
import { t } from '../../translations';
import { cancelDeletion, confirmDeletion, pendingDeletion, type DeleteDeps } from './delete';

const MARKS = {
  dialog: { 'data-viewer-delete': '' },
  cancel: { 'data-cancel-delete': '' },
  confirm: { 'data-confirm-delete': '' },
};

export function DeleteDialog(props: { deps: DeleteDeps }) {
  const ids = pendingDeletion.value;
  if (ids === null) return null;
  return (
    <ConfirmDialog
      title={t('delete.title')}
      body={t('delete.body')}
      confirmLabel={t('delete.confirm')}
      cancelLabel={t('delete.cancel')}
      focus="confirm"
      marks={MARKS}
      onAnswer={(confirmed) => {
        if (confirmed) void confirmDeletion(props.deps);
        else cancelDeletion();
      }}
    >
      <p class="delete-count">
        {t('delete.countLabel')} <strong>{ids.length}</strong>
      </p>
    </ConfirmDialog>
  );
}
