// A clock for code that takes its time and timers injected. In `auto` mode every timer fires on
// the next microtask with the clock moved to its due time, so a minute of polling runs at once;
// in manual mode time moves only by `advance`.

import type { BridgeClock } from '../src/viewer/bridge/clock';

export interface FakeClock extends BridgeClock {
  /** Moves time on by `ms`, firing the timers that fall due, in order. */
  advance(ms: number): void;
  /** Timers still waiting. */
  pending(): number;
  yields: number;
}

export function fakeClock(mode: 'auto' | 'manual' = 'auto'): FakeClock {
  let now = 0;
  let timers: { at: number; fn: () => void; live: boolean }[] = [];
  const clock: FakeClock = {
    yields: 0,
    now: () => now,
    setTimer(fn, ms) {
      const timer = { at: now + ms, fn, live: true };
      if (mode === 'auto') {
        queueMicrotask(() => {
          if (!timer.live) return;
          timer.live = false;
          now = Math.max(now, timer.at);
          fn();
        });
      } else {
        timers.push(timer);
      }
      return () => {
        timer.live = false;
      };
    },
    yieldToLoop() {
      clock.yields++;
      return Promise.resolve();
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        timers = timers.filter((t) => t.live);
        const next = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!next) break;
        next.live = false;
        now = next.at;
        next.fn();
      }
      now = end;
    },
    pending: () => timers.filter((t) => t.live).length,
  };
  return clock;
}
