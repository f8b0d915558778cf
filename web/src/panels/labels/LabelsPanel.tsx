// The labels panel: which elements get labels, which values they show, their colours, and the
// presets. The labels themselves are drawn by the views from `labelSettings`.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { savedFilters } from '../../data/filter/saved_filters';
import { DEFAULT_LABEL_SETTINGS, labelSettings, type LabelSettings } from '../../data/sync/labels';
import { pageModels, type PageModel } from '../../data/sync/models';
import { t, tf } from '../../translations';
import { combinator, rules, runFilter } from '../filter/filter_state';
import { presetImportMessage } from './import_message';
import {
  applyLabelPreset,
  checkedRules,
  clearLabels,
  currentLabelPreset,
  exportAllLabelPresets,
  exportLabelPreset,
  importLabelPresets,
  labelPresets,
  loadLabelPresets,
  removeLabelPreset,
  saveLabelPreset,
  type FilterSink,
} from './presets';

/** Classes that never take a label: spatial structure, openings, grids and annotations. */
export const UNLABELLED_TYPES: ReadonlySet<string> = new Set([
  'IFCPROJECT',
  'IFCSITE',
  'IFCBUILDING',
  'IFCBUILDINGSTOREY',
  'IFCSPATIALZONE',
  'IFCOPENINGELEMENT',
  'IFCGRID',
  'IFCGRIDAXIS',
  'IFCANNOTATION',
]);

/**
 * The classes the type picker offers: those of elements with geometry (a label needs a place),
 * sorted, spelled as the models spell them.
 */
export function labelTypeChoices(models: readonly PageModel[]): string[] {
  const seen = new Map<string, string>();
  for (const m of models)
    for (const gid of m.meshIds) {
      const type = m.store.entity(gid - m.offset)?.type;
      if (!type || UNLABELLED_TYPES.has(type.toUpperCase())) continue;
      if (!seen.has(type.toUpperCase())) seen.set(type.toUpperCase(), type);
    }
  return [...seen.values()].sort((a, b) => a.localeCompare(b));
}

const FILTER_SINK: FilterSink = {
  setRules(next, comb) {
    rules.value = next;
    combinator.value = comb;
  },
  run: () => runFilter(),
};

const set = (next: Partial<LabelSettings>) => {
  labelSettings.value = { ...labelSettings.peek(), ...next };
};

function Presets() {
  const [name, setName] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const report = (p: Promise<unknown>) =>
    p.catch((err: unknown) => console.warn('[label-presets] export failed:', err));

  const onFile = async (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const chosen = input.files?.[0];
    input.value = '';
    if (!chosen) return;
    try {
      setMessage(presetImportMessage(importLabelPresets(await chosen.text())));
    } catch {
      setMessage(t('presets.readFailed'));
    }
  };

  return (
    <section class="labels-presets" aria-label={t('labels.presets')}>
      <h3 class="filter-heading">{t('labels.presets')}</h3>
      <div class="filter-save-row">
        <input
          type="text"
          aria-label={t('presets.namePlaceholder')}
          placeholder={t('presets.namePlaceholder')}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <button
          type="button"
          data-label-save
          disabled={name.trim() === ''}
          onClick={() => {
            if (saveLabelPreset(name, rules.peek(), combinator.peek()))
              setMessage(t('labels.presetSaved'));
          }}
        >
          {t('presets.confirm')}
        </button>
      </div>
      <ul class="filter-saved-list">
        {labelPresets.value.map((p) => {
          const valid = checkedRules(p) !== null;
          return (
            <li
              key={p.id}
              data-label-preset={p.name}
              class={p.id === currentLabelPreset.value ? 'current' : undefined}
            >
              <span>{p.name}</span>
              {!valid && <span class="labels-invalid">{t('filter.invalidRule')}</span>}
              <button
                type="button"
                disabled={!valid}
                onClick={async () => {
                  const error = await applyLabelPreset(p.id, FILTER_SINK);
                  setMessage(error);
                }}
              >
                {t('labels.apply')}
              </button>
              <button type="button" onClick={() => report(exportLabelPreset(p))}>
                {t('presets.exportOne')}
              </button>
              <button type="button" onClick={() => removeLabelPreset(p.id)}>
                {t('presets.remove')}
              </button>
            </li>
          );
        })}
      </ul>
      <div class="filter-saved-actions">
        <button
          type="button"
          disabled={labelPresets.value.length === 0}
          onClick={() => report(exportAllLabelPresets())}
        >
          {t('presets.exportAll')}
        </button>
        <button type="button" onClick={() => file.current?.click()}>
          {t('presets.import')}
        </button>
        <input ref={file} type="file" accept=".json" hidden onChange={onFile} />
      </div>
      {message !== null && <p class="labels-message">{message}</p>}
    </section>
  );
}

