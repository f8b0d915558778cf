import { beforeEach, describe, expect, it } from 'vitest';

import {
  className,
  clampEdlOptions,
  deviationCentre,
  deviationColour,
  deviationColours,
  deviationHalfRange,
  modeLocked,
  pointColourMode,
  pointSizePx,
  resetPointDisplay,
  setDeviationRange,
  setPointColourMode,
  setPointSizePx,
  setScanData,
  showDeviations,
} from '../../src/data/pointclouds/display';

beforeEach(() => resetPointDisplay());

describe('point display settings', () => {
  it('keeps classification and intensity locked until a scan carries them, and falls back when it goes', () => {
    expect(setPointColourMode('classification')).toBe(false);
    expect(pointColourMode.value).toBe('rgb');
    setScanData(1, { hasClassification: true, hasIntensity: false });
    setScanData(2, { hasClassification: true, hasIntensity: true });
    expect(modeLocked('intensity')).toBe(false);
    expect(setPointColourMode('classification')).toBe(true);
    setScanData(1, null);
    expect(pointColourMode.value).toBe('classification'); // scan 2 still has classes
    setScanData(2, null);
    expect(pointColourMode.value).toBe('rgb');
    expect(modeLocked('classification')).toBe(true);
    // Modes that need nothing stay as they are when scans go.
    setScanData(3, { hasClassification: true, hasIntensity: true });
    setPointColourMode('height');
    setScanData(3, null);
    expect(pointColourMode.value).toBe('height');
  });

  it('names classes as the LAS codes do', () => {
    const cases: [number, string][] = [
      [0, 'Never classified'],
      [2, 'Ground'],
      [7, 'Low point (noise)'],
      [13, 'Wire — guard'],
      [18, 'High noise'],
      [19, 'Class 19'],
    ];
    for (const [code, name] of cases) expect(className(code)).toBe(name);
  });

  it('clamps eye-dome strength to 0-3 and radius to 1-4 px', () => {
    const current = { enabled: false, strength: 1, radiusPx: 1, highQuality: true };
    expect(clampEdlOptions({ strength: 7, radiusPx: 0 }, current)).toEqual({
      ...current,
      strength: 3,
      radiusPx: 1,
    });
    expect(clampEdlOptions({ strength: -1, radiusPx: 9, enabled: true }, current)).toEqual({
      ...current,
      enabled: true,
      strength: 0,
      radiusPx: 4,
    });
    expect(clampEdlOptions({ strength: NaN }, current)).toEqual(current);
  });

  it('rounds and bounds the point size', () => {
    for (const [given, kept] of [
      [0, 1],
      [6.6, 7],
      [50, 20],
    ] as const) {
      setPointSizePx(given);
      expect(pointSizePx.value, `${given}`).toBe(kept);
    }
  });

  it('colours deviations by the half range and centre, clamped to their limits', () => {
    setDeviationRange(0, 5000);
    expect(deviationHalfRange.value).toBe(0.001);
    expect(deviationCentre.value).toBe(1);
    setDeviationRange(100, -20);
    expect([deviationHalfRange.value, deviationCentre.value]).toEqual([0.1, -0.02]);
    const cases: [number, [number, number, number]][] = [
      [-0.02, [0, 1, 0]], // at the centre
      [0.08, [1, 0, 0]], // a half range above
      [0.5, [1, 0, 0]], // beyond: held at the end
      [-0.12, [0, 0, 1]],
      [0.03, [0.5, 0.5, 0]],
    ];
    for (const [v, rgb] of cases) {
      const got = deviationColour(v);
      rgb.forEach((c, k) => expect(got[k], `${v}`).toBeCloseTo(c, 9));
    }
    expect(Array.from(deviationColours(new Float32Array([NaN])))).toEqual(
      [0.6, 0.6, 0.6].map(Math.fround),
    );
  });

  it('switches to the deviation mode with the suggested half range, clamped', () => {
    showDeviations(5);
    expect(pointColourMode.value).toBe('deviation');
    expect(deviationHalfRange.value).toBe(1);
    showDeviations(0.0001);
    expect(deviationHalfRange.value).toBe(0.001);
  });
});
