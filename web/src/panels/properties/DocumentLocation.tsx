// A document's location. A model's links are never run: a web address opens in the browser only
// after the user confirmed the address shown to them; a local file can only be shown in its
// folder; anything else is plain text.

import { useState } from 'preact/hooks';
import { confirmDialog } from '../../platform/ui/confirm_dialog';
import { errorText, openExternal, showInFolder } from '../../platform/ipc';
import { t } from '../../translations';
import { linkAction } from './links';

/** Asks, showing the address, and opens it only when the user agrees. */
export async function openWebLink(url: string): Promise<boolean> {
  const yes = await confirmDialog({
    title: t('properties.openLinkTitle'),
    body: url,
    confirmLabel: t('properties.openLinkConfirm'),
    cancelLabel: t('properties.cancel'),
  });
  if (!yes) return false;
  await openExternal(url);
  return true;
}

export function DocumentLocation(props: { location: string; modelPath: string }) {
  const [error, setError] = useState<string | null>(null);
  const action = linkAction(props.location, props.modelPath);
  const run = (work: () => Promise<unknown>) => {
    setError(null);
    work().catch((err: unknown) => setError(errorText(err)));
  };
  return (
    <span class="prop-location">
      <span class="prop-location-text">{props.location}</span>
      {action.kind === 'web' ? (
        <button
          type="button"
          class="prop-link-button"
          data-link="web"
          onClick={() => run(() => openWebLink(action.url))}
        >
          {t('properties.openLink')}
        </button>
      ) : null}
      {action.kind === 'local' ? (
        <button
          type="button"
          class="prop-link-button"
          data-link="folder"
          title={action.path}
          onClick={() => run(() => showInFolder(action.path))}
        >
          {t('properties.showInFolder')}
        </button>
      ) : null}
      {error ? (
        <span class="prop-error" role="alert">
          {error}
        </span>
      ) : null}
    </span>
  );
}
