// The status strip of the native layout ("bottom" role): the status bar fed from the hub, and the
// memory advice above it while there is one.

import { useEffect, useState } from 'preact/hooks';
import { signal } from '@preact/signals';
import { postNotice } from '../../platform/features/notice/state';
import { t, tf } from '../../translations';
import { StatusBar, isDetailLevel, type DetailLevel } from '../bars/StatusBar';
import {
  fpsState,
  isBusy,
  isReady,
  readLoadProgress,
  readRecovery,
  readResidency,
  readTelemetry,
  statusSource,
  statusText,
} from '../bars/status_text';
import { hubValue } from '../../platform/hub_keys';
import { pointsTooltip, scanPoints } from '../bars/status_text';

export { pointsTooltip, scanPoints };
import { pageModels } from '../../data/sync/models';
import { trianglesSaved } from '../../data/simplify/state';
import { errorText, invoke } from '../../platform/ipc';
import { APP_VERSION } from '../../platform/version';
import { MEMORY_ADVICE_KEY, MemoryAdvice, readMemoryAdvice } from './MemoryAdvice';

export const NOTICE_MS = 15_000;

/** Elements of the loaded models: those with geometry, as the page's model list holds them. */
export function loadedElementCount(): number {
  return pageModels.value.reduce((sum, m) => sum + m.meshIds.size, 0);
}

export function rendererLabel(backend: string): string {
  return backend ? `${t('settings.nativeLabel')} · ${backend}` : t('settings.nativeLabel');
}

/** The commands a notice's action may invoke: each takes no arguments. A hub value names one
 *  of these, never any command. */
export const NOTICE_ACTION_COMMANDS = ['session_reopen'] as const;
export type NoticeActionCommand = (typeof NOTICE_ACTION_COMMANDS)[number];

export interface NoticeAction {
  label: string;
  /** The command the action's button invokes, without arguments. */
  command: NoticeActionCommand;
}

export interface ShownNotice {
  text: string;
  /** An error notice: shown until dismissed (or replaced), not for NOTICE_MS. */
  error: boolean;
  action: NoticeAction | null;
}

/** The notice record's action {label, command}; null when absent or not of that shape. */
export function readNoticeAction(raw: unknown): NoticeAction | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const { label, command } = raw as { label?: unknown; command?: unknown };
  if (typeof label !== 'string' || label === '') return null;
  const known = NOTICE_ACTION_COMMANDS.find((c) => c === command);
  return known ? { label, command: known } : null;
}

/** The notice the strip shows now, and the dismissal of an error notice. */
function useShownNotice(): [ShownNotice | null, () => void] {
  const record = hubValue<unknown>('notice').value;
  const [shown, setShown] = useState<ShownNotice | null>(null);
  useEffect(() => {
    const r = record as { text?: unknown; level?: unknown; action?: unknown } | null;
    const text = r?.text;
    if (typeof text !== 'string' || text === '') {
      setShown(null);
      return;
    }
    const error = r?.level === 'error';
    setShown({ text, error, action: error ? readNoticeAction(r?.action) : null });
    if (error) return;
    const timer = setTimeout(() => setShown(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [record]);
  return [shown, () => setShown(null)];
}

// The last level known: the renderer's answer at start, then each valid level of the hub's
// `native.detail` (a value that is not a level leaves the last one shown).
const seededLevel = signal<DetailLevel | null>(null);
const chosenLevel = signal<DetailLevel | null>(null);
const detailChanging = signal(false);

/** The detail level the strip shows. */
export function shownDetail(): DetailLevel | null {
  return chosenLevel.value ?? seededLevel.value;
}

async function chooseDetail(level: DetailLevel): Promise<void> {
  const before = shownDetail();
  chosenLevel.value = level;
  detailChanging.value = true;
  try {
    await invoke('native_detail_set', { level });
  } catch (err) {
    // Refused (a load still running, for one): the renderer keeps the level it had.
    chosenLevel.value = before;
    postNotice(errorText(err));
  } finally {
    detailChanging.value = false;
  }
}

function startBottomRole(): () => void {
  seededLevel.value = null;
  chosenLevel.value = null;
  detailChanging.value = false;
  let live = true;
  invoke('native_detail_get').then(
    (level) => {
      if (live && isDetailLevel(level) && seededLevel.peek() === null) seededLevel.value = level;
    },
    (err: unknown) => console.warn('[native-layout] native_detail_get failed', err),
  );
  const detail = hubValue<unknown>('native.detail');
  // A level the hub reports later wins over the one chosen here.
  const stop = detail.signal.subscribe((value) => {
    if (!isDetailLevel(value)) return;
    seededLevel.value = value;
    if (!detailChanging.peek()) chosenLevel.value = null;
  });
  return () => {
    live = false;
    stop();
  };
}

// The action is offered once: the notice goes as soon as it is taken, and a failure becomes
// the next notice.
function runNoticeAction(action: NoticeAction, dismiss: () => void): void {
  dismiss();
  invoke(action.command).catch((err: unknown) => postNotice(errorText(err), 'error'));
}

function openSettings(): void {
  invoke('renderer_settings_open', {}).catch((err: unknown) => postNotice(errorText(err)));
}

export function StatusStrip() {
  useEffect(() => startBottomRole(), []);
  const [notice, dismissNotice] = useShownNotice();
  const progress = readLoadProgress(hubValue<unknown>('loadProgress').value);
  const recovery = readRecovery(hubValue<unknown>('rendererRecovery').value);
  const residency = readResidency(hubValue<unknown>('renderer.residency').value);
  const telemetry = readTelemetry(hubValue<unknown>('telemetry').value);
  const opening = hubValue<unknown>('models.opening').value === true;
  // Checking a file comes before its load shows any progress: the strip says so, not "loaded".
  const sources = { recovery, progress, notice: notice?.text ?? null, residency, opening };
  const speaksError = notice?.error === true && statusSource(sources) === 'notice';
  const renderer = hubValue<unknown>('renderer').value as { backend?: unknown } | null;
  const backend = typeof renderer?.backend === 'string' ? renderer.backend : '';
  const advice = readMemoryAdvice(hubValue<unknown>(MEMORY_ADVICE_KEY).value);
  const points = scanPoints(hubValue<unknown>('native.scans').value);
  const state = fpsState(telemetry);
  const busy = isBusy({ ...sources, detailChanging: detailChanging.value });

  return (
    <>
      {advice ? <MemoryAdvice advice={advice} /> : null}
      <StatusBar
        statusText={statusText(sources)}
        error={speaksError}
        onDismiss={dismissNotice}
        action={
          speaksError && notice?.action
            ? {
                label: notice.action.label,
                onClick: () => runNoticeAction(notice.action!, dismissNotice),
              }
            : undefined
        }
        ready={isReady(sources)}
        busy={busy}
        loadingQueue={opening || progress?.busy === true}
        elements={loadedElementCount()}
        triangles={telemetry.triangles}
        trianglesSaved={trianglesSaved.value}
        points={points.points}
        pointsTooltip={pointsTooltip(points)}
        fps={telemetry.fps}
        fpsState={state}
        memoryMb={telemetry.processMb}
        renderer={{
          label: rendererLabel(backend),
          tooltip: tf('settings.nativeRendererTitle', {
            backend: backend || '…',
            mb: telemetry.gpuMb,
          }),
          offline: renderer !== null && typeof renderer === 'object' && backend === '',
        }}
        detail={{ level: shownDetail(), onChange: (level) => void chooseDetail(level) }}
        onSettings={openSettings}
        version={APP_VERSION}
        desktop
      />
    </>
  );
}
