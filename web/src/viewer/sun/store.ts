// The page's sun store: loaded once, saved on every setter, and the solar study that plays the
// day from 6:00 to 18:00 in 4-minute steps.

import { signal } from '@preact/signals';
import {
  defaultSunSky,
  loadSunSky,
  saveSunSky,
  sanitizeSunSky,
  type SunSkySettings,
} from './settings';

export const STUDY_TICK_MS = 80;
export const STUDY_STEP_HOURS = 4 / 60;

/** Where a study starts: from 18:00 on it starts over at 6:00. */
export function studyStart(hour: number): number {
  return hour >= 18 ? 6 : hour;
}

/** One study tick: 4 minutes on, wrapping past 18:00 to 6:00 plus the excess. */
export function studyAdvance(hour: number): number {
  const next = hour + STUDY_STEP_HOURS;
  return next > 18 ? 6 + (next - 18) : next;
}

export class SunStore {
  readonly settings = signal<SunSkySettings>(loadSunSky());
  readonly playing = signal(false);
  private timer: ReturnType<typeof setInterval> | null = null;

  /** Applies a change through the clamps and saves it. */
  update(patch: Partial<SunSkySettings>): void {
    const next = sanitizeSunSky({ ...this.settings.value, ...patch });
    this.settings.value = next;
    saveSunSky(next);
    if (!next.enabled) this.pause();
  }

  play(): void {
    if (this.timer !== null) return;
    this.update({ timeOfDay: studyStart(this.settings.value.timeOfDay), enabled: true });
    this.playing.value = true;
    this.timer = setInterval(() => {
      this.update({ timeOfDay: studyAdvance(this.settings.value.timeOfDay) });
    }, STUDY_TICK_MS);
  }

  pause(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.playing.value = false;
  }

  /** Every setting back to its default with today's date; the sun switch stays as it is. */
  resetAll(): void {
    this.pause();
    this.update({ ...defaultSunSky(), enabled: this.settings.value.enabled });
  }

  /** Only the lighting: intensities, softness, exposure, sky and the shadow settings. */
  resetLighting(): void {
    const d = defaultSunSky();
    this.update({
      sunIntensity: d.sunIntensity,
      ambientIntensity: d.ambientIntensity,
      softness: d.softness,
      exposure: d.exposure,
      skyEnabled: d.skyEnabled,
      shadowResolution: d.shadowResolution,
      shadowSunAngle: d.shadowSunAngle,
    });
  }
}
