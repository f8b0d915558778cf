// The colour panel: what to colour by, the legend with its counts and colours, and the presets.

import { useEffect } from 'preact/hooks';
import { pageModels } from '../../data/sync/models';
import { InlinePicker } from '../../platform/ui/InlinePicker';
import { t, tf } from '../../translations';
import { PresetSection } from '../labels/preset_section';
import { hexToRgb, rgbToHex, SOURCE_KINDS, type SourceKind } from './colorize';
import {
  colorPresets,
  exportAllColorPresets,
  exportColorPreset,
  importColorPresets,
  loadColorPreset,
  loadColorPresets,
  removeColorPreset,
  saveColorPreset,
} from './presets';
import {
  applyBlocker,
  applyColorize,
  clearColorize,
  colorizeShown,
  colorize,
  patch,
  resetColorize,
  setLegendColor,
} from './state';

const SOURCE_KEY: Record<SourceKind, string> = {
  ifcType: 'color.sourceIfcType',
  name: 'color.sourceName',
  storey: 'color.sourceStorey',
  property: 'color.sourceProperty',
  material: 'color.sourceMaterial',
};

function Presets() {
  return (
    <PresetSection
      kind="colorize"
      title={t('color.presets')}
      logTag="saved-colors"
      saveAttr="data-color-save"
      itemAttr="data-color-preset"
      presets={colorPresets.value}
      showSave={colorize.value.legend.length > 0}
      nameClass="colorize-preset-name"
      save={(name) => (saveColorPreset(name) ? t('color.presetSaved') : null)}
      renderItem={(p) => (
        <>
          <span class="colorize-preset-label">{p.name}</span>
          <button type="button" onClick={() => loadColorPreset(p.id)}>
            {t('color.loadPreset')}
          </button>
        </>
      )}
      exportOne={exportColorPreset}
      exportAll={exportAllColorPresets}
      remove={removeColorPreset}
      importText={importColorPresets}
    />
  );
}

/** A drop-down of the saved presets: picking one loads it and closes the list. */
function PresetPicker() {
  const list = colorPresets.value;
  return (
    <InlinePicker attr="data-inline-presets" kind="select" label={t('color.pickPreset')}>
      {(close) =>
        list.length === 0 ? (
          <p class="inline-picker-empty">{t('color.noPresets')}</p>
        ) : (
          list.map((p) => (
            <button
              key={p.id}
              type="button"
              role="option"
              aria-selected="false"
              class="inline-picker-option"
              data-color-preset-choice={p.id}
              onClick={() => {
                loadColorPreset(p.id);
                close();
              }}
            >
              {p.name}
            </button>
          ))
        )
      }
    </InlinePicker>
  );
}

export function ColorizePanel() {
  const s = colorize.value;
  const models = pageModels.value;
  const blocker = applyBlocker(s, models);
  useEffect(() => {
    loadColorPresets();
  }, []);

  return (
    <div class="colorize-panel" data-panel="color">
      <h2 class="panel-title">{t('dock.color')}</h2>
      <label class="colorize-field">
        {t('color.source')}
        <select
          data-color-source
          value={s.sourceKind}
          onChange={(e) => patch({ sourceKind: e.currentTarget.value as SourceKind })}
        >
          {SOURCE_KINDS.map((k) => (
            <option key={k} value={k}>
              {t(SOURCE_KEY[k])}
            </option>
          ))}
        </select>
      </label>
      {s.sourceKind === 'property' && (
        <>
          <label class="colorize-field">
            {t('color.pset')}
            <input
              type="text"
              data-color-pset
              value={s.psetName}
              onInput={(e) => patch({ psetName: e.currentTarget.value })}
            />
          </label>
          <label class="colorize-field">
            {t('color.property')}
            <input
              type="text"
              data-color-property
              value={s.propertyName}
              onInput={(e) => patch({ propertyName: e.currentTarget.value })}
            />
          </label>
          <label class="colorize-check">
            <input
              type="checkbox"
              checked={s.valueIsColor}
              onChange={(e) => patch({ valueIsColor: e.currentTarget.checked })}
            />
            {t('color.valueIsColor')}
          </label>
        </>
      )}
      <label class="colorize-field">
        {t('color.mode')}
        <select
          data-color-mode
          data-inline-select
          value={s.mode}
          onChange={(e) => patch({ mode: e.currentTarget.value === 'exact' ? 'exact' : 'table' })}
        >
          <option value="table">{t('color.modeTable')}</option>
          <option value="exact">{t('color.modeExact')}</option>
        </select>
      </label>
      {s.mode === 'exact' && (
        <label class="colorize-field">
          {t('color.exactValue')}
          <input
            type="text"
            data-color-exact
            value={s.exactValue}
            onInput={(e) => patch({ exactValue: e.currentTarget.value })}
          />
        </label>
      )}
      <div class="colorize-actions">
        <button
          type="button"
          data-color-apply
          disabled={blocker !== null}
          title={blocker !== null ? t(blocker) : undefined}
          onClick={() => void applyColorize()}
        >
          {s.busy ? t('color.busy') : t('color.apply')}
        </button>
        {colorizeShown() ? (
          <button type="button" data-clear-colors onClick={clearColorize}>
            {t('color.clear')}
          </button>
        ) : null}
        <button type="button" onClick={resetColorize}>
          {t('color.reset')}
        </button>
      </div>
      <section class="colorize-legend" aria-label={t('color.legend')}>
        <h3 class="filter-heading">{t('color.legend')}</h3>
        {s.legend.length === 0 ? (
          <p class="colorize-empty">{t('color.noLegend')}</p>
        ) : (
          <ul>
            {s.legend.map((row) => (
              <li key={row.value} class="colorize-row" data-legend-value={row.label}>
                <input
                  type="color"
                  aria-label={tf('color.colorOf', { value: row.label })}
                  value={rgbToHex(row.color)}
                  onInput={(e) => {
                    const rgb = hexToRgb(e.currentTarget.value);
                    if (rgb) setLegendColor(row.value, rgb);
                  }}
                />
                <span class="colorize-row-label">{row.label}</span>
                <span class="colorize-row-count" data-legend-count>
                  {row.count}
                </span>
              </li>
            ))}
          </ul>
        )}
      </section>
      <div class="colorize-field">
        <PresetPicker />
      </div>
      <Presets />
    </div>
  );
}
