// The geometry cache limit of the web viewer's settings dialog: a typed number of GiB, checked
// before anything is sent, so a wrong entry only shows the message.

import { useState } from 'preact/hooks';
import { errorText } from '../../platform/ipc';
import { t } from '../../translations';
import { submitCacheLimit } from './viewer_settings';

export function CacheLimitField(props: {
  gib: number;
  disabled?: boolean;
  /** Called after a limit was stored, so the dialog reloads its settings. */
  onChanged?: () => void;
}) {
  const [text, setText] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const commit = async (value: string) => {
    setBusy(true);
    try {
      const result = await submitCacheLimit(value);
      if (!result.ok) {
        setMessage(t(result.messageKey));
        return;
      }
      setMessage(null);
      setText(null);
      props.onChanged?.();
    } catch (err) {
      setMessage(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="viewer-cache-limit">
      <label class="settings-row">
        <span>{t('settings.viewer.cacheLimit')}</span>
        <input
          type="text"
          inputMode="numeric"
          name="viewerCacheLimit"
          value={text ?? String(props.gib || '')}
          disabled={props.disabled || busy}
          onInput={(e) => setText((e.target as HTMLInputElement).value)}
          onChange={(e) => void commit((e.target as HTMLInputElement).value)}
        />
      </label>
      {message !== null ? (
        <p class="settings-error" role="alert" data-cache-message>
          {message}
        </p>
      ) : null}
    </div>
  );
}
