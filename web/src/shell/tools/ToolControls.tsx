// The controls of one canvas tool, shown in its tool window: a compact form over the shared tool
// state, so the strip, the window and the renderer follow the same values.

import { useEffect, useRef, useState } from 'preact/hooks';
import { t, tf } from '../../translations';
import { hubValue } from '../../platform/hub_keys';
import { SelectRow } from '../../platform/ui/SelectRow';
import { errorText, invoke, listen } from '../../platform/ipc';
import { MarkupWindowBody } from './MeasureControls';
import { latestSender, startStudy, SURFACE_CLOSED_EVENT, type SunPatch } from './sun_study';
import {
  nativeTools,
  toolAction,
  toolsOf,
  walkState,
  whenHubReady,
  type Axis,
  type NativeTools,
} from './tool_state';
import {
  readWalkSettings,
  updateWalkSettings,
  WALK_AVAILABLE_TYPES_KEY,
  WALK_LIMITS,
  WALK_PASS_THROUGH_DEFAULT,
  type WalkSettings,
} from '../../viewer/walk/settings';

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && isFinite(v) ? v : fallback;
}

function patchTools(patch: Partial<NativeTools>): void {
  whenHubReady(() => {
    const key = nativeTools();
    key.value = { ...toolsOf(key.value), ...patch };
  });
}

function Slider(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  disabled?: boolean;
  /** Every movement. */
  onInput?: (v: number) => void;
  /** On release. */
  onCommit?: (v: number) => void;
  attr?: string;
}) {
  return (
    <label class="tool-row">
      <span class="tool-label">{props.label}</span>
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        disabled={props.disabled}
        {...(props.attr ? { [props.attr]: '' } : {})}
        onInput={(e) => props.onInput?.(Number((e.target as HTMLInputElement).value))}
        onChange={(e) => props.onCommit?.(Number((e.target as HTMLInputElement).value))}
      />
      <span class="tool-value">{props.value}</span>
    </label>
  );
}

function Check(props: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label class="tool-row tool-check">
      <input
        type="checkbox"
        checked={props.checked}
        onChange={(e) => props.onChange((e.target as HTMLInputElement).checked)}
      />
      <span>{props.label}</span>
    </label>
  );
}

const AXES: readonly Axis[] = ['down', 'front', 'side'];

/**
 * Calls `fn` with the latest value at most once per animation frame: a dragged slider moves the
 * plane as fast as frames are drawn, not once per pointer event.
 */
function useFrameThrottle(fn: (v: number) => void): (v: number) => void {
  const latest = useRef<number | null>(null);
  const frame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  return (v: number) => {
    latest.current = v;
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (latest.current !== null) fn(latest.current);
    });
  };
}

// The two ways of placing the plane by picking in the viewport: on a face, or through two points.
const PLANE_PICKS = [
  { action: 'section_pick', mode: 'section_pick', labelKey: 'canvas.sectionPickFace' },
  {
    action: 'section_two_points',
    mode: 'section_two_points',
    labelKey: 'canvas.sectionPickTwoPoints',
  },
] as const;

/** The cut fields of the shared tool state that a saved cut keeps. */
type CutFields = Pick<
  NativeTools,
  'sectionEnabled' | 'axis' | 'position' | 'flipped' | 'arbitrary' | 'normal' | 'point' | 'caps'
> &
  Pick<NativeTools, 'clipEnabled' | 'margin'>;

export interface SavedCut {
  id: string;
  name: string;
  tools: CutFields;
}

export function readSavedCuts(raw: unknown): SavedCut[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(
    (c): c is SavedCut =>
      typeof c === 'object' &&
      c !== null &&
      typeof (c as SavedCut).id === 'string' &&
      typeof (c as SavedCut).name === 'string' &&
      typeof (c as SavedCut).tools === 'object' &&
      (c as SavedCut).tools !== null,
  );
}

function cutOf(tools: NativeTools): CutFields {
  const { sectionEnabled, axis, position, flipped, arbitrary, normal, point, caps } = tools;
  const { clipEnabled, margin } = tools;
  return {
    sectionEnabled,
    axis,
    position,
    flipped,
    arbitrary,
    normal,
    point,
    caps,
    clipEnabled,
    margin,
  };
}

