// The "Saved views" side panel: capture, restore, the topic fields of each view and the BCF
// exchange. Every text from a view or an archive is shown as text, never as markup, and only
// PNG and JPEG snapshots are shown.

import { useEffect, useRef, useState } from 'preact/hooks';
import { isShowableImage } from '../../data/bcf';
import { errorText } from '../../platform/ipc';
import { t, tf } from '../../translations';
import { sanitizeAppState } from './app_state';
import { savedViewHost } from './host';
import { canDelete, PRIORITIES, STATUSES, type SavedView, type ViewsStore } from './views_store';

const MESSAGE_MS = 4000;

export interface BcfPanelProps {
  store: ViewsStore;
  modelCount: number;
  /** Saves the exported archive; the panel names it. */
  save?: (bytes: Uint8Array, name: string) => Promise<void>;
  confirm?: (question: string) => boolean | Promise<boolean>;
  exportName?: string;
}

// A text field that hands its value over when it is committed (Enter or leaving the field),
// so typing a note saves once rather than once per key.
function CommitField(props: {
  class: string;
  label: string;
  value: string;
  multiline?: boolean;
  date?: boolean;
  placeholder?: string;
  onCommit: (value: string) => void;
}) {
  const commit = (e: Event) => {
    const v = (e.currentTarget as HTMLInputElement | HTMLTextAreaElement).value;
    if (v !== props.value) props.onCommit(v);
  };
  return props.multiline ? (
    <textarea
      class={props.class}
      aria-label={props.label}
      placeholder={props.placeholder ?? props.label}
      value={props.value}
      onChange={commit}
    />
  ) : props.date ? (
    <input
      class={props.class}
      type="date"
      aria-label={props.label}
      value={props.value}
      onChange={commit}
    />
  ) : (
    <input
      class={props.class}
      type="text"
      aria-label={props.label}
      placeholder={props.placeholder ?? props.label}
      value={props.value}
      onChange={commit}
    />
  );
}

function Choice<T extends string>(props: {
  class: string;
  label: string;
  value: T | undefined;
  options: readonly T[];
  onPick: (value: T | undefined) => void;
}) {
  return (
    <select
      class={props.class}
      aria-label={props.label}
      value={props.value ?? ''}
      onChange={(e) => {
        const v = e.currentTarget.value;
        props.onPick(v === '' ? undefined : (props.options.find((o) => o === v) ?? undefined));
      }}
    >
      <option value="">{`${props.label}: ${t('bcf.noValue')}`}</option>
      {props.options.map((o) => (
        <option key={o} value={o}>
          {o}
        </option>
      ))}
    </select>
  );
}

function Comments(props: { view: SavedView; store: ViewsStore }) {
  const { view, store } = props;
  const [editing, setEditing] = useState<string | null>(null);
  const author = store.author.value;
  return (
    <div class="bcf-comments">
      <div class="bcf-comments-title">{t('bcf.comments')}</div>
      <ul>
        {view.comments.map((c) => (
          <li key={c.id} class="bcf-comment" data-comment-id={c.id}>
            <span class="bcf-comment-author">{c.author}</span>{' '}
            <span class="bcf-comment-date">{c.date.slice(0, 10)}</span>
            {editing === c.id ? (
              <CommitField
                class="bcf-comment-edit"
                label={t('bcf.editComment')}
                value={c.text}
                onCommit={(v) => {
                  store.editComment(view.id, c.id, v);
                  setEditing(null);
                }}
              />
            ) : (
              <div class="bcf-comment-text">{c.text}</div>
            )}
            {c.author === author && editing !== c.id ? (
              <button type="button" class="bcf-comment-edit-start" onClick={() => setEditing(c.id)}>
                {t('bcf.editComment')}
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      <input
        class="bcf-comment-add"
        type="text"
        aria-label={t('bcf.addComment')}
        placeholder={t('bcf.addComment')}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          const input = e.currentTarget;
          store.addComment(view.id, input.value);
          input.value = '';
        }}
      />
    </div>
  );
}

function ViewRow(props: {
  view: SavedView;
  store: ViewsStore;
  run: (f: () => Promise<void>) => void;
  captureOff: boolean;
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
          class="bcf-update"
          disabled={!host || props.captureOff || store.busy.value}
          onClick={() =>
            run(async () => {
              const shot = await host!.capture();
              store.recapture(view.id, shot.viewpoint, sanitizeAppState(shot.appState));
            })
          }
        >
          {t('bcf.updateView')}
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
      <div class="bcf-view-fields">
        <CommitField
          class="bcf-rename"
          label={t('bcf.rename')}
          value={view.title}
          onCommit={(v) => store.rename(view.id, v)}
        />
        <Choice
          class="bcf-status"
          label={t('bcf.status')}
          value={view.status}
          options={STATUSES}
          onPick={(v) => store.update(view.id, 'status', v)}
        />
        <Choice
          class="bcf-priority"
          label={t('bcf.priority')}
          value={view.priority}
          options={PRIORITIES}
          onPick={(v) => store.update(view.id, 'priority', v)}
        />
        <CommitField
          class="bcf-assigned"
          label={t('bcf.assignedTo')}
          value={view.assignedTo ?? ''}
          onCommit={(v) => store.update(view.id, 'assignedTo', v.trim() || undefined)}
        />
        <CommitField
          class="bcf-due"
          date
          label={t('bcf.dueDate')}
          value={view.dueDate ?? ''}
          onCommit={(v) => store.update(view.id, 'dueDate', v || undefined)}
        />
        <CommitField
          class="bcf-labels"
          label={t('bcf.labels')}
          value={view.labels ?? ''}
          onCommit={(v) => store.update(view.id, 'labels', v.trim() || undefined)}
        />
        <CommitField
          class="bcf-note"
          multiline
          label={t('bcf.note')}
          value={view.note ?? ''}
          onCommit={(v) => store.setNote(view.id, v)}
        />
      </div>
      <Comments view={view} store={store} />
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
      const bytes = await store.exportArchiveAsync();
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
      <label class="bcf-author-row">
        {t('bcf.author')}
        <CommitField
          class="bcf-author"
          label={t('bcf.author')}
          value={store.author.value}
          onCommit={(v) => store.setAuthor(v)}
        />
      </label>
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
          <ViewRow key={v.id} view={v} store={store} run={run} captureOff={!!storageError} />
        ))}
      </ul>
    </div>
  );
}
