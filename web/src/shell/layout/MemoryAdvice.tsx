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
}

export function readMemoryAdvice(raw: unknown): MemoryAdviceRecord | null {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const savings = r.lightSavingsMb;
  return {
    path: typeof r.path === 'string' ? r.path : '',
    reason: typeof r.reason === 'string' ? r.reason : '',
    lightSavingsMb: typeof savings === 'number' && Number.isFinite(savings) ? savings : null,
  };
}

/** A refusal by the video-memory guard: its remedy is the geometry budget, not the effects. */
export function isVideoMemoryAdvice(advice: MemoryAdviceRecord): boolean {
  return /^vram\b/i.test(advice.reason);
}

export function adviceSettingsSection(advice: MemoryAdviceRecord): 'geometry' | 'graphics' {
  return isVideoMemoryAdvice(advice) ? 'geometry' : 'graphics';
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
  const hint = video
    ? t('status.memoryAdviceVram')
    : advice.lightSavingsMb !== null && advice.lightSavingsMb > 0
      ? tf('status.memoryAdviceLighter', { mb: Math.round(advice.lightSavingsMb) })
      : t('status.memoryAdviceRam');
  return (
    <div class="memory-advice" ref={box} role="alert" data-memory-advice={video ? 'vram' : 'ram'}>
      <div class="memory-advice-text">
        <strong>{tf('status.memoryAdviceTitle', { file: fileName(advice.path) })}</strong>
        <span>{hint}</span>
        {advice.reason ? <span class="memory-advice-reason">{advice.reason}</span> : null}
      </div>
      <button
        type="button"
        class="bar-button"
        data-memory-advice-settings
        onClick={() =>
          invoke('renderer_settings_open', { section: adviceSettingsSection(advice) }).catch(
            (err: unknown) => postNotice(errorText(err)),
          )
        }
      >
        {t('status.memoryAdviceSettings')}
      </button>
      <button
        type="button"
        class="bar-button"
        data-memory-advice-dismiss
        onClick={() => {
          hubValue<unknown>(MEMORY_ADVICE_KEY).value = null;
        }}
      >
        {t('status.memoryAdviceDismiss')}
      </button>
    </div>
  );
}
