// The run and focus settings of the clash panel: tolerance, focus mode, crop and region box.
// Every change is kept in local storage; a failed save shows its text.

import { t } from '../../translations';
import { normalizeSettings, saveSettings } from './settings';
import { DEFAULT_SETTINGS, type ClashStore } from './store';
import type { ClashSettings, FocusMode } from './types';

const MODES: readonly FocusMode[] = ['ghost', 'isolate', 'none'];

export function setSettings(store: ClashStore, patch: Partial<ClashSettings>): void {
  const next = normalizeSettings({ ...store.settings.peek(), ...patch });
  store.settings.value = next;
  const saved = saveSettings(next);
  store.notice.value = saved.ok ? null : saved.message;
}

export function resetSettings(store: ClashStore): void {
  setSettings(store, { ...DEFAULT_SETTINGS });
}

export function ClashSettingsView(props: { store: ClashStore }) {
  const { store } = props;
  const s = store.settings.value;
  return (
    <section class="clash-settings">
      <label class="clash-tolerance">
        {t('clash.ui.tolerance')}{' '}
        <input
          type="number"
          min="0"
          max="1"
          step="0.001"
          value={String(s.tolerance)}
          onChange={(e) => setSettings(store, { tolerance: Number(e.currentTarget.value) })}
        />
      </label>
      <label class="clash-focus-mode">
        {t('clash.ui.focusMode')}{' '}
        <select
          value={store.focusMode.value}
          onChange={(e) => (store.focusMode.value = e.currentTarget.value as FocusMode)}
        >
          {MODES.map((m) => (
            <option key={m} value={m}>
              {t(`clash.focus.${m}`)}
            </option>
          ))}
        </select>
      </label>
      <label class="clash-crop-on-focus">
        <input
          type="checkbox"
          checked={s.cropOnFocus}
          onChange={(e) => setSettings(store, { cropOnFocus: e.currentTarget.checked })}
        />
        {t('clash.ui.cropOnFocus')}
      </label>
      <label class="clash-region-box">
        <input
          type="checkbox"
          checked={s.showRegionBox}
          onChange={(e) => setSettings(store, { showRegionBox: e.currentTarget.checked })}
        />
        {t('clash.ui.regionBox')}
      </label>
      <button type="button" class="clash-settings-reset" onClick={() => resetSettings(store)}>
        {t('clash.ui.resetSettings')}
      </button>
    </section>
  );
}
