// The "Sun & Sky" panel: the sun switch, time and date, the solar study and the line that says
// whether the sun is the real one for the model's place or the plain day arc.

import { t, tf } from '../../translations';
import { formatTimeOfDay, sunPanelTexts, sunPosition, type SunSite } from './position';
import type { SunStore } from './store';

export function SunSkyPanel(props: {
  store: SunStore;
  site: SunSite | null;
  /** Opens the Location tab of the model's properties. */
  onSetLocation?: (() => void) | undefined;
}) {
  const { store, site } = props;
  const s = store.settings.value;
  const playing = store.playing.value;
  const position = sunPosition(s, site);
  return (
    <section
      class="sun-sky-panel"
      data-sun-source={position.source}
      data-sun-direction={position.direction.map((v) => v.toFixed(6)).join(',')}
    >
      <h3>{t('canvas.sunSky.panelTitle')}</h3>
      <label class="settings-row">
        <input
          type="checkbox"
          name="sunEnabled"
          checked={s.enabled}
          onChange={(e) => store.update({ enabled: (e.target as HTMLInputElement).checked })}
        />
        <span>{t('canvas.tools.sun')}</span>
      </label>
      <label class="settings-row">
        <span>{t('canvas.sunSky.time')}</span>
        <input
          type="range"
          name="sunTime"
          min={0}
          max={24}
          step={1 / 60}
          value={s.timeOfDay}
          onInput={(e) => store.update({ timeOfDay: Number((e.target as HTMLInputElement).value) })}
        />
        <output data-sun-time>{formatTimeOfDay(s.timeOfDay)}</output>
      </label>
      <label class="settings-row">
        <span>{t('canvas.sunSky.date')}</span>
        <input
          type="date"
          name="sunDate"
          value={s.date}
          onChange={(e) => store.update({ date: (e.target as HTMLInputElement).value })}
        />
      </label>
      <div class="settings-row">
        <span>{t('canvas.sunSky.solarStudy')}</span>
        <button
          type="button"
          data-sun-play
          onClick={() => (playing ? store.pause() : store.play())}
        >
          {playing ? t('canvas.sunSky.pause') : t('canvas.sunSky.play')}
        </button>
      </div>
      {sunPanelTexts(position, site).map((line) => (
        <p class="settings-note" data-sun-note key={line.key}>
          {line.values ? tf(line.key, line.values) : t(line.key)}
          {line.link ? (
            <>
              {' '}
              <button
                type="button"
                class="link-button"
                data-sun-set-location
                disabled={!props.onSetLocation}
                onClick={() => props.onSetLocation?.()}
              >
                {t(line.link)}
              </button>
            </>
          ) : null}
        </p>
      ))}
      <div class="settings-row">
        <button type="button" data-sun-reset onClick={() => store.resetAll()}>
          {t('canvas.sunSky.resetAll')}
        </button>
        <button type="button" data-sun-reset-lighting onClick={() => store.resetLighting()}>
          {t('canvas.sunSky.resetLighting')}
        </button>
      </div>
    </section>
  );
}
