// The labels panel: which elements get labels, which values they show, their colours, and the
// presets. The labels themselves are drawn by the views from `labelSettings`.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { savedFilters } from '../../data/filter/saved_filters';
import { DEFAULT_LABEL_SETTINGS, labelSettings, type LabelSettings } from '../../data/sync/labels';
import { pageModels, type PageModel } from '../../data/sync/models';
import { t, tf } from '../../translations';
import { combinator, rules, runFilter } from '../filter/filter_state';
import { PresetSection } from './preset_section';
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
  return (
    <PresetSection
      kind="labels"
      title={t('labels.presets')}
      logTag="label-presets"
      saveAttr="data-label-save"
      itemAttr="data-label-preset"
      presets={labelPresets.value}
      save={(name) =>
        saveLabelPreset(name, rules.peek(), combinator.peek()) ? t('labels.presetSaved') : null
      }
      itemClass={(p) => (p.id === currentLabelPreset.value ? 'current' : undefined)}
      renderItem={(p, setMessage) => {
        const valid = checkedRules(p) !== null;
        return (
          <>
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
          </>
        );
      }}
      exportOne={exportLabelPreset}
      exportAll={exportAllLabelPresets}
      remove={removeLabelPreset}
      importText={importLabelPresets}
    />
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
