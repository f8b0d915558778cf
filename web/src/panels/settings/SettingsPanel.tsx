// The viewer settings ("settings" role, also inside the settings surface). The renderer's record
// is read on start and whenever the page regains the focus; each change runs its command and
// reads the record again, so the panel always shows what the program stored. While a command
// runs the controls are disabled; a failure shows its text here.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { APPEARANCE_DEFAULT, hubValue } from '../../platform/hub_keys';
import { errorText, invoke } from '../../platform/ipc';
import type { SelectOption } from '../../platform/ui/SelectRow';
import { Segmented, SegmentedRow } from '../../platform/ui/Segmented';
import { locale, t, tf } from '../../translations';
import { AboutSection } from './AboutSection';
import { BindingsEditor } from './BindingsEditor';
import {
  BACKENDS,
  formatSize,
  LIGHTINGS,
  lightingOf,
  parseCacheLimit,
  PRESETS,
  presetOf,
  restartNeeded,
  type RendererSettings,
} from '../../data/settings_model';

type Call = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
const call = invoke as unknown as Call;

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && isFinite(v) ? v : fallback;
}

function Section(props: {
  id: string;
  title: string;
  /** The program's own information (version, updates, licences), not a setting of the viewer. */
  appInfo?: boolean;
  children: ComponentChildren;
}) {
  return (
    <section
      class="settings-section"
      data-settings-section={props.id}
      data-app-info={props.appInfo ? '' : undefined}
    >
      <h3 class="settings-heading">{props.title}</h3>
      {props.children}
    </section>
  );
}

/** A labelled choice among a few values, as a row of joined buttons. */
function Choice(props: {
  label: string;
  value: string;
  options: readonly SelectOption[];
  disabled: boolean;
  name: string;
  onChange: (v: string) => void;
}) {
  const { name, ...rest } = props;
  return <SegmentedRow rowClass="settings-row" setting={name} {...rest} />;
}

