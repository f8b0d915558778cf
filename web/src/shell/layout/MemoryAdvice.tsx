// The memory advice above the status bar: why the last model was refused, with the way to the
// settings that would make room. While shown it tells the native layout its height, so the bottom
// web view grows to hold it.

import { useEffect, useRef } from 'preact/hooks';
import { postNotice } from '../../platform/features/notice/state';
import { fileName } from '../../platform/features/open/state';
import { t, tf } from '../../translations';
import { hubValue } from '../../platform/hub_keys';
import { errorText, hasBridge, invoke } from '../../platform/ipc';

export const MEMORY_ADVICE_KEY = 'renderer.memoryAdvice';
export const MEMORY_ADVICE_HEIGHT_KEY = 'renderer.memoryAdviceHeight';

export interface MemoryAdviceRecord {
  path: string;
  reason: string;
  lightSavingsMb: number | null;
  /** A heavy scene rather than one refused file: the graphics device cannot keep up with it. */
  heavy: boolean;
  models: number | null;
}

export function readMemoryAdvice(raw: unknown): MemoryAdviceRecord | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const savings = r.lightSavingsMb;
  const models = r.models;
  return {
    path: typeof r.path === 'string' ? r.path : '',
    reason: typeof r.reason === 'string' ? r.reason : '',
    lightSavingsMb: typeof savings === 'number' && Number.isFinite(savings) ? savings : null,
    heavy: r.kind === 'heavy',
    models: typeof models === 'number' && Number.isInteger(models) && models >= 0 ? models : null,
  };
}

/** A refusal by the video-memory guard: its remedy is the geometry budget, not the effects. */
export function isVideoMemoryAdvice(advice: MemoryAdviceRecord): boolean {
  return /^vram\b/i.test(advice.reason);
}

/** The Settings section that holds the geometry budget: the page scrolls its heading into view. */
export const BUDGET_SECTION = 'budget';

/**
 * Whether the advice offers Settings. Only the geometry budget can help a video-memory refusal or
 * a scene too heavy for the device; a refused commit needs memory freed elsewhere, and a button
 * that leads nowhere useful would only send the user hunting.
 */
export function adviceOffersSettings(advice: MemoryAdviceRecord): boolean {
  return advice.heavy || isVideoMemoryAdvice(advice);
}

// The height is written straight to the hub: no page reads the key, and its failure has its own
// line in the log.
function publishHeight(height: number): void {
  if (!hasBridge()) return;
  invoke('shared_state_set', { key: MEMORY_ADVICE_HEIGHT_KEY, value: height }).catch(
    (err: unknown) => console.warn('Memory warning size:', err),
  );
}

export function MemoryAdvice(props: { advice: MemoryAdviceRecord }) {
  const { advice } = props;
  const box = useRef<HTMLDivElement>(null);
  const sent = useRef<number | null>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = (): void => {
      const height = Math.ceil(el.getBoundingClientRect().height);
      if (height === sent.current) return;
      sent.current = height;
      publishHeight(height);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const video = isVideoMemoryAdvice(advice);
  const title = advice.heavy
    ? advice.models !== null
      ? tf('status.memoryAdviceHeavyModels', { count: advice.models })
      : t('status.memoryAdviceHeavyTitle')
    : tf('status.memoryAdviceTitle', { file: fileName(advice.path) });
  const hint = advice.heavy
    ? t('status.memoryAdviceHeavy')
    : video
      ? t('status.memoryAdviceVram')
      : advice.lightSavingsMb !== null && advice.lightSavingsMb > 0
        ? tf('status.memoryAdviceLighter', { mb: Math.round(advice.lightSavingsMb) })
        : t('status.memoryAdviceRam');
  const kind = advice.heavy ? 'heavy' : video ? 'vram' : 'ram';
  return (
    <div class="memory-advice" ref={box} role="alert" data-memory-advice={kind}>
      <div class="memory-advice-text">
        <strong>{title}</strong>
        <span data-memory-help>{hint}</span>
        {advice.reason ? <span class="memory-advice-reason">{advice.reason}</span> : null}
      </div>
      {adviceOffersSettings(advice) ? (
        <button
          type="button"
          class="bar-button"
          data-memory-settings
          onClick={() =>
            invoke('renderer_settings_open', { section: BUDGET_SECTION }).catch((err: unknown) =>
              postNotice(errorText(err)),
            )
          }
        >
          {t('status.memoryAdviceSettings')}
        </button>
      ) : null}
      <button
        type="button"
        class="bar-button"
        data-memory-dismiss
        onClick={() => {
          hubValue<unknown>(MEMORY_ADVICE_KEY).value = null;
        }}
      >
        {t('status.memoryAdviceDismiss')}
      </button>
    </div>
  );
}
