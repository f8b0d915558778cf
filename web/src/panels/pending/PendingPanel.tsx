// The stand-in body of a view whose feature is not in this build yet: it says so plainly instead
// of offering controls that do nothing.

import { t } from '../../translations';

export function PendingPanel(props: { titleKey?: string; detail?: string }) {
  return (
    <div class="pending-panel" data-pending-view>
      {props.titleKey ? <h2 class="pending-title">{t(props.titleKey)}</h2> : null}
      <p class="pending-body">{t('dock.pending')}</p>
      {props.detail ? <p class="pending-detail">{props.detail}</p> : null}
    </div>
  );
}
