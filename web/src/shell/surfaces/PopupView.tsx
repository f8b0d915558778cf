// The popup page: it renders the document another page wrote for this popup id and answers
// through the popup's action key. The document is untrusted, so every text from it is a text node.

import { useEffect, useRef, useState } from 'preact/hooks';
import { t, tf } from '../../translations';
import { hubValue } from '../../platform/hub_keys';
import { CloseIcon } from '../icons';
import { errorText, hasBridge, invoke, ownWindow } from '../../platform/ipc';
import { logWriteFailure } from '../../platform/shared_state';
import { popupActionKey, popupDocKey } from './popup_opener';
import {
  isSelected,
  popupHeight,
  readPopupDoc,
  type PopupDoc,
  type PresetEntry,
} from './popup_doc';

const SEARCH_ABOVE = 8;

interface Answer {
  send(action: string, value?: unknown): Promise<void>;
  close(): Promise<void>;
}

function answerFor(id: string): Answer {
  return {
    send(action, value) {
      const record: Record<string, unknown> = { seq: crypto.randomUUID(), action };
      if (value !== undefined) record.value = value;
      return invoke('shared_state_set', { key: popupActionKey(id), value: record }).then(
        () => undefined,
        (err: unknown) => logWriteFailure('shared_state_set', err),
      );
    },
    close() {
      return invoke('native_popup_close', { id }).then(
        () => undefined,
        (err: unknown) => console.warn('[native-popup] close failed', err),
      );
    },
  };
}

function SearchField(props: { value: string; onInput: (v: string) => void }) {
  return (
    <input
      type="search"
      class="popup-search"
      placeholder={t('menu.search')}
      value={props.value}
      onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
    />
  );
}

function matches(label: string, query: string): boolean {
  return query.trim() === '' || label.toLowerCase().includes(query.trim().toLowerCase());
}

