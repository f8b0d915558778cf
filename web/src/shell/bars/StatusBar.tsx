// The status bar: the status text, counts, frame rate and memory, the renderer, the detail level
// and the settings. Like the top bar it shows what its host gives it.

import { locale, t } from '../../translations';
import { GearIcon } from './bar_icons';
import { fpsClass, type FpsState } from './status_text';

export const DETAIL_LEVELS = ['lowest', 'low', 'medium', 'high', 'highest'] as const;
export type DetailLevel = (typeof DETAIL_LEVELS)[number];

export function isDetailLevel(value: unknown): value is DetailLevel {
  return typeof value === 'string' && (DETAIL_LEVELS as readonly string[]).includes(value);
}

export interface DetailInput {
  level: DetailLevel | null;
  onChange: (level: DetailLevel) => void;
  locked?: boolean;
  /** Why the level cannot change now; shown as the selector's tooltip. */
  reason?: string;
}

export interface StatusBarProps {
  statusText: string;
  /** The text is a failure the user must see: a red mark and, with `onDismiss`, a close button
   *  (the text stays until then). */
  error?: boolean;
  onDismiss?: () => void;
  /** What the error notice offers to do about it: a button beside the close button. */
  action?: { label: string; onClick: () => void } | undefined;
  ready: boolean;
  busy: boolean;
  loadingQueue: boolean;
  elements: number;
  triangles: number;
  trianglesSaved?: number;
  points: number;
  pointsTooltip?: string;
  fps: number | null;
  fpsState: FpsState;
  /** Null where the page cannot tell its memory. */
  memoryMb: number | null;
  renderer: { label: string; tooltip: string; offline: boolean };
  /** The detail selector, or an "open" action where nothing is loaded to detail. */
  detail: DetailInput | { onOpen: () => void };
  onSettings: () => void;
  version: string;
  desktop: boolean;
}

export function formatCount(n: number): string {
  try {
    return new Intl.NumberFormat(locale.value).format(n);
  } catch {
    return String(n);
  }
}

function fpsTitle(state: FpsState): string {
  if (state === 'idle') return t('status.fpsIdleTitle');
  if (state === 'measuring') return t('status.fpsMeasuringTitle');
  return t('status.fpsActiveTitle');
}

export function Detail(props: { detail: StatusBarProps['detail']; busy: boolean }) {
  const d = props.detail;
  if ('onOpen' in d)
    return (
      <button type="button" class="status-button" data-status-open onClick={d.onOpen}>
        {t('status.open')}
      </button>
    );
  const disabled = props.busy || d.locked === true || (d.reason ?? '') !== '';
  return (
    <label class="status-detail" title={d.reason || t('status.detailTitle')}>
      <span>{t('status.detail')}</span>
      <select
        data-status-detail
        disabled={disabled}
        value={d.level ?? ''}
        onChange={(e) => {
          const value = e.currentTarget.value;
          if (isDetailLevel(value)) d.onChange(value);
        }}
      >
        {d.level === null ? <option value="" disabled /> : null}
        {DETAIL_LEVELS.map((level) => (
          <option key={level} value={level}>
            {t(`status.detailLevels.${level}`)}
          </option>
        ))}
      </select>
    </label>
  );
}

export function StatusBar(props: StatusBarProps) {
  const state = props.error ? 'error' : props.ready && !props.busy ? 'ok' : 'busy';
  const fps = fpsClass(props.fps, props.fpsState);
  const classes = ['status-bar'];
  if (props.desktop) classes.push('desktop-controls');
  if (props.loadingQueue) classes.push('loading-queue');
  return (
    <footer class={classes.join(' ')}>
      <span
        class={`status-text status-${state}`}
        data-status-state={state}
        title={props.statusText}
      >
        {props.statusText}
      </span>
      {props.error && props.action ? (
        <button
          type="button"
          class="status-button status-action"
          data-status-action
          onClick={props.action.onClick}
        >
          {props.action.label}
        </button>
      ) : null}
      {props.error && props.onDismiss ? (
        <button
          type="button"
          class="status-dismiss"
          data-status-dismiss
          title={t('status.dismissNotice')}
          aria-label={t('status.dismissNotice')}
          onClick={props.onDismiss}
        >
          ×
        </button>
      ) : null}
      <span class="status-spacer" />
      <span class="status-center">
        <span class="status-item status-stat" data-status-elements>
          {`${formatCount(props.elements)} ${t('status.elements')}`}
        </span>
        <span class="status-item status-stat" data-status-triangles>
          {`${formatCount(props.triangles)} ${t('status.tris')}`}
        </span>
        {props.trianglesSaved !== undefined && props.trianglesSaved > 0 ? (
          <span class="status-item status-stat" data-status-saved title={t('status.savedTitle')}>
            {`−${formatCount(props.trianglesSaved)}`}
          </span>
        ) : null}
        {props.points > 0 ? (
          <span
            class="status-item status-stat"
            data-status-points
            title={props.pointsTooltip ?? t('status.pointsTitle')}
          >
            {`${formatCount(props.points)} ${t('status.points')}`}
          </span>
        ) : null}
      </span>
      <span
        class={`status-item status-fps${fps ? ` ${fps}` : ''}`}
        data-fps-state={props.fpsState}
        title={fpsTitle(props.fpsState)}
      >
        {props.fps === null || props.fpsState !== 'active' ? '— FPS' : `${props.fps} FPS`}
      </span>
      <span class="status-item" data-status-memory>
        {props.memoryMb === null ? '— MB' : `${formatCount(props.memoryMb)} MB`}
      </span>
      <span
        class={`status-pill${props.renderer.offline ? ' is-offline' : ''}`}
        data-status-renderer
        title={props.renderer.tooltip}
      >
        {props.renderer.label}
      </span>
      <Detail detail={props.detail} busy={props.busy} />
      <button
        type="button"
        class="icon-button"
        data-native-settings
        title={t('status.settings')}
        aria-label={t('status.settings')}
        onClick={props.onSettings}
      >
        <GearIcon />
      </button>
      {props.version ? <span class="status-version">{`v${props.version}`}</span> : null}
    </footer>
  );
}
