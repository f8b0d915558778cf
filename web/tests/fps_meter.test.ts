import { describe, expect, test } from 'vitest';
import { fpsClass } from '../src/shell/bars/status_text';
import { formatCount } from '../src/shell/bars/StatusBar';
import { FpsMeter } from '../src/shell/host/fps_meter';
import { setLocale } from '../src/translations';

function drawn(rate: number, seconds: number, start = 0): FpsMeter {
  const meter = new FpsMeter();
  const frames = Math.round(rate * seconds);
  for (let i = 0; i < frames; i++) meter.frame(start + (i * 1000) / rate);
  return meter;
}

describe('the web frame rate', () => {
  test.each([
    [50, 'good'],
    [30, 'mid'],
    [29, 'low'],
    [60, 'good'],
  ])('%i frames a second read as %s', (rate, cls) => {
    const meter = drawn(rate, 3);
    const reading = meter.read(3000 - 1000 / rate + 1);
    expect(reading.state).toBe('active');
    expect(Math.abs(reading.fps! - rate)).toBeLessThanOrEqual(1);
    expect(fpsClass(reading.fps, reading.state)).toBe(cls);
  });

  test('the first second measures, a second without frames is idle, not low', () => {
    const meter = drawn(60, 0.5);
    expect(meter.read(500)).toEqual({ fps: null, state: 'measuring' });
    expect(meter.read(2600)).toEqual({ fps: null, state: 'idle' });
    expect(fpsClass(null, 'idle')).toBeNull();
    // Drawing again starts a fresh measuring second.
    meter.frame(3000);
    expect(meter.read(3100).state).toBe('measuring');
  });

  test('counts are grouped as the language writes numbers', () => {
    expect(formatCount(12345)).toBe('12,345');
    setLocale('de');
    try {
      expect(formatCount(12345)).toBe('12.345');
    } finally {
      setLocale('en');
    }
  });
});
