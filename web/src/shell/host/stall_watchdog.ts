// Watches a running load for progress. A load that shows no change of stage, percentage, triangle
// count or activity for its budget (longer for larger files) prompts the user to stop or wait.

export const WATCHDOG_TICK_MS = 1_000;
/** Time counted per check at most, so a page that slept (suspended tab) does not stall at once. */
export const WATCHDOG_MAX_STEP_MS = 2_000;

export function stallBudgetMs(sizeMib: number): number {
  const mib = Number.isFinite(sizeMib) && sizeMib > 0 ? sizeMib : 0;
  return 120_000 + (mib / 100) * 60_000;
}

export interface WatchdogOptions {
  sizeMib: number;
  /** A text that changes whenever the load shows progress. */
  signature: () => string;
  /** The load was quiet for its budget; `minutes` quiet, at least 1. */
  onStall: (minutes: number) => void;
  /** Progress came back while the prompt was shown. */
  onResume: () => void;
  now?: () => number;
}

export interface Watchdog {
  /** "Wait": the quiet time starts again and the prompt may come back after a full budget. */
  wait(): void;
  stop(): void;
}

export function startStallWatchdog(options: WatchdogOptions): Watchdog {
  const now = options.now ?? (() => Date.now());
  const budget = stallBudgetMs(options.sizeMib);
  let last = options.signature();
  let lastAt = now();
  let quiet = 0;
  let prompting = false;
  const timer = setInterval(() => {
    const at = now();
    const step = Math.min(WATCHDOG_MAX_STEP_MS, Math.max(0, at - lastAt));
    lastAt = at;
    const sig = options.signature();
    if (sig !== last) {
      last = sig;
      quiet = 0;
      if (prompting) {
        prompting = false;
        options.onResume();
      }
      return;
    }
    quiet += step;
    if (!prompting && quiet >= budget) {
      prompting = true;
      options.onStall(Math.max(1, Math.floor(quiet / 60_000)));
    }
  }, WATCHDOG_TICK_MS);
  return {
    wait() {
      quiet = 0;
      lastAt = now();
      prompting = false;
    },
    stop() {
      clearInterval(timer);
    },
  };
}
