// The web viewer's frame rate, from the frames the canvas draws: frames in the last second while
// it draws, "idle" once a second has passed without one (a still view draws nothing, and that is
// no low rate), "measuring" until a first second of frames is in.

import type { FpsState } from '../bars/status_text';

export const FPS_WINDOW_MS = 1000;

export interface FpsReading {
  fps: number | null;
  state: FpsState;
}

export class FpsMeter {
  private readonly times: number[] = [];
  private first: number | null = null;

  /** A frame drawn at `now` (ms). */
  frame(now: number): void {
    if (this.first === null) this.first = now;
    this.times.push(now);
    this.trim(now);
  }

  read(now: number): FpsReading {
    this.trim(now);
    const last = this.times.at(-1);
    if (last === undefined || now - last > FPS_WINDOW_MS) {
      this.first = null;
      return { fps: null, state: 'idle' };
    }
    if (this.first !== null && now - this.first < FPS_WINDOW_MS)
      return { fps: null, state: 'measuring' };
    return { fps: this.times.length, state: 'active' };
  }

  private trim(now: number): void {
    while (this.times.length > 0 && now - this.times[0]! > FPS_WINDOW_MS) this.times.shift();
  }
}
