// What the loader overlay and the status bar show of a running load. One load runs at a time, so
// the page has one loader state.

import { batch as together, computed, signal } from '@preact/signals';
import { STAGE_KEYS, stageIndex } from './stages';

export interface BatchProgress {
  total: number;
  done: number;
}

export const loaderVisible = signal(false);
export const loaderTitleKey = signal('loader.loading');
/** An i18n key: one of the step stages, or a special stage ("loader.unzipping", ...). */
export const loaderStage = signal<string>(STAGE_KEYS[0]!);
/** Whether the eight step stages are shown (the stage then follows the progress). */
export const loaderSteps = signal(true);
export const loaderProgress = signal(0);
export const currentFileName = signal('');
export const triangleCount = signal(0);
/** Counts every sign of life of a load that the percentage does not show. */
export const loadActivity = signal(0);
export const batchProgress = signal<BatchProgress | null>(null);
/** The page's heap in MiB where the page reports it. */
export const memoryMb = signal<number | null>(null);

/** The stage to show: with steps on, the weighted stage of the progress. */
export const shownStage = computed(() =>
  loaderSteps.value && loaderStage.value.startsWith('loader.stage')
    ? STAGE_KEYS[stageIndex(loaderProgress.value)]!
    : loaderStage.value,
);

export function showLoader(fileName: string, stage: string = STAGE_KEYS[0]!): void {
  together(() => {
    currentFileName.value = fileName;
    loaderStage.value = stage;
    loaderProgress.value = 0;
    triangleCount.value = 0;
    loaderVisible.value = true;
  });
}

export function setProgress(percent: number, stage?: string): void {
  together(() => {
    loaderProgress.value = Math.max(0, Math.min(100, percent));
    if (stage !== undefined) loaderStage.value = stage;
  });
}

export function hideLoader(): void {
  loaderVisible.value = false;
}

/** The signature the stall watchdog compares: any change counts as progress. */
export function progressSignature(): string {
  return `${loaderStage.value}|${loaderProgress.value.toFixed(2)}|${triangleCount.value}|${loadActivity.value}`;
}

/** Samples the page's heap every second where the browser reports it. */
export function startMemorySampling(): () => void {
  const perf = performance as Performance & { memory?: { usedJSHeapSize: number } };
  if (!perf.memory) return () => {};
  const timer = setInterval(() => {
    const used = perf.memory?.usedJSHeapSize;
    memoryMb.value = typeof used === 'number' ? Math.round(used / 2 ** 20) : null;
  }, 1_000);
  return () => clearInterval(timer);
}