/**
 * The saved cuts, one library shared by the section and clip windows (hub key
 * "native.savedCuts"): a name and Save keep the current plane and box; a saved one brings both
 * back. A blank name gets a numbered one.
 */
function SavedCuts() {
  const key = hubValue<unknown>('native.savedCuts');
  const cuts = readSavedCuts(key.value);
  const [name, setName] = useState('');
  const field = useRef<HTMLInputElement>(null);
  // The field's own text, not the last rendered state: a name typed and saved at once (a paste
  // and Enter, or a script) is not yet in the state when Save runs.
  const save = () =>
    whenHubReady(() => {
      const list = readSavedCuts(key.value);
      const typed = field.current?.value ?? name;
      const title = typed.trim() || tf('canvas.savedCutNumbered', { n: list.length + 1 });
      const id =
        typeof crypto?.randomUUID === 'function' ? crypto.randomUUID() : String(Date.now());
      key.value = [...list, { id, name: title, tools: cutOf(toolsOf(nativeTools().value)) }];
      setName('');
    });
  return (
    <div class="section-panel">
      <div class="tool-row ssl-save">
        <input
          ref={field}
          type="text"
          class="ssl-name"
          value={name}
          placeholder={t('canvas.savedCutName')}
          aria-label={t('canvas.savedCutName')}
          onInput={(e) => setName((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') save();
          }}
        />
        <button type="button" class="tool-action ssl-btn" onClick={save}>
          {t('canvas.savedCutSave')}
        </button>
      </div>
      <ul class="ssl">
        {cuts.map((c) => (
          <li key={c.id} class="ssl-item">
            <button
              type="button"
              class="tool-choice ssl-apply"
              onClick={() => patchTools({ ...c.tools })}
            >
              {c.name}
            </button>
            <button
              type="button"
              class="icon-button ssl-remove"
              aria-label={t('canvas.savedCutRemove')}
              title={t('canvas.savedCutRemove')}
              onClick={() => (key.value = readSavedCuts(key.value).filter((x) => x.id !== c.id))}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

function SectionControls() {
  const s = toolsOf(nativeTools().value);
  const navMode = hubValue<unknown>('native.navMode').value;
  const movePlane = useFrameThrottle((position) => patchTools({ position }));
  return (
    <div class="tool-controls" data-tool-controls="section">
      <div class="tool-row" role="radiogroup" aria-label={t('canvas.sectionAxis')}>
        <span class="tool-label">{t('canvas.sectionAxis')}</span>
        {AXES.map((axis) => (
          <button
            key={axis}
            type="button"
            class={'tool-choice' + (!s.arbitrary && s.axis === axis ? ' active' : '')}
            aria-pressed={!s.arbitrary && s.axis === axis}
            data-axis={axis}
            onClick={() => patchTools({ axis, arbitrary: false, normal: null, point: null })}
          >
            {t(`canvas.axis.${axis}`)}
          </button>
        ))}
      </div>
      {s.arbitrary ? <p class="tool-note">{t('canvas.sectionArbitrary')}</p> : null}
      <Slider
        label={t('canvas.sectionPosition')}
        value={num(s.position, 50)}
        min={0}
        max={100}
        step={1}
        attr="data-section-position"
        onInput={movePlane}
      />
      <div class="tool-row scp-modes" role="group" aria-label={t('canvas.sectionPlaneBy')}>
        <span class="tool-label">{t('canvas.sectionPlaneBy')}</span>
        {PLANE_PICKS.map((p) => (
          <button
            key={p.action}
            type="button"
            class={'tool-choice section-axis-btn' + (navMode === p.mode ? ' active' : '')}
            aria-pressed={navMode === p.mode}
            data-section-pick={p.action}
            onClick={() => {
              // A picked plane needs the section on; the renderer then waits for the click.
              if (!s.sectionEnabled) patchTools({ sectionEnabled: true });
              void toolAction(p.action);
            }}
          >
            {t(p.labelKey)}
          </button>
        ))}
      </div>
      <Check
        label={t('canvas.sectionFlip')}
        checked={s.flipped}
        onChange={(flipped) => patchTools({ flipped })}
      />
      <Check
        label={t('canvas.sectionCaps')}
        checked={s.caps !== false}
        onChange={(caps) => patchTools({ caps })}
      />
      <SavedCuts />
    </div>
  );
}

function ClipControls() {
  const s = toolsOf(nativeTools().value);
  const moveBox = useFrameThrottle((margin) => patchTools({ margin }));
  return (
    <div class="tool-controls" data-tool-controls="clip">
      <Slider
        label={t('canvas.clipMargin')}
        value={num(s.margin, 0.5)}
        min={0}
        max={5}
        step={0.05}
        onInput={moveBox}
      />
      <button
        type="button"
        class="tool-action"
        data-clip-refit
        onClick={() => patchTools({ refit: num(s.refit, 0) + 1 })}
      >
        {t('canvas.clipRefit')}
      </button>
      <SavedCuts />
    </div>
  );
}

type WalkNumber = keyof typeof WALK_LIMITS;

// The ranges are the record's own, so a slider never offers a value the clamp would change.
const WALK_NUMBERS: readonly { field: WalkNumber; labelKey: string; step: number }[] = [
  { field: 'speed', labelKey: 'canvas.walkSpeed', step: 0.05 },
  { field: 'personHeight', labelKey: 'canvas.walkPersonHeight', step: 0.05 },
  { field: 'flySize', labelKey: 'canvas.walkFlySize', step: 0.1 },
  { field: 'capsuleWidth', labelKey: 'canvas.walkCapsuleWidth', step: 0.05 },
  { field: 'stepHeight', labelKey: 'canvas.walkStepHeight', step: 0.05 },
  { field: 'fovDeg', labelKey: 'canvas.walkFov', step: 1 },
  { field: 'thirdPersonDist', labelKey: 'canvas.walkThirdPerson', step: 0.5 },
];

function WalkControls() {
  const key = walkState();
  const w = readWalkSettings(key);
  const set = (patch: Partial<WalkSettings>) => whenHubReady(() => updateWalkSettings(patch, key));
  const available = hubValue<string[] | null>(WALK_AVAILABLE_TYPES_KEY).value;
  const types = [
    ...new Set([...WALK_PASS_THROUGH_DEFAULT, ...(Array.isArray(available) ? available : [])]),
  ];
  const through = new Set(w.passThroughTypes);
  return (
    <div class="tool-controls" data-tool-controls="walk">
      <SelectRow
        rowClass="tool-row"
        labelClass="tool-label"
        label={t('canvas.walkMode')}
        value={w.mode}
        options={[
          { id: 'walk', label: t('canvas.walkModeWalk') },
          { id: 'fly', label: t('canvas.walkModeFly') },
        ]}
        onChange={(mode) => set({ mode: mode as 'walk' | 'fly' })}
      />
      <Check
        label={t('canvas.walkCollision')}
        checked={w.collision}
        onChange={(collision) => set({ collision })}
      />
      <label class="tool-row">
        <span class="tool-label">{t('canvas.walkSpeed')}</span>
        <input
          type="number"
          id="walk-speed-number"
          min={WALK_LIMITS.speed.min}
          max={WALK_LIMITS.speed.max}
          step="any"
          value={w.speed}
          onChange={(e) => {
            // An empty or unreadable field (a number input gives "" for both) changes nothing.
            const text = (e.target as HTMLInputElement).value.trim();
            const speed = Number(text);
            if (text !== '' && Number.isFinite(speed)) set({ speed });
          }}
        />
      </label>
      {WALK_NUMBERS.map((n) => (
        <Slider
          key={n.field}
          label={t(n.labelKey)}
          value={w[n.field]}
          min={WALK_LIMITS[n.field].min}
          max={WALK_LIMITS[n.field].max}
          step={n.step}
          onCommit={(v) => set({ [n.field]: v })}
        />
      ))}
      <details class="tool-types">
        <summary>{t('canvas.walkPassThrough')}</summary>
        {types.map((type) => (
          <Check
            key={type}
            label={type}
            checked={through.has(type)}
            onChange={(on) => {
              const next = new Set(through);
              if (on) next.add(type);
              else next.delete(type);
              set({ passThroughTypes: [...next] });
            }}
          />
        ))}
      </details>
    </div>
  );
}

interface Sun {
  enabled: boolean;
  hour: number;
  intensity: number;
  ambient: number;
  softness: number;
}

const SUN_SLIDERS: readonly { field: 'intensity' | 'ambient' | 'softness'; max: number }[] = [
  { field: 'intensity', max: 1.5 },
  { field: 'ambient', max: 1 },
  { field: 'softness', max: 1 },
];

function sunOf(settings: unknown): Sun | null {
  const sun = (settings as { sun?: Record<string, unknown> } | null)?.sun;
  if (!sun) return null;
  return {
    enabled: sun.enabled === true,
    hour: num(sun.hour, 13),
    intensity: num(sun.intensity, 0.66),
    ambient: num(sun.ambient, 0.34),
    softness: num(sun.softness, 0),
  };
}

function SunControls() {
  const [sun, setSun] = useState<Sun | null>(null);
  const [error, setError] = useState('');
  const [studying, setStudying] = useState(false);
  const load = () =>
    invoke('renderer_settings_get').then(
      (s) => setSun(sunOf(s)),
      (err: unknown) => setError(errorText(err)),
    );
  useEffect(() => void load(), []);
  const fail = (err: unknown) => setError(errorText(err));
  const sendSun = (patch: SunPatch) => invoke('renderer_sun_controls_set', patch);
  // The hour follows the control while it moves; the queue keeps only the newest hour.
  const hourSender = useRef(latestSender((p) => sendSun(p).then(() => load()), fail));
  const commit = (patch: Partial<Sun>) => {
    setError('');
    if (patch.enabled === false) setStudying(false);
    invoke('renderer_sun_controls_set', patch).then(
      () => load(),
      (err: unknown) => setError(errorText(err)),
    );
  };
  const setHour = (hour: number) => {
    setError('');
    setSun((cur) => (cur ? { ...cur, hour } : cur));
    hourSender.current({ hour });
  };

  // The window is hidden, not unloaded, when it closes, and its page runs on: the study stops
  // with the window. The program says so at every close, and the stop is made there and then,
  // since a hidden page may put off the re-render that would end it otherwise.
  const stopStudy = useRef<(() => void) | null>(null);
  useEffect(() => {
    const end = () => {
      stopStudy.current?.();
      stopStudy.current = null;
      setStudying(false);
    };
    const unlisten = listen(SURFACE_CLOSED_EVENT, end);
    window.addEventListener('pagehide', end);
    return () => {
      unlisten();
      window.removeEventListener('pagehide', end);
    };
  }, []);
  const startHour = useRef(13);
  startHour.current = sun?.hour ?? 13;
  useEffect(() => {
    if (!studying) return;
    setError('');
    setSun((cur) => (cur ? { ...cur, enabled: true } : cur));
    const stop = startStudy(
      startHour.current,
      sendSun,
      (hour) => setSun((cur) => (cur ? { ...cur, hour } : cur)),
      fail,
      { onEnd: () => setStudying(false) },
    );
    stopStudy.current = stop;
    return () => {
      stop();
      if (stopStudy.current === stop) stopStudy.current = null;
    };
  }, [studying]);

  return (
    <div class="tool-controls" data-tool-controls="sun" data-native-sun>
      {SUN_SLIDERS.map((s) => (
        <Slider
          key={s.field}
          label={t(`settings.sun.${s.field}`)}
          value={sun ? sun[s.field] : 0}
          min={0}
          max={s.max}
          step={0.01}
          disabled={sun === null}
          onInput={(v) => setSun((cur) => (cur ? { ...cur, [s.field]: v } : cur))}
          onCommit={(v) => {
            setError('');
            invoke('renderer_sun_controls_set', { [s.field]: v }).then(
              () => load(),
              (err: unknown) => setError(errorText(err)),
            );
          }}
        />
      ))}
      <label class="tool-row tool-check">
        <input
          type="checkbox"
          data-sun-enabled
          checked={sun?.enabled ?? false}
          disabled={sun === null}
          onChange={(e) => commit({ enabled: (e.target as HTMLInputElement).checked })}
        />
        <span>{t('settings.sun.enabled')}</span>
      </label>
      <Slider
        label={t('settings.sun.hour')}
        value={sun ? sun.hour : 13}
        min={0}
        max={24}
        step={0.25}
        disabled={sun === null || studying}
        attr="data-sun-hour"
        onInput={setHour}
        onCommit={setHour}
      />
      <div class="tool-row">
        <span class="tool-label">{t('canvas.sunSky.solarStudy')}</span>
        <button
          type="button"
          class={'tool-choice sunsky-study' + (studying ? ' active' : '')}
          aria-pressed={studying ? 'true' : 'false'}
          disabled={sun === null}
          onClick={() => setStudying((on) => !on)}
        >
          {studying ? t('canvas.sunSky.pause') : t('canvas.sunSky.play')}
        </button>
      </div>
      {error ? <p class="tool-error">{error}</p> : null}
    </div>
  );
}

const POINT_MODES = [0, 1, 2, 3, 4] as const;

export function PointControls() {
  const key = hubValue<{ size?: number; mode?: number } | null>('native.pointStyle');
  const style = key.value ?? {};
  const set = (patch: { size?: number; mode?: number }) => (key.value = { ...key.value, ...patch });
  const mode = num(style.mode, 0);
  // Buttons rather than a drop-down: a list would open as a window of its own over the viewport,
  // and five short choices fit in a row.
  return (
    <div class="tool-controls" data-tool-controls="points" data-native-points>
      <Slider
        label={t('points.size')}
        value={num(style.size, 2)}
        min={1}
        max={16}
        step={1}
        attr="data-point-size"
        onInput={(size) => set({ size })}
      />
      <div class="tool-row" role="radiogroup" aria-label={t('points.mode')}>
        <span class="tool-label">{t('points.mode')}</span>
        <div class="tool-choice-wrap">
          {POINT_MODES.map((m) => (
            <button
              key={m}
              type="button"
              class={'tool-choice' + (mode === m ? ' active' : '')}
              aria-pressed={mode === m}
              data-point-mode={String(m)}
              onClick={() => set({ mode: m })}
            >
              {t(`points.modes.m${m}`)}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

interface GridCatalog {
  loading?: boolean;
  error?: string;
  buckets?: { key: string; label: string; modelName: string }[];
}

function GridControls() {
  const catalog = hubValue<GridCatalog | null>('native.grids.catalog').value ?? {};
  const controls = hubValue<{ requested?: boolean; visible?: string[] } | null>(
    'native.grids.controls',
  );
  const visible = new Set(Array.isArray(controls.value?.visible) ? controls.value.visible : []);
  const buckets = Array.isArray(catalog.buckets) ? catalog.buckets : [];
  // Showing the list is asking for the grids: the left page reads them only once asked.
  useEffect(() => {
    if (controls.value?.requested !== true) controls.value = { ...controls.value, requested: true };
  }, [controls.value?.requested]);
  return (
    <div class="tool-controls" data-tool-controls="grids" data-native-grids="">
      {catalog.loading ? <p class="tool-note">{t('canvas.gridsLoading')}</p> : null}
      {buckets.length === 0 && !catalog.loading ? (
        <p class="tool-note">{t('canvas.gridsNone')}</p>
      ) : null}
      {buckets.map((b) => (
        <Check
          key={b.key}
          label={b.modelName ? `${b.label} · ${b.modelName}` : b.label}
          checked={visible.has(b.key)}
          onChange={(on) => {
            // From the key's value now, not as of the last render: ticks given one after the
            // other before the page renders again each keep the ones before.
            const now = controls.value;
            const next = new Set(Array.isArray(now?.visible) ? now.visible : []);
            if (on) next.add(b.key);
            else next.delete(b.key);
            controls.value = { ...now, requested: true, visible: [...next] };
          }}
        />
      ))}
      {catalog.error ? <p class="tool-error">{catalog.error}</p> : null}
    </div>
  );
}

export function ToolControls(props: { tool: string }) {
  switch (props.tool) {
    case 'section':
      return <SectionControls />;
    case 'clip':
      return <ClipControls />;
    case 'walk':
      return <WalkControls />;
    case 'sun':
      return <SunControls />;
    case 'points':
      return <PointControls />;
    case 'grids':
      return <GridControls />;
    case 'markup':
      return <MarkupWindowBody />;
    default:
      return null;
  }
}
