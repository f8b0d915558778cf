// The update prompt: hidden for the run unless a newer version is found at start or another view
// announces one; then it offers to download and restart. Inside the native window it is a
// surface that shows itself and fits its height to the dialog.

import { useEffect, useRef, useState } from 'preact/hooks';
import { t, tf } from '../../translations';
import { hubValue } from '../../platform/hub_keys';
import { errorText, hasBridge, invoke, listen, ownWindow } from '../../platform/ipc';

export const UPDATE_PROGRESS_EVENT = 'update://progress';
export const UPDATE_ERROR_EVENT = 'update://error';
export const UPDATE_SHOW_EVENT = 'update://show';
export const UPDATE_BUSY_KEY = 'update.surface.busy';

function logged(prefix: string): (err: unknown) => void {
  return (err) => console.warn(prefix, errorText(err));
}

function percentOf(payload: unknown): number | null {
  const n = typeof payload === 'number' ? payload : Number(payload);
  return Number.isFinite(n) ? Math.max(0, Math.min(100, Math.round(n))) : null;
}

function useFitDialog(embedded: boolean, dialog: { current: HTMLElement | null }, open: boolean) {
  useEffect(() => {
    if (!embedded || !hasBridge() || !open || !dialog.current) return;
    let last: number | null = null;
    const fit = (): void => {
      const r = dialog.current?.getBoundingClientRect();
      if (!r) return;
      const height = Math.ceil(r.height);
      // A dialog not laid out yet reports nothing useful.
      if (height <= 0 || r.width <= 1 || height === last) return;
      last = height;
      invoke('native_surface_fit', { height }).catch(logged('[update] prompt resize failed:'));
    };
    fit();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(fit);
    observer.observe(dialog.current);
    return () => observer.disconnect();
  }, [embedded, open]);
}

export function UpdatePrompt(props: { embedded?: boolean }) {
  const embedded = props.embedded ?? false;
  const [version, setVersion] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useFitDialog(embedded, dialog, open);

  const publishBusy = (value: boolean): void => {
    if (embedded) hubValue<unknown>(UPDATE_BUSY_KEY).value = value;
  };

  useEffect(() => {
    if (!embedded) return;
    const docEl = document.documentElement;
    docEl.classList.add('native-update-page');
    return () => docEl.classList.remove('native-update-page');
  }, [embedded]);

  useEffect(() => {
    if (!hasBridge()) return;
    let live = true;
    const show = (v: string): void => {
      if (!live) return;
      setVersion(v);
      setOpen(true);
      if (embedded) invoke('native_surface_show').catch(logged('[update] prompt not shown:'));
      else
        void ownWindow('show')
          .then(() => ownWindow('focus'))
          .catch(logged('[update] prompt not shown:'));
    };
    const stops = [
      listen(UPDATE_PROGRESS_EVENT, (p) => setProgress(percentOf(p))),
      listen(UPDATE_ERROR_EVENT, (message) => {
        setError(
          t('update.errorPrefix') + (typeof message === 'string' ? message : errorText(message)),
        );
        setBusy(false);
        publishBusy(false);
      }),
      listen(UPDATE_SHOW_EVENT, (v) => {
        if (typeof v === 'string' && v !== '') show(v);
      }),
    ];
    invoke('check_for_updates').then((reply) => {
      const r = reply as { status?: unknown; version?: unknown } | null;
      if (r?.status === 'update-available' && typeof r.version === 'string' && r.version !== '')
        show(r.version);
    }, logged('[update] check skipped:'));
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, [embedded]);

  const download = (): void => {
    if (busy) return;
    setError(null);
    setProgress(null);
    setBusy(true);
    publishBusy(true);
    // On success the native side restarts the program; nothing more happens here.
    invoke('apply_update').catch((err: unknown) => {
      setError(errorText(err));
      setBusy(false);
      publishBusy(false);
    });
  };

  const later = (): void => {
    if (busy) return;
    setOpen(false);
    if (!hasBridge()) return;
    if (embedded) invoke('native_surface_close').catch(logged('[update] prompt not closed:'));
    else ownWindow('hide').catch(logged('[update] prompt not closed:'));
  };

  if (!open) return <div class="update-prompt" data-update-hidden />;
  return (
    <div class="update-prompt">
      <div class="update-dialog" role="dialog" aria-labelledby="update-title" ref={dialog}>
        <h1 id="update-title" class="surface-title">
          {t('update.title')}
        </h1>
        <p class="update-version">{tf('update.foundVersion', { version: version ?? '' })}</p>
        {progress !== null ? (
          <p class="update-progress">{tf('update.progress', { percent: progress })}</p>
        ) : null}
        {error !== null ? <p class="update-error">{error}</p> : null}
        <div class="update-actions">
          <button type="button" data-update-later disabled={busy} onClick={later}>
            {t('update.later')}
          </button>
          <button
            type="button"
            class="primary"
            data-update-download
            disabled={busy}
            onClick={download}
          >
            {busy ? t('update.downloading') : t('update.download')}
          </button>
        </div>
      </div>
    </div>
  );
}
