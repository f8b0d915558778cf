// Time as the bridge sees it: a clock, one-shot timers and a yield to the page's event loop.
// Injected so that tests run a minute of stream time in milliseconds of real time.

export interface BridgeClock {
  /** Milliseconds on a monotonic clock. */
  now(): number;
  /** Calls `fn` once after `ms`; the returned function cancels it. */
  setTimer(fn: () => void, ms: number): () => void;
  /** Gives the page's event loop a turn (input, painting) before the caller goes on. */
  yieldToLoop(): Promise<void>;
}

interface Scheduler {
  yield?: () => Promise<void>;
}

export const pageClock: BridgeClock = {
  now: () => performance.now(),
  setTimer(fn, ms) {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
  yieldToLoop() {
    const scheduler = (globalThis as { scheduler?: Scheduler }).scheduler;
    if (typeof scheduler?.yield === 'function') return scheduler.yield();
    return new Promise((resolve) => setTimeout(resolve, 0));
  },
};
