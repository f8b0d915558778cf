// About: the product and its version, the update check, and the licences of what it ships.

import { useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../../platform/ipc';
import { commandsBuilt } from '../../platform/stand_in_commands';
import { APP_VERSION } from '../../platform/version';
import { t, tf } from '../../translations';

/** The two licence files the page ships beside its bundle. */
export const LICENSE_FILES = ['licenses.txt', 'third-party-native.txt'] as const;

async function loadText(name: string): Promise<string> {
  const res = await fetch(name);
  if (!res.ok) throw new Error(`${name}: ${res.status} ${res.statusText}`.trim());
  return res.text();
}

function UpdateCheck() {
  // The check and its prompt come with the self-update; until then the row is not shown.
  if (!commandsBuilt('check_for_updates', 'update_window_open')) return null;
  return <UpdateCheckRow />;
}

function UpdateCheckRow() {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ text: string; error: boolean } | null>(null);
  const check = async () => {
    setBusy(true);
    setResult(null);
    try {
      const reply = (await invoke('check_for_updates')) as { status?: unknown; version?: unknown };
      if (reply?.status === 'update-available' && typeof reply.version === 'string') {
        setResult({ text: tf('update.foundVersion', { version: reply.version }), error: false });
        // The update prompt is a surface of its own; it checks again and offers the download.
        invoke('update_window_open').catch((err: unknown) =>
          console.warn('[update] prompt not opened:', err),
        );
      } else {
        setResult({ text: t('update.upToDate'), error: false });
      }
    } catch (err) {
      setResult({ text: `${t('update.checkFailed')} ${errorText(err)}`, error: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="settings-row">
      <button type="button" data-check-updates disabled={busy} onClick={() => void check()}>
        {t('settings.checkUpdates')}
      </button>
      {result ? (
        <span class={result.error ? 'settings-error' : 'settings-note'} data-update-result>
          {result.text}
        </span>
      ) : null}
    </div>
  );
}

function Licences() {
  const [texts, setTexts] = useState<string[] | null>(null);
  const [error, setError] = useState('');
  const asked = useRef(false);
  const onToggle = (e: Event) => {
    // Loaded once, the first time the section opens.
    if (!(e.currentTarget as HTMLDetailsElement).open || asked.current) return;
    asked.current = true;
    Promise.all(LICENSE_FILES.map(loadText)).then(setTexts, (err: unknown) =>
      setError(errorText(err)),
    );
  };
  return (
    <details class="settings-licences" onToggle={onToggle}>
      <summary>{t('settings.licences')}</summary>
      {error ? <p class="settings-error">{error}</p> : null}
      {texts?.map((text, i) => (
        <pre key={i} class="settings-licence-text">
          {text}
        </pre>
      ))}
    </details>
  );
}

export function AboutSection() {
  return (
    <div class="settings-about">
      <p class="settings-product">
        {t('topbar.appName')} {tf('settings.version', { version: APP_VERSION })}
      </p>
      <UpdateCheck />
      <Licences />
    </div>
  );
}