function OptionList(props: { doc: PopupDoc; answer: Answer; embedded: boolean }) {
  const { doc, answer } = props;
  const [query, setQuery] = useState('');
  const shown = doc.options.filter((o) => matches(o.label, query));
  const choose = async (value: unknown): Promise<void> => {
    if (doc.kind === 'sort') return answer.send('key', value);
    if (doc.kind !== 'select') return answer.send('select', value);
    // A pick list closes on the choice; a window of its own goes out of sight at once.
    if (!props.embedded) await ownWindow('hide').catch(() => undefined);
    await answer.send('select', value);
    await answer.close();
  };
  return (
    <div class="popup-options">
      {doc.options.length > SEARCH_ABOVE ? <SearchField value={query} onInput={setQuery} /> : null}
      {doc.kind === 'sort' ? (
        <div class="popup-sort-dir">
          <button type="button" data-sort-dir="asc" onClick={() => void answer.send('dir', 'asc')}>
            {t('menu.ascending')}
          </button>
          <button
            type="button"
            data-sort-dir="desc"
            onClick={() => void answer.send('dir', 'desc')}
          >
            {t('menu.descending')}
          </button>
        </div>
      ) : null}
      {shown.length === 0 ? (
        <p class="popup-empty">{doc.strings.empty ?? t('menu.nothing')}</p>
      ) : (
        <ul class="popup-list" role="listbox">
          {shown.map((o, i) => {
            const selected = isSelected(doc, o.value);
            return (
              <li key={i}>
                <button
                  type="button"
                  class="popup-option"
                  role="option"
                  aria-selected={selected}
                  onClick={() => void choose(o.value)}
                >
                  <span class="popup-mark">{selected ? '✓' : ''}</span>
                  <span class="popup-label">{o.label}</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function Inspection(props: { doc: PopupDoc }) {
  const rows = props.doc.inspection;
  if (rows === null) return <p class="popup-empty">{t('presets.inspectionLoading')}</p>;
  return (
    <ul class="popup-inspection">
      {rows.map((r, i) => (
        <li key={i} data-passed={r.passed ? 'true' : 'false'}>
          <span
            class="popup-mark"
            aria-label={t(r.passed ? 'presets.rulePassed' : 'presets.ruleFailed')}
          >
            {r.passed ? '✓' : '✗'}
          </span>
          <span class="popup-id">{' #' + r.id}</span>
          <span class="popup-rule">{r.rule}</span>
          <span class="popup-actual">{t('presets.actual') + ': ' + r.actual}</span>
        </li>
      ))}
    </ul>
  );
}

function PresetRow(props: {
  preset: PresetEntry;
  doc: PopupDoc;
  answer: Answer;
  onRename: (p: PresetEntry) => void;
}) {
  const { preset, doc, answer } = props;
  const [confirming, setConfirming] = useState(false);
  const s = doc.strings;
  return (
    <li class="popup-preset" data-preset-id={preset.id}>
      <button
        type="button"
        class="popup-preset-apply"
        onClick={() => void answer.send('apply', preset.id)}
      >
        {preset.name}
      </button>
      {confirming ? (
        <>
          <button
            type="button"
            data-preset-remove-confirm
            onClick={() => {
              setConfirming(false);
              void answer.send('remove', preset.id);
            }}
          >
            {s.confirm ?? t('presets.confirm')}
          </button>
          <button type="button" onClick={() => setConfirming(false)}>
            {s.cancel ?? t('presets.cancel')}
          </button>
        </>
      ) : (
        <>
          <button type="button" data-preset-rename onClick={() => props.onRename(preset)}>
            {t('presets.rename')}
          </button>
          <button
            type="button"
            data-preset-export
            onClick={() => void answer.send('export', preset.id)}
          >
            {s.exportOne ?? t('presets.exportOne')}
          </button>
          <button type="button" data-preset-remove onClick={() => setConfirming(true)}>
            {s.remove ?? t('presets.remove')}
          </button>
        </>
      )}
    </li>
  );
}

function Presets(props: { doc: PopupDoc; answer: Answer }) {
  const { doc, answer } = props;
  const [query, setQuery] = useState('');
  const [renaming, setRenaming] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [readError, setReadError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const shown = doc.presets.filter((p) => matches(p.name, query));
  const trimmed = name.trim();
  const canSubmit = trimmed !== '' && (renaming !== null || doc.canSave);

  const submit = (e: Event): void => {
    e.preventDefault();
    if (!canSubmit) return;
    const id = renaming ?? crypto.randomUUID();
    void answer.send(renaming !== null ? 'rename' : 'save', JSON.stringify({ id, name: trimmed }));
    setRenaming(null);
    setName('');
  };

  const importFile = async (input: HTMLInputElement): Promise<void> => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    setReadError(null);
    try {
      await answer.send('import', await file.text());
    } catch (err) {
      setReadError(tf('presets.importFailed', { error: errorText(err) }));
    }
  };

  return (
    <div class="popup-presets">
      <SearchField value={query} onInput={setQuery} />
      {shown.length === 0 ? (
        <p class="popup-empty">{doc.strings.empty ?? t('menu.nothing')}</p>
      ) : (
        <ul class="popup-list">
          {shown.map((p) => (
            <PresetRow
              key={p.id}
              preset={p}
              doc={doc}
              answer={answer}
              onRename={(entry) => {
                setRenaming(entry.id);
                setName(entry.name);
              }}
            />
          ))}
        </ul>
      )}
      <form class="popup-preset-form" onSubmit={submit}>
        <input
          type="text"
          class="popup-preset-name"
          placeholder={doc.strings.namePlaceholder ?? t('presets.namePlaceholder')}
          value={name}
          onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
        />
        <button type="submit" data-preset-submit disabled={!canSubmit}>
          {doc.strings.confirm ?? t('presets.confirm')}
        </button>
      </form>
      <div class="popup-preset-files">
        <button type="button" data-preset-export-all onClick={() => void answer.send('export')}>
          {t('presets.exportAll')}
        </button>
        <button type="button" data-preset-import onClick={() => fileInput.current?.click()}>
          {t('presets.import')}
        </button>
        <input
          ref={fileInput}
          type="file"
          accept=".json,application/json"
          hidden
          data-preset-file
          onChange={(e) => void importFile(e.currentTarget as HTMLInputElement)}
        />
      </div>
      {readError !== null ? <p class="popup-error">{readError}</p> : null}
    </div>
  );
}

function Body(props: { doc: PopupDoc; answer: Answer; embedded: boolean }) {
  switch (props.doc.kind) {
    case 'inspection':
      return <Inspection doc={props.doc} />;
    case 'presets':
      return <Presets doc={props.doc} answer={props.answer} />;
    default:
      return <OptionList {...props} />;
  }
}

/** Sizes the popup from its document: the surface's height, or the own window's title. */
function usePopupWindow(doc: PopupDoc | null, embedded: boolean): void {
  const lastHeight = useRef<number | null>(null);
  const shown = useRef(false);
  const lastTitle = useRef<string | null>(null);
  const height = doc ? popupHeight(doc) : null;
  const title = doc ? (doc.title !== null ? 'Quovix — ' + doc.title : 'Quovix') : null;

  useEffect(() => {
    if (!hasBridge() || !embedded || height === null || height === lastHeight.current) return;
    lastHeight.current = height;
    invoke('native_surface_fit', { height }).catch((err: unknown) =>
      console.warn('[native-popup] resize failed:', err),
    );
  }, [embedded, height]);

  useEffect(() => {
    if (!hasBridge() || embedded || title === null) return;
    if (title !== lastTitle.current) {
      lastTitle.current = title;
      ownWindow('set_title', title).catch((err: unknown) =>
        console.warn('[native-popup] title not set:', err),
      );
    }
    if (shown.current) return;
    shown.current = true;
    void ownWindow('show')
      .then(() => ownWindow('focus'))
      .catch((err: unknown) => console.warn('[native-popup] window not shown:', err));
  }, [embedded, title]);
}

function PopupPage(props: { id: string; embedded: boolean }) {
  const { id, embedded } = props;
  const doc = readPopupDoc(hubValue<unknown>(popupDocKey(id), null).value);
  const answer = answerFor(id);
  usePopupWindow(doc, embedded);

  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      void answer.close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [id]);

  const close = t('about.close');
  return (
    <div
      class="popup"
      data-popup-id={id}
      data-popup-kind={doc?.kind ?? ''}
      data-native-popup={doc?.kind ?? ''}
    >
      <header class="popup-header">
        <h1 class="popup-title">{doc?.title ?? ''}</h1>
        <button
          type="button"
          class="icon-button"
          data-popup-close
          data-surface-close
          aria-label={close}
          title={close}
          onClick={() => void answer.close()}
        >
          <CloseIcon />
        </button>
      </header>
      {doc?.note ? <p class="popup-note">{doc.note}</p> : null}
      {doc ? <Body doc={doc} answer={answer} embedded={embedded} /> : null}
    </div>
  );
}

/** The popup role's view; without an id there is nothing to show. */
export function Popup(props: { id: string | null; embedded?: boolean }) {
  if (props.id === null || props.id === '') return <div class="popup" data-popup-id="" />;
  return <PopupPage id={props.id} embedded={props.embedded ?? false} />;
}