/** The number of decimals a slider's step has, so that its value is written on the step. */
function decimals(step: number): number {
  const text = String(step);
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

/**
 * A slider that shows its value while moving and sends it on release. The stored value is a
 * single-precision figure; it is shown and set rounded to the slider's step, so that 1.12 reads
 * back as 1.12 and not as the float's long decimal.
 */
function Slider(props: {
  label: string;
  name: string;
  value: number;
  min: number;
  max: number;
  step: number;
  disabled: boolean;
  /** The graphics detail it sets, written to data-setting-slider; absent for other sliders. */
  setting?: string;
  onCommit: (v: number) => void;
}) {
  const [moving, setMoving] = useState<number | null>(null);
  useEffect(() => setMoving(null), [props.value]);
  const places = decimals(props.step);
  const shown = Number((moving ?? props.value).toFixed(places));
  return (
    <label class="settings-row">
      <span>{props.label}</span>
      <input
        type="range"
        name={props.name}
        data-setting-slider={props.setting}
        min={props.min}
        max={props.max}
        step={props.step}
        value={String(shown)}
        disabled={props.disabled}
        onInput={(e) => setMoving(Number((e.target as HTMLInputElement).value))}
        onChange={(e) => {
          props.onCommit(Number((e.target as HTMLInputElement).value));
          setMoving(null);
        }}
      />
      <span class="settings-value">{shown.toFixed(Math.max(2, places))}</span>
    </label>
  );
}

/** The options of a choice between off and one way of doing it. */
function offOr(id: string, labelKey: string): SelectOption[] {
  return [
    { id: 'off', label: t('settings.off') },
    { id, label: t(labelKey) },
  ];
}

interface Appearance {
  material: string;
  environment: string;
  roughness: number;
  repeat: number;
  texture: { width: number; height: number; rgba: string } | null;
}

const MAX_TEXTURE_SIDE = 1024;

function toBase64(bytes: Uint8ClampedArray): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

/** Reads an image file into the texture record the renderer takes (RGBA, at most 1024 px a side). */
async function readTexture(file: File): Promise<Appearance['texture']> {
  const bitmap = await createImageBitmap(file);
  const scale = Math.min(1, MAX_TEXTURE_SIDE / Math.max(bitmap.width, bitmap.height));
  const width = Math.max(1, Math.round(bitmap.width * scale));
  const height = Math.max(1, Math.round(bitmap.height * scale));
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D canvas');
  ctx.drawImage(bitmap, 0, 0, width, height);
  const pixels = ctx.getImageData(0, 0, width, height).data;
  return { width, height, rgba: toBase64(pixels) };
}

function AppearanceSection() {
  const key = hubValue<Appearance | null>('native.appearance');
  const a: Appearance = { ...APPEARANCE_DEFAULT, ...(key.value ?? {}) };
  const [error, setError] = useState('');
  const set = (patch: Partial<Appearance>) => (key.value = { ...a, ...patch });
  return (
    <div class="settings-appearance">
      <Choice
        label={t('settings.material')}
        name="material"
        value={a.material}
        disabled={false}
        options={['original', 'metal', 'glass'].map((id) => ({
          id,
          label: t(`settings.materials.${id}`),
        }))}
        onChange={(material) => set({ material })}
      />
      <Choice
        label={t('settings.environment')}
        name="environment"
        value={a.environment}
        disabled={false}
        options={['none', 'sky', 'studio'].map((id) => ({
          id,
          label: t(`settings.environments.${id}`),
        }))}
        onChange={(environment) => set({ environment })}
      />
      <Slider
        label={t('settings.roughness')}
        name="roughness"
        value={num(a.roughness, 0.3)}
        min={0.04}
        max={1}
        step={0.01}
        disabled={false}
        onCommit={(roughness) => set({ roughness })}
      />
      <label class="settings-row">
        <span>{t('settings.textureRepeat')}</span>
        <input
          type="number"
          name="repeat"
          min={0.01}
          max={100}
          step={0.1}
          value={num(a.repeat, 1)}
          onChange={(e) => {
            const v = Number((e.target as HTMLInputElement).value);
            if (isFinite(v) && v > 0) set({ repeat: v });
          }}
        />
      </label>
      <label class="settings-row">
        <span>{t('settings.texture')}</span>
        <input
          type="file"
          accept="image/*"
          onChange={(e) => {
            const file = (e.target as HTMLInputElement).files?.[0];
            if (!file) return;
            setError('');
            readTexture(file).then(
              (texture) => set({ texture }),
              (err: unknown) => setError(errorText(err)),
            );
          }}
        />
        {a.texture ? (
          <button type="button" onClick={() => set({ texture: null })}>
            {t('settings.textureRemove')}
          </button>
        ) : null}
      </label>
      {error ? <p class="settings-error">{error}</p> : null}
    </div>
  );
}

/** The cache's clear buttons: everything, or one kind of entry. */
const CACHE_CLEARS: readonly {
  args: Record<string, unknown>;
  labelKey: string;
  doneKey: string;
}[] = [
  { args: {}, labelKey: 'settings.cacheClearAll', doneKey: 'settings.cacheCleared' },
  {
    args: { scope: 'ifc' },
    labelKey: 'settings.cacheClearIfc',
    doneKey: 'settings.cacheClearedIfc',
  },
  {
    args: { scope: 'scans' },
    labelKey: 'settings.cacheClearScans',
    doneKey: 'settings.cacheClearedScans',
  },
];

/** How long a requested section is held in view while the sections above it fill in. */
const KEEP_IN_VIEW_MS = 3000;

interface SectionRequest {
  request?: number;
  section?: string;
}

export function SettingsPanel() {
  const [settings, setSettings] = useState<RendererSettings | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const [cacheText, setCacheText] = useState<string | null>(null);
  const [cacheInvalid, setCacheInvalid] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const budget = useRef<HTMLElement>(null);

  // A reply that arrives after the panel went away changes nothing.
  const alive = useRef(true);
  const load = useCallback(async () => {
    try {
      const reply = (await invoke('renderer_settings_get')) as RendererSettings;
      if (alive.current) setSettings(reply);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    const onFocus = () => void load();
    window.addEventListener('focus', onFocus);
    return () => {
      alive.current = false;
      window.removeEventListener('focus', onFocus);
    };
  }, [load]);

  // Another view asks for a section ("geometry", "graphics", "budget"): each new request scrolls
  // to it. It scrolls again once the settings have arrived, since they grow the sections above
  // and would push the asked-for one back out of sight.
  const request = hubValue<SectionRequest | null>('settings.section').value;
  const loaded = settings !== null;
  useEffect(() => {
    const section = request?.section;
    if (typeof section !== 'string') return;
    const blocks = root.current?.querySelectorAll('[data-settings-section]') ?? [];
    const block = [...blocks].find((b) => b.getAttribute('data-settings-section') === section);
    // The budget's heading is what the user looks for; the other sections start at their top.
    const el = section === 'budget' ? (budget.current?.querySelector('h2') ?? block) : block;
    if (!el || typeof el.scrollIntoView !== 'function') return;
    const bring = () => el.scrollIntoView({ block: 'start' });
    bring();
    // Sections above fill in after their own reads and would push the block away again: keep it
    // in place while they settle, until the user scrolls or acts on the page.
    const panel = root.current;
    if (!panel || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(bring);
    for (const child of panel.children) observer.observe(child);
    const stop = () => observer.disconnect();
    const timer = window.setTimeout(stop, KEEP_IN_VIEW_MS);
    const events = ['wheel', 'pointerdown', 'keydown', 'touchstart'] as const;
    for (const name of events) panel.addEventListener(name, stop, { once: true, passive: true });
    return () => {
      stop();
      window.clearTimeout(timer);
      for (const name of events) panel.removeEventListener(name, stop);
    };
  }, [request?.request, request?.section, loaded]);

  /** Runs one change, then reads the settings again; its failure shows in the panel. */
  const run = async (cmd: string, args: Record<string, unknown>, done?: string) => {
    setBusy(true);
    setError('');
    setNote('');
    try {
      await call(cmd, args);
      if (done) setNote(done);
    } catch (err) {
      setError(errorText(err));
    } finally {
      await load();
      setBusy(false);
    }
  };

  const s = settings ?? {};
  const off = busy || settings === null;
  const lang = locale.value;
  const lighting = lightingOf(s);
  const litLighting = s.lighting === 'soft' || s.lighting === 'crisp' ? s.lighting : 'neutral';
  const shadows = s.shadows === 'off' ? 'off' : 'directional';
  const preset = presetOf(s);
  const usage = s.geometryCacheUsage ?? {};
  const limitGib = num(s.geometryCacheGib, 0);
  const used = num(usage.usedBytes, 0);
  const fraction = limitGib > 0 ? Math.min(1, used / (limitGib * 1024 ** 3)) : 0;
  const restart = restartNeeded(s);
  const active = s.active ?? null;
  const backend = s.backend === 'vulkan' ? 'vulkan' : 'auto';

  /** A control's change that sends its value as one field of one command. */
  const send = (cmd: string, field: string) => (v: unknown) => void run(cmd, { [field]: v });

  const commitCache = (text: string) => {
    const gib = parseCacheLimit(text);
    if (gib === null) {
      setCacheInvalid(true);
      return;
    }
    setCacheInvalid(false);
    setCacheText(null);
    void run('renderer_geometry_cache_set', { gib });
  };

  /** The lighting sliders follow a lighting mode; the unlit economy mode has none to adjust. */
  const lightOff = off || s.unlit === true;

  return (
    <div
      class="settings-panel"
      ref={root}
      data-native-settings
      data-settings-busy={busy ? 'true' : 'false'}
    >
      <h2 class="settings-title">{t('settings.title')}</h2>
      {error ? (
        <p class="settings-error" role="alert" data-settings-error>
          {error}
        </p>
      ) : null}
      {note ? <p class="settings-note">{note}</p> : null}

      <Section id="renderer" title={t('settings.rendererPath')}>
        <Choice
          label={t('settings.rendererPath')}
          name="mode"
          value={s.mode === 'native' ? 'native' : 'webview2'}
          disabled={off}
          options={[
            { id: 'webview2', label: t('settings.modeWeb') },
            { id: 'native', label: t('settings.modeNative') },
          ]}
          onChange={send('renderer_mode_set', 'mode')}
        />
        <div class="settings-row" data-color-presentation>
          <span>{t('settings.colorPresentation')}</span>
          <Segmented
            setting="colorPresentation"
            label={t('settings.colorPresentation')}
            value={s.colorPresentation === 'calm' ? 'calm' : 'original'}
            disabled={off}
            options={[
              { id: 'original', label: t('settings.presentationOriginal') },
              { id: 'calm', label: t('settings.presentationCalm') },
            ]}
            onChange={send('renderer_color_presentation_set', 'presentation')}
          />
        </div>
      </Section>

      <Section id="graphics" title={t('settings.graphics')}>
        <div class="settings-row">
          <div
            class="segmented settings-presets"
            role="group"
            aria-label={t('settings.graphicsPreset')}
            data-graphics-presets
          >
            {PRESETS.map((p) => (
              <button
                key={p.id}
                type="button"
                data-graphics-preset={p.id}
                class={'settings-preset' + (preset === p.id ? ' active' : '')}
                aria-pressed={preset === p.id ? 'true' : 'false'}
                disabled={off}
                onClick={() => void run('renderer_graphics_preset_set', { preset: p.id })}
              >
                {t(p.labelKey)}
              </button>
            ))}
          </div>
          {settings !== null && preset === null ? (
            <span class="settings-note" data-graphics-custom>
              {t('settings.graphicsCustom')}
            </span>
          ) : null}
        </div>
        <div class="settings-details" data-graphics-details>
          <Choice
            label={t('settings.lighting')}
            name="lighting"
            value={lighting}
            disabled={off}
            options={LIGHTINGS.map((id) => ({ id, label: t(`settings.lightings.${id}`) }))}
            onChange={(v) =>
              void run(
                'renderer_visual_settings_set',
                v === 'off'
                  ? { lighting: litLighting, exposure: num(s.exposure, 1), unlit: true }
                  : { lighting: v, exposure: num(s.exposure, 1), unlit: false },
              )
            }
          />
          <Slider
            label={t('settings.exposure')}
            name="exposure"
            setting="exposure"
            value={num(s.exposure, 1)}
            min={0.5}
            max={1.5}
            step={0.01}
            disabled={lightOff}
            onCommit={(exposure) =>
              void run('renderer_visual_settings_set', {
                lighting: litLighting,
                exposure,
                unlit: s.unlit === true,
              })
            }
          />
          {(['intensity', 'ambient', 'softness'] as const).map((field) => (
            <Slider
              key={field}
              label={t(`settings.sun.${field}`)}
              name={`sun-${field}`}
              setting={field}
              value={num(s.sun?.[field], 0)}
              min={0}
              max={field === 'intensity' ? 1.5 : 1}
              step={0.01}
              disabled={lightOff}
              onCommit={send('renderer_sun_controls_set', field)}
            />
          ))}
          <Choice
            label={t('settings.shadows')}
            name="shadows"
            value={shadows}
            disabled={off}
            options={offOr('directional', 'settings.shadowsDirectional')}
            onChange={send('renderer_shadow_settings_set', 'shadows')}
          />
          <Choice
            label={t('settings.shadowResolution')}
            name="shadowResolution"
            value={String(num(s.shadowResolution, 2048))}
            disabled={off || shadows === 'off'}
            options={[
              { id: '1024', label: '1K' },
              { id: '2048', label: '2K' },
              { id: '4096', label: '4K' },
            ]}
            onChange={(v) =>
              void run('renderer_shadow_settings_set', { shadows, resolution: Number(v) })
            }
          />
          <Slider
            label={t('settings.shadowSoftness')}
            name="shadowSoftness"
            setting="shadowSoftness"
            value={num(s.shadowSoftness, 0.53)}
            min={0.1}
            max={5}
            step={0.01}
            disabled={off || shadows === 'off'}
            onCommit={(softness) => void run('renderer_shadow_settings_set', { shadows, softness })}
          />
          <Choice
            label={t('settings.edges')}
            name="edgeEnhancement"
            value={s.edgeEnhancement === 'off' ? 'off' : 'crease'}
            disabled={off}
            options={offOr('crease', 'settings.edgesCrease')}
            onChange={send('renderer_edge_settings_set', 'edgeEnhancement')}
          />
          <Choice
            label={t('settings.ambientOcclusion')}
            name="ambientOcclusion"
            value={s.ambientOcclusion === 'ssao' ? 'ssao' : 'off'}
            disabled={off}
            options={offOr('ssao', 'settings.aoSsao')}
            onChange={send('renderer_ao_settings_set', 'ambientOcclusion')}
          />
          <Choice
            label={t('settings.frameLimit')}
            name="motionFps"
            value={String(num(s.motionFps, 60))}
            disabled={off}
            options={[
              { id: '30', label: '30' },
              { id: '60', label: '60' },
              { id: '0', label: t('settings.frameLimitDisplay') },
            ]}
            onChange={(v) => void run('renderer_frame_limit_set', { fps: Number(v) })}
          />
          <Choice
            label={t('settings.antialiasing')}
            name="antialiasing"
            value={
              s.antialiasing === 'off' || s.antialiasing === 'msaa8' ? s.antialiasing : 'msaa4'
            }
            disabled={off}
            options={[
              { id: 'off', label: t('settings.off') },
              { id: 'msaa4', label: '4×' },
              { id: 'msaa8', label: '8×' },
            ]}
            onChange={send('renderer_quality_settings_set', 'antialiasing')}
          />
          {active?.antialiasing && active.antialiasing !== s.antialiasing ? (
            <p class="settings-note">
              {tf('settings.antialiasingEffective', { value: active.antialiasing })}
            </p>
          ) : null}
        </div>
        <Choice
          label={t('settings.backend')}
          name="backend"
          value={backend}
          disabled={off}
          options={BACKENDS.map((b) => ({ id: b.id, label: t(b.labelKey) }))}
          onChange={send('renderer_settings_set', 'backend')}
        />
        {active ? (
          <p class="settings-note" data-active-backend>
            {tf('settings.backendActive', {
              backend: active.backend ?? '…',
              adapter: active.adapter ?? '…',
            })}
          </p>
        ) : null}
        {s.pinnedByEnvironment ? <p class="settings-note">{t('settings.backendPinned')}</p> : null}
        <label class="settings-row">
          <input
            type="checkbox"
            name="surfaceZoom"
            checked={s.surfaceZoom === true}
            disabled={off}
            onChange={(e) =>
              void run('renderer_navigation_settings_set', {
                surfaceZoom: (e.target as HTMLInputElement).checked,
              })
            }
          />
          <span>{t('settings.surfaceZoom')}</span>
        </label>
      </Section>

      <Section id="geometry" title={t('settings.geometryCache')}>
        <label class="settings-row">
          <span>{t('settings.cacheLimit')}</span>
          <input
            type="text"
            inputMode="numeric"
            name="cacheLimit"
            value={cacheText ?? String(limitGib || '')}
            disabled={off}
            onInput={(e) => setCacheText((e.target as HTMLInputElement).value)}
            onChange={(e) => commitCache((e.target as HTMLInputElement).value)}
          />
          <span>GiB</span>
        </label>
        {cacheInvalid ? (
          <p class="settings-error" data-cache-invalid>
            {t('settings.cacheInvalid')}
          </p>
        ) : null}
        <div class="settings-usage">
          <div class="settings-bar" role="progressbar" aria-valuenow={Math.round(fraction * 100)}>
            <div class="settings-bar-fill" style={{ width: `${fraction * 100}%` }} />
          </div>
          <p class="settings-note" data-cache-used>
            {tf('settings.cacheUsed', {
              used: formatSize(used, lang),
              limit: formatSize(limitGib * 1024 ** 3, lang),
            })}
          </p>
          <ul class="settings-parts">
            <li>
              {t('settings.cacheIfc')}: {formatSize(usage.ifcBytes, lang)}
            </li>
            <li>
              {t('settings.cacheScans')}: {formatSize(usage.scanBytes, lang)}
            </li>
            <li>
              {t('settings.cacheWebview')}: {formatSize(usage.webviewBytes, lang)}
            </li>
          </ul>
          {usage.workingSetExceedsBudget ? (
            <p class="settings-warning">{t('settings.cacheOverBudget')}</p>
          ) : null}
        </div>
        <div class="settings-row">
          {CACHE_CLEARS.map((c) => (
            <button
              key={c.labelKey}
              type="button"
              disabled={off}
              onClick={() => void run('renderer_geometry_cache_clear', c.args, t(c.doneKey))}
            >
              {t(c.labelKey)}
            </button>
          ))}
        </div>
      </Section>

      {restart.length > 0 ? (
        <Section id="restart" title={t('settings.restartTitle')}>
          <p class="settings-note" data-restart-needed data-restart-reasons>
            {tf('settings.restartNeededFor', { settings: restart.join(', ') })}
          </p>
          <button type="button" disabled={busy} onClick={() => void run('app_restart', {})}>
            {t('settings.restartNow')}
          </button>
        </Section>
      ) : null}

      <Section id="appearance" title={t('settings.appearance')}>
        <AppearanceSection />
      </Section>

      <Section id="bindings" title={t('settings.bindings')}>
        <BindingsEditor />
      </Section>

      <Section id="about" title={t('settings.about')} appInfo>
        <AboutSection />
      </Section>

      {/* Last, so that the memory advice can bring it up without the user scrolling for it. It
          only reads: the budget follows from the device, so there is nothing here to set. */}
      <section
        class="settings-section"
        data-settings-section="budget"
        data-geometry-budget
        ref={budget}
      >
        <h2 class="settings-heading">{t('settings.budgetTitle')}</h2>
        <p class="settings-note" data-budget-recommendation>
          {typeof s.geometryBudgetMib === 'number'
            ? tf('settings.budgetRecommended', { mb: s.geometryBudgetMib })
            : t('settings.budgetUnknown')}
          {typeof active?.memoryMib === 'number'
            ? ' · ' + tf('settings.videoMemory', { mb: Math.round(active.memoryMib) })
            : ''}
        </p>
      </section>
    </div>
  );
}
