// Cooperative yielding for long builds on the page's thread: a turn of the event loop whenever
// enough time has passed since the last one, so slow and fast machines both stay responsive.

export const DEFAULT_YIELD_INTERVAL_MS = 80;
export const MIN_YIELD_INTERVAL_MS = 16;

interface Scheduler {
  yield?: () => Promise<void>;
}

/** One turn: the browser scheduler's yield when there is one, else a message-channel round trip. */
export function yieldTurn(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: Scheduler }).scheduler;
  if (typeof scheduler?.yield === 'function') return scheduler.yield();
  if (typeof MessageChannel === 'undefined') return new Promise((r) => setTimeout(r, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      channel.port2.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

export class Yielder {
  private last = performance.now();
  readonly intervalMs: number;
  /** Turns given so far. */
  turns = 0;

  constructor(intervalMs = DEFAULT_YIELD_INTERVAL_MS) {
    this.intervalMs = Math.max(
      MIN_YIELD_INTERVAL_MS,
      Number.isFinite(intervalMs) ? intervalMs : DEFAULT_YIELD_INTERVAL_MS,
    );
  }

  /** Gives the event loop a turn when the interval has passed. */
  async maybe(): Promise<void> {
    if (performance.now() - this.last < this.intervalMs) return;
    this.turns += 1;
    await yieldTurn();
    this.last = performance.now();
  }
}
