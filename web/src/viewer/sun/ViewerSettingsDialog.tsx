// The web viewer's "Viewer settings" dialog: the renderer, colours, edges and shading, light and
// shadows, navigation and the geometry cache. The renderer choice and the cache are the desktop
// program's, so their sections show only there; a plain browser gets what the page keeps itself.
// Escape closes it.

import type { ReadonlySignal } from '@preact/signals';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  colorPresentation,
  openPanelsOnLoad,
  setColorPresentation,
  setOpenPanelsOnLoad,
  type ColorPresentation,
} from '../../platform/features/preferences/state';
import type { RendererSettings } from '../../data/settings_model';
import { errorText, hasBridge, invoke } from '../../platform/ipc';
import { locale, t, tf } from '../../translations';
import { CacheLimitField } from './CacheLimitField';
import { renderQuality, setRenderQuality, type QualityLevel } from './render_quality';
import { SHADOW_RESOLUTIONS, type ShadowResolution } from './settings';
import type { SunStore } from './store';
import {
  clearCache,
  formatCacheUsage,
  LIGHTING_SLIDERS,
  restartNeeded,
  setViewerEngine,
  SHADOW_QUALITY_CHOICES,
  shadowQualityTitle,
  type CacheScope,
  type ViewerEngine,
} from './viewer_settings';

/** The navigation switches the camera keeps. */
export interface NavigationSwitches {
  surfaceZoom: ReadonlySignal<boolean>;
  setSurfaceZoom(on: boolean): void;
  hoverOutline: ReadonlySignal<boolean>;
  setHoverOutline(on: boolean): void;
}

const LEVELS: readonly { value: QualityLevel; labelKey: string }[] = [
  { value: 'off', labelKey: 'settings.viewer.levelOff' },
  { value: 'low', labelKey: 'settings.viewer.levelLow' },
  { value: 'high', labelKey: 'settings.viewer.levelHigh' },
];

const CACHE_CLEARS: readonly { scope: CacheScope; labelKey: string }[] = [
  { scope: 'all', labelKey: 'settings.viewer.clearCache' },
  { scope: 'ifc', labelKey: 'settings.viewer.clearIfc' },
  { scope: 'scans', labelKey: 'settings.viewer.clearScans' },
];

const engineOf = (v: unknown): ViewerEngine => (v === 'native' ? 'native' : 'webview2');

function Choice<T extends string | number>(props: {
  name: string;
  label: string;
  value: T;
  options: readonly { value: T; label: string; title?: string }[];
  disabled?: boolean;
  onChange(value: T): void;
}) {
  return (
    <div class="settings-row" role="radiogroup" aria-label={props.label}>
      <span>{props.label}</span>
      {props.options.map((o) => (
        <label key={String(o.value)} title={o.title}>
          <input
            type="radio"
            name={props.name}
            value={String(o.value)}
            checked={o.value === props.value}
            disabled={props.disabled}
            onChange={() => props.onChange(o.value)}
          />
          {o.label}
        </label>
      ))}
    </div>
  );
}

function Slider(props: {
  name: keyof typeof LIGHTING_SLIDERS;
  label: string;
  value: number;
  onInput(value: number): void;
}) {
  const [min, max, step] = LIGHTING_SLIDERS[props.name];
  return (
    <label class="settings-row">
      <span>{props.label}</span>
      <input
        type="range"
        name={props.name}
        min={min}
        max={max}
        step={step}
        value={props.value}
        onInput={(e) => props.onInput(Number((e.target as HTMLInputElement).value))}
      />
      <output>{props.value.toFixed(2)}</output>
    </label>
  );
}

function Switch(props: {
  name: string;
  label: string;
  checked: boolean;
  onChange(on: boolean): void;
}) {
  return (
    <label class="settings-row">
      <input
        type="checkbox"
        name={props.name}
        checked={props.checked}
        onChange={(e) => props.onChange((e.target as HTMLInputElement).checked)}
      />
      <span>{props.label}</span>
    </label>
  );
}