export function LabelsPanel() {
  const s = labelSettings.value;
  const models = pageModels.value;
  const choices = useMemo(() => labelTypeChoices(models), [models]);
  const [picking, setPicking] = useState(false);
  useEffect(() => {
    loadLabelPresets();
  }, []);
  const chosen = new Set(s.types);

  return (
    <div class="labels-panel" data-panel="labels">
      <h2 class="panel-title">{t('labels.title')}</h2>
      <label class="colorize-check">
        <input
          type="checkbox"
          data-labels-enabled
          checked={s.enabled}
          onChange={(e) => set({ enabled: e.currentTarget.checked })}
        />
        {t('labels.show')}
      </label>
      <label class="colorize-field">
        {t('labels.source')}
        <select
          data-labels-source
          value={s.source}
          onChange={(e) => set({ source: e.currentTarget.value as LabelSettings['source'] })}
        >
          <option value="type">{t('labels.byType')}</option>
          <option value="filter">{t('labels.byFilter')}</option>
          <option value="selected">{t('labels.bySelection')}</option>
        </select>
      </label>
      {s.source === 'type' && (
        <div class="labels-types">
          <button type="button" data-labels-types onClick={() => setPicking(!picking)}>
            {s.types.length === 0
              ? t('labels.pickTypes')
              : tf('labels.typeCount', { n: s.types.length })}
          </button>
          {picking && (
            <ul class="labels-type-list">
              {choices.map((type) => (
                <li key={type}>
                  <label>
                    <input
                      type="checkbox"
                      checked={chosen.has(type)}
                      onChange={(e) =>
                        set({
                          types: e.currentTarget.checked
                            ? [...s.types, type]
                            : s.types.filter((x) => x !== type),
                        })
                      }
                    />
                    {type}
                  </label>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {s.source === 'filter' && (
        <label class="colorize-field">
          {t('labels.savedFilter')}
          <select
            value={s.savedFilterId ?? ''}
            onChange={(e) => set({ savedFilterId: e.currentTarget.value || null })}
          >
            <option value="">{t('labels.currentResult')}</option>
            {savedFilters.value.map((f) => (
              <option key={f.id} value={f.id}>
                {f.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <label class="colorize-field">
        {t('labels.values')}
        <input
          type="text"
          data-labels-values
          value={s.properties}
          placeholder={DEFAULT_LABEL_SETTINGS.properties}
          onInput={(e) => set({ properties: e.currentTarget.value })}
        />
      </label>
      <label class="colorize-field">
        {t('labels.textColor')}
        <input
          type="color"
          value={s.textColor}
          onInput={(e) => set({ textColor: e.currentTarget.value })}
        />
      </label>
      <label class="colorize-check">
        <input
          type="checkbox"
          checked={s.backgroundEnabled}
          onChange={(e) => set({ backgroundEnabled: e.currentTarget.checked })}
        />
        {t('labels.background')}
      </label>
      {s.backgroundEnabled && (
        <label class="colorize-field">
          {t('labels.backgroundColor')}
          <input
            type="color"
            value={s.backgroundColor}
            onInput={(e) => set({ backgroundColor: e.currentTarget.value })}
          />
        </label>
      )}
      <button type="button" onClick={clearLabels}>
        {t('labels.reset')}
      </button>
      <Presets />
    </div>
  );
}
