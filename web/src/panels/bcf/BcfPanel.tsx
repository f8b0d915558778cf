// The "Saved views" side panel: capture, restore, the topic fields of each view and the BCF
// exchange. Every text from a view or an archive is shown as text, never as markup, and only
// PNG and JPEG snapshots are shown.

import { useEffect, useRef, useState } from 'preact/hooks';
import { isShowableImage } from '../../data/bcf';
import { errorText } from '../../platform/ipc';
import { t, tf } from '../../translations';
import { sanitizeAppState } from './app_state';
import { savedViewHost } from './host';
import { canDelete, STATUSES, type SavedView, type ViewsStore } from './views_store';

const MESSAGE_MS = 4000;

export interface BcfPanelProps {
  store: ViewsStore;
  modelCount: number;
  /** Saves the exported archive; the panel names it. */
  save?: (bytes: Uint8Array, name: string) => Promise<void>;
  confirm?: (question: string) => boolean | Promise<boolean>;
  exportName?: string;
}

function ViewRow(props: {
  view: SavedView;
  store: ViewsStore;
  run: (f: () => Promise<void>) => void;
}) {
  const { view, store, run } = props;
  const host = savedViewHost.value;
  const deletable = canDelete(view, store.author.value);
  return (
    <li class="bcf-view" data-view-id={view.id}>
      {view.snapshot && isShowableImage(view.snapshot) ? (
        <img class="bcf-snapshot" src={view.snapshot} alt="" />
      ) : null}
      <div class="bcf-view-title">{view.title}</div>
      <div class="bcf-view-actions">
        <button
          type="button"
          class="bcf-goto"
          disabled={!host || store.busy.value}
          onClick={() => run(() => host!.restore(view))}
        >
          {t('bcf.goTo')}
        </button>
        <button
          type="button"
          class="bcf-delete"
          disabled={!deletable}
          title={deletable ? t('bcf.delete') : t('bcf.onlyCreator')}
          onClick={() => store.remove(view.id)}
        >
          {t('bcf.delete')}
        </button>
      </div>
    </li>
  );
}

export function BcfPanel(props: BcfPanelProps) {
  const { store, modelCount } = props;
  const [message, setMessage] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const show = (text: string) => {
    setMessage(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setMessage(null), MESSAGE_MS);
  };
  // Only one capture, restore, import or export at a time.
  const run = (f: () => Promise<void>) => {
    if (store.busy.value) return;
    store.busy.value = true;
    f()
      .catch((err: unknown) => show(errorText(err)))
      .finally(() => {
        store.busy.value = false;
      });
  };

  if (modelCount === 0)
    return (
      <div class="bcf-panel">
        <h2>{t('bcf.title')}</h2>
        <p class="bcf-empty">{t('bcf.noModel')}</p>
        <p class="bcf-empty-hint">{t('bcf.noModelHint')}</p>
      </div>
    );

  const host = savedViewHost.value;
  const storageError = store.storageError.value;
  const views = store.views.value.filter((v) => !filter || v.status === filter);

  const capture = () =>
    run(async () => {
      const shot = await host!.capture();
      store.add(undefined, shot.viewpoint, sanitizeAppState(shot.appState));
    });
  const exportViews = () =>
    run(async () => {
      const bytes = store.exportArchive();
      await props.save?.(bytes, `${props.exportName ?? 'views'}.bcfzip`);
    });
  const importFile = (file: File) =>
    run(async () => {
      let count: number | null;
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        count = await store.importArchive(bytes, (n) =>
          props.confirm ? props.confirm(tf('bcf.replaceConfirm', { n })) : true,
        );
      } catch {
        show(t('bcf.importFailed'));
        return;
      }
      if (count === null) return;
      show(count === 0 ? t('bcf.importNone') : `${t('bcf.imported')} ${count}`);
    });

  return (
    <div class="bcf-panel">
      <h2>{t('bcf.title')}</h2>
      {storageError ? (
        <p class="bcf-storage-error">{`BCF storage unavailable: ${storageError}`}</p>
      ) : null}
      {store.storageFull.value ? <p class="bcf-storage-full">{t('bcf.storageFull')}</p> : null}
      <div class="bcf-toolbar">
        <button
          type="button"
          class="bcf-capture"
          disabled={!host || !!storageError || store.busy.value}
          onClick={capture}
        >
          {t('bcf.capture')}
        </button>
        <button type="button" class="bcf-export" disabled={store.busy.value} onClick={exportViews}>
          {t('bcf.export')}
        </button>
        <button
          type="button"
          class="bcf-import"
          disabled={!!storageError || store.busy.value}
          onClick={() => fileInput.current?.click()}
        >
          {t('bcf.import')}
        </button>
        <input
          ref={fileInput}
          type="file"
          accept=".bcf,.bcfzip"
          hidden
          onChange={(e) => {
            const input = e.currentTarget;
            const file = input.files?.[0];
            input.value = '';
            if (file) importFile(file);
          }}
        />
        <button
          type="button"
          class="bcf-clear"
          disabled={store.busy.value}
          onClick={() => store.clear()}
        >
          {t('bcf.clear')}
        </button>
      </div>
      <select
        class="bcf-status-filter"
        value={filter}
        onChange={(e) => setFilter(e.currentTarget.value)}
        aria-label={t('bcf.allStatuses')}
      >
        <option value="">{t('bcf.allStatuses')}</option>
        {STATUSES.map((s) => (
          <option key={s} value={s}>
            {s}
          </option>
        ))}
      </select>
      {message ? <p class="bcf-message">{message}</p> : null}
      {filter && views.length === 0 ? <p class="bcf-no-match">{t('bcf.noMatch')}</p> : null}
      <ul class="bcf-views">
        {views.map((v) => (
          <ViewRow key={v.id} view={v} store={store} run={run} />
        ))}
      </ul>
    </div>
  );
}