export function ViewerSettingsDialog(props: {
  sun: SunStore;
  navigation: NavigationSwitches;
  onClose(): void;
}) {
  const desktop = hasBridge();
  const [settings, setSettings] = useState<RendererSettings | null>(null);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [chosen, setChosen] = useState<ViewerEngine | null>(null);
  const alive = useRef(true);

  const load = useCallback(async () => {
    if (!hasBridge()) return;
    try {
      const reply = (await invoke('renderer_settings_get')) as RendererSettings | null;
      if (alive.current) setSettings(reply ?? {});
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const { onClose } = props;
  const closeRef = useRef<HTMLButtonElement>(null);
  // Before paint, so the first key already reaches the dialog.
  useLayoutEffect(() => closeRef.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  /** Runs one desktop command; the settings are read again afterwards, whatever happened. */
  const run = async (action: () => Promise<string | null>) => {
    setBusy(true);
    setError('');
    setNote('');
    try {
      const done = await action();
      if (done) setNote(done);
    } catch (err) {
      setError(errorText(err));
    } finally {
      await load();
      if (alive.current) setBusy(false);
    }
  };

  const s = settings ?? {};
  const running = engineOf(s.runningMode);
  const engine = chosen ?? engineOf(s.mode);
  const sun = props.sun.settings.value;
  const quality = renderQuality.value;
  const nav = props.navigation;
  const lang = locale.value;

  const chooseEngine = (mode: ViewerEngine) => {
    setChosen(mode);
    void run(async () => {
      await setViewerEngine(mode);
      return null;
    });
  };

  return (
    <div
      class="confirm-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        class="viewer-settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="viewer-settings-title"
        data-viewer-settings
      >
        <header class="viewer-settings-head">
          <h2 id="viewer-settings-title">{t('settings.viewer.title')}</h2>
          <p class="settings-note">{t('settings.viewer.subtitle')}</p>
          <button type="button" ref={closeRef} data-viewer-settings-close onClick={onClose}>
            {t('settings.viewer.close')}
          </button>
        </header>
        {error ? (
          <p class="settings-error" role="alert" data-viewer-settings-error>
            {error}
          </p>
        ) : null}
        {note ? (
          <p class="settings-note" data-viewer-settings-note>
            {note}
          </p>
        ) : null}

        {desktop ? (
          <section class="settings-section" data-section="engine">
            <h3>{t('settings.viewer.engine')}</h3>
            <Choice<ViewerEngine>
              name="viewerEngine"
              label={t('settings.viewer.engine')}
              value={engine}
              disabled={busy || settings === null}
              options={[
                { value: 'webview2', label: t('settings.viewer.engineStandard') },
                { value: 'native', label: t('settings.viewer.engineNative') },
              ]}
              onChange={chooseEngine}
            />
            <p class="settings-note">{t('settings.viewer.engineHint')}</p>
            {settings !== null && restartNeeded(engine, running) ? (
              <div class="settings-row" data-restart-hint>
                <span>{t('settings.viewer.restartHint')}</span>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() =>
                    void run(async () => {
                      await invoke('app_restart');
                      return null;
                    })
                  }
                >
                  {t('settings.viewer.restartNow')}
                </button>
              </div>
            ) : null}
          </section>
        ) : null}

        <section class="settings-section" data-section="presentation">
          <Choice<ColorPresentation>
            name="colorPresentation"
            label={t('settings.viewer.colorPresentation')}
            value={colorPresentation.value}
            options={[
              { value: 'calm', label: t('settings.viewer.presentationCalm') },
              { value: 'original', label: t('settings.viewer.presentationOriginal') },
            ]}
            onChange={setColorPresentation}
          />
        </section>

        <section class="settings-section" data-section="shading">
          <h3>{t('settings.viewer.edgesShading')}</h3>
          <Choice<QualityLevel>
            name="edges"
            label={t('settings.viewer.edges')}
            value={quality.edges}
            options={LEVELS.map((l) => ({ value: l.value, label: t(l.labelKey) }))}
            onChange={(edges) => setRenderQuality({ edges })}
          />
          <Choice<QualityLevel>
            name="ambientOcclusion"
            label={t('settings.viewer.ambientOcclusion')}
            value={quality.ao}
            options={LEVELS.map((l) => ({ value: l.value, label: t(l.labelKey) }))}
            onChange={(ao) => setRenderQuality({ ao })}
          />
        </section>

        <section class="settings-section" data-section="lighting">
          <h3>{t('settings.viewer.lighting')}</h3>
          <Slider
            name="softness"
            label={t('settings.viewer.softness')}
            value={sun.softness}
            onInput={(softness) => props.sun.update({ softness })}
          />
          <Slider
            name="sunIntensity"
            label={t('settings.viewer.sunIntensity')}
            value={sun.sunIntensity}
            onInput={(sunIntensity) => props.sun.update({ sunIntensity })}
          />
          <Slider
            name="ambientIntensity"
            label={t('settings.viewer.ambient')}
            value={sun.ambientIntensity}
            onInput={(ambientIntensity) => props.sun.update({ ambientIntensity })}
          />
          <Slider
            name="exposure"
            label={t('settings.viewer.exposure')}
            value={sun.exposure}
            onInput={(exposure) => props.sun.update({ exposure })}
          />
          <Switch
            name="skyEnabled"
            label={t('settings.viewer.sky')}
            checked={sun.skyEnabled}
            onChange={(skyEnabled) => props.sun.update({ skyEnabled })}
          />
          <Slider
            name="shadowSunAngle"
            label={t('settings.viewer.shadowSoftness')}
            value={sun.shadowSunAngle}
            onInput={(shadowSunAngle) => props.sun.update({ shadowSunAngle })}
          />
          <Choice<ShadowResolution>
            name="shadowResolution"
            label={t('settings.viewer.shadowQuality')}
            value={sun.shadowResolution}
            options={SHADOW_QUALITY_CHOICES.filter((c) => SHADOW_RESOLUTIONS.includes(c.value)).map(
              (c) => ({
                value: c.value,
                label: t(c.labelKey),
                title: shadowQualityTitle(c.value, t('settings.viewer.shadowAutoTitle')),
              }),
            )}
            onChange={(shadowResolution) => props.sun.update({ shadowResolution })}
          />
        </section>

        <section class="settings-section" data-section="navigation">
          <h3>{t('settings.viewer.navigation')}</h3>
          <Switch
            name="surfaceZoom"
            label={t('settings.viewer.surfaceZoom')}
            checked={nav.surfaceZoom.value}
            onChange={nav.setSurfaceZoom}
          />
          <Switch
            name="hoverHighlight"
            label={t('settings.viewer.hoverHighlight')}
            checked={nav.hoverOutline.value}
            onChange={nav.setHoverOutline}
          />
          <Switch
            name="openPanels"
            label={t('settings.viewer.openPanels')}
            checked={openPanelsOnLoad.value}
            onChange={setOpenPanelsOnLoad}
          />
        </section>

        {desktop ? (
          <section class="settings-section" data-section="cache">
            <h3>{t('settings.viewer.geometryCache')}</h3>
            <CacheLimitField
              gib={typeof s.geometryCacheGib === 'number' ? s.geometryCacheGib : 0}
              disabled={busy || settings === null}
              onChanged={() => void load()}
            />
            <p class="settings-note" data-cache-usage>
              {tf('settings.viewer.cacheUsage', {
                size: formatCacheUsage(s.geometryCacheUsage?.usedBytes, lang),
              })}
            </p>
            <div class="settings-row">
              {CACHE_CLEARS.map((c) => (
                <button
                  key={c.scope}
                  type="button"
                  data-cache-clear={c.scope}
                  disabled={busy || settings === null}
                  onClick={() => void run(async () => t(await clearCache(c.scope)))}
                >
                  {t(c.labelKey)}
                </button>
              ))}
            </div>
          </section>
        ) : null}
      </div>
    </div>
  );
}
