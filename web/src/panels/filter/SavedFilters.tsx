// The saved-filter list of the filter panel: save the rules being edited under a name, load,
// export or delete one, export all, import a file.

import { useRef, useState } from 'preact/hooks';
import {
  currentFilterId,
  deleteFilter,
  exportAllFilters,
  exportFilter,
  importFilters,
  rejectedFilters,
  saveFilter,
  savedFilters,
  type SavedFilter,
} from '../../data/filter/saved_filters';
import { errorText } from '../../platform/ipc';
import { t, tf } from '../../translations';
import { combinator, errorMessage, loadIntoEditor, respectHierarchy, rules } from './filter_state';

export function SavedFilters() {
  const current = savedFilters.value.find((f) => f.id === currentFilterId.value) ?? null;
  const [name, setName] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);

  const report = (promise: Promise<unknown>) => {
    promise.catch((err: unknown) => setMessage(errorText(err)));
  };

  const save = () => {
    try {
      const id = current && name.trim() === current.name ? current.id : undefined;
      saveFilter(name, combinator.value, rules.value, respectHierarchy.value, id);
      setMessage(null);
    } catch (err) {
      setMessage(errorMessage(errorText(err)));
    }
  };

  const load = (f: SavedFilter) => {
    loadIntoEditor(f);
    setName(f.name);
    setMessage(null);
  };

  const onFile = async (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const chosen = input.files?.[0];
    input.value = '';
    if (!chosen) return;
    let text: string;
    try {
      text = await chosen.text();
    } catch (err) {
      setMessage(tf('presets.importFailed', { error: errorText(err) }));
      return;
    }
    const result = importFilters(text);
    setMessage(
      result.ok
        ? tf('filter.imported', { added: result.added, rejected: result.rejected })
        : tf('presets.importFailed', { error: t(`filter.${result.error}`) }),
    );
  };

  return (
    <section class="filter-saved" aria-label={t('filter.saved')}>
      <h3 class="filter-heading">{t('filter.saved')}</h3>
      <div class="filter-save-row">
        <input
          type="text"
          class="filter-save-name"
          aria-label={t('presets.namePlaceholder')}
          placeholder={t('presets.namePlaceholder')}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <button type="button" class="filter-save" onClick={save}>
          {t('presets.confirm')}
        </button>
      </div>
      {rejectedFilters.value > 0 ? (
        <p class="filter-note">{tf('filter.rejectedStored', { count: rejectedFilters.value })}</p>
      ) : null}
      {savedFilters.value.length === 0 ? (
        <p class="filter-note">{t('filter.noSaved')}</p>
      ) : (
        <ul class="filter-saved-list">
          {savedFilters.value.map((f) => (
            <li
              key={f.id}
              class={
                f.id === currentFilterId.value ? 'filter-saved-item active' : 'filter-saved-item'
              }
              data-filter-id={f.id}
            >
              <button
                type="button"
                class="filter-saved-load"
                title={t('filter.load')}
                onClick={() => load(f)}
              >
                {f.name}
              </button>
              <button
                type="button"
                class="filter-saved-export"
                onClick={() => report(exportFilter(f))}
              >
                {t('presets.exportOne')}
              </button>
              <button type="button" class="filter-saved-delete" onClick={() => deleteFilter(f.id)}>
                {t('presets.remove')}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div class="filter-saved-actions">
        <button
          type="button"
          class="filter-export-all"
          disabled={savedFilters.value.length === 0}
          onClick={() => report(exportAllFilters())}
        >
          {t('presets.exportAll')}
        </button>
        <button type="button" class="filter-import" onClick={() => file.current?.click()}>
          {t('presets.import')}
        </button>
        <input
          ref={file}
          type="file"
          accept=".json,application/json"
          class="filter-import-file"
          hidden
          onChange={(e) => void onFile(e)}
        />
      </div>
      {message ? (
        <p class="filter-message" role="status">
          {message}
        </p>
      ) : null}
    </section>
  );
}
