// The Sun window's solar study and hour sender. The window's page stays alive while the window is
// hidden, so the study must stop on its own when the window goes away; and the renderer's sun is a
// stored setting, so the study and the hour control send their hours through one queue that keeps
// only the newest value instead of piling up a command per step.

import { STUDY_TICK_MS, studyAdvance, studyStart } from '../../viewer/sun/store';

/** What the program sends a surface's page each time it closes the surface. */
export const SURFACE_CLOSED_EVENT = 'surface://closed';

export interface SunPatch {
  hour?: number;
  enabled?: boolean;
}

type Send = (patch: SunPatch) => Promise<unknown>;

/**
 * Sends patches one at a time: a patch given while one is on its way waits, merged into the next
 * send, so the last value always arrives and nothing older than it follows.
 */
export function latestSender(send: Send, onError: (err: unknown) => void): (p: SunPatch) => void {
  let busy = false;
  let waiting: SunPatch | null = null;
  const go = (patch: SunPatch): void => {
    busy = true;
    send(patch).then(
      () => {
        busy = false;
        const next = waiting;
        waiting = null;
        if (next) go(next);
      },
      (err: unknown) => {
        busy = false;
        waiting = null;
        onError(err);
      },
    );
  };
  return (patch) => {
    if (busy) waiting = { ...waiting, ...patch };
    else go(patch);
  };
}

export interface StudyOptions {
  tickMs?: number;
  /** Asked before every step: false ends the study there and then. */
  alive?: () => boolean;
  /** Told when the study ended by itself: `alive` said no, or a send failed. */
  onEnd?: () => void;
}

/**
 * Plays the day from the given hour: the sun is switched on at the start, and every tick moves the
 * time on by a few minutes. A tick that finds the previous hour still on its way is skipped, so a
 * slow renderer slows the study instead of queueing behind it. Returns the stop function.
 */
export function startStudy(
  from: number,
  send: Send,
  onHour: (hour: number) => void,
  onError: (err: unknown) => void,
  options: StudyOptions = {},
): () => void {
  const alive = options.alive ?? (() => true);
  let hour = studyStart(from);
  let stopped = false;
  let inFlight = false;
  const push = (patch: SunPatch): void => {
    inFlight = true;
    send(patch).then(
      () => {
        inFlight = false;
      },
      (err: unknown) => {
        inFlight = false;
        if (!stopped) {
          stop();
          onError(err);
          options.onEnd?.();
        }
      },
    );
  };
  const timer = setInterval(() => {
    if (stopped) return;
    if (!alive()) {
      stop();
      options.onEnd?.();
      return;
    }
    if (inFlight) return;
    hour = studyAdvance(hour);
    onHour(hour);
    push({ hour });
  }, options.tickMs ?? STUDY_TICK_MS);
  const stop = (): void => {
    stopped = true;
    clearInterval(timer);
  };
  onHour(hour);
  push({ hour, enabled: true });
  return stop;
}
