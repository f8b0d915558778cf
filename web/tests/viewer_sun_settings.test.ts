import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { t } from '../src/translations';
import {
  DEFAULT_SUN_DIRECTION,
  environmentRecord,
  shadowOptions,
  sunEnvironment,
} from '../src/viewer/sun/environment';
import {
  loadRenderQuality,
  RENDER_QUALITY_STORAGE_KEY,
  visualEnhancement,
} from '../src/viewer/sun/render_quality';
import {
  defaultSunSky,
  loadSunSky,
  sanitizeSunSky,
  SUNSKY_STORAGE_KEY,
  todayLocal,
} from '../src/viewer/sun/settings';
import {
  DAY_SKY,
  luminance,
  scaleSaturation,
  skyBackground,
  skyGradient,
} from '../src/viewer/sun/sky';
import { studyAdvance, studyStart, SunStore } from '../src/viewer/sun/store';
import {
  clearCache,
  formatCacheUsage,
  shadowQualityTitle,
  submitCacheLimit,
} from '../src/viewer/sun/viewer_settings';
import { installBridge, type FakeBridge } from './fake_bridge';

const NOW = new Date(2026, 4, 7, 10, 0, 0);

afterEach(() => window.localStorage.clear());

describe('stored sun and sky settings', () => {
  test('absent or malformed storage gives the defaults', () => {
    expect(loadSunSky(NOW)).toEqual(defaultSunSky(NOW));
    for (const text of ['{', 'null', '[1,2]', '"x"', '42']) {
      window.localStorage.setItem(SUNSKY_STORAGE_KEY, text);
      expect(loadSunSky(NOW)).toEqual(defaultSunSky(NOW));
    }
    expect(defaultSunSky(NOW)).toEqual({
      enabled: false,
      timeOfDay: 13,
      date: '2026-05-07',
      shadows: true,
      sunIntensity: 0.4,
      ambientIntensity: 0.775,
      softness: 0.3,
      exposure: 0.85,
      skyEnabled: false,
      shadowResolution: 0,
      shadowSunAngle: 0.53,
    });
  });

  test.each([
    ['shadowResolution', 3000, 0],
    ['shadowResolution', 2048, 2048],
    ['shadowResolution', '4096', 0],
    ['timeOfDay', 30, 24],
    ['timeOfDay', -1, 0],
    ['timeOfDay', 'noon', 13],
    ['sunIntensity', 5, 2],
    ['ambientIntensity', -1, 0],
    ['softness', 1.5, 1],
    ['exposure', 0.1, 0.2],
    ['exposure', null, 0.85],
    ['shadowSunAngle', 0, 0.1],
    ['shadowSunAngle', 9, 5],
    ['enabled', 'true', false],
    ['shadows', false, false],
    ['date', '2024-02-29', '2024-02-29'],
    ['date', '2023-02-29', '2026-05-07'],
    ['date', '2024-2-9', '2026-05-07'],
    ['date', '07.05.2026', '2026-05-07'],
    ['date', 20240229, '2026-05-07'],
  ])('stored %s %j loads as %j', (key, stored, loaded) => {
    window.localStorage.setItem(SUNSKY_STORAGE_KEY, JSON.stringify({ [key]: stored }));
    expect(loadSunSky(NOW)[key as keyof ReturnType<typeof loadSunSky>]).toEqual(loaded);
  });

  test('today is the local date', () => {
    expect(todayLocal(new Date(2026, 0, 2, 23, 59))).toBe('2026-01-02');
  });
});

describe('sun store and solar study', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('every setter saves; reset keeps the sun switch; lighting reset keeps the time', () => {
    const store = new SunStore();
    store.update({ enabled: true, timeOfDay: 9, sunIntensity: 9, shadowResolution: 1024 });
    const stored = JSON.parse(window.localStorage.getItem('norvel:sunsky')!) as Record<
      string,
      unknown
    >;
    expect(stored).toMatchObject({
      enabled: true,
      timeOfDay: 9,
      sunIntensity: 2,
      shadowResolution: 1024,
    });
    store.resetLighting();
    expect(store.settings.value).toMatchObject({
      timeOfDay: 9,
      sunIntensity: 0.4,
      shadowResolution: 0,
    });
    store.resetAll();
    expect(store.settings.value).toMatchObject({ enabled: true, timeOfDay: 13 });
  });

  test('play restarts at 6:00 from 18:00, turns the sun on, advances 4 minutes each 80 ms', () => {
    const store = new SunStore();
    store.update({ timeOfDay: 18 });
    store.play();
    expect(store.settings.value).toMatchObject({ enabled: true, timeOfDay: 6 });
    vi.advanceTimersByTime(80 * 15);
    expect(store.settings.value.timeOfDay).toBeCloseTo(7, 9);
    store.update({ enabled: false });
    expect(store.playing.value).toBe(false);
    vi.advanceTimersByTime(800);
    expect(store.settings.value.timeOfDay).toBeCloseTo(7, 9);
  });

  test.each([
    [17.5, 17.5],
    [18, 6],
    [20, 6],
  ])('a study from %s starts at %s', (from, start) => {
    expect(studyStart(from)).toBe(start);
  });

  test('past 18:00 the study wraps to 6:00 plus the excess', () => {
    expect(studyAdvance(17.95)).toBeCloseTo(6 + (17.95 + 4 / 60 - 18), 9);
    expect(studyAdvance(12)).toBeCloseTo(12 + 4 / 60, 9);
    expect(studyAdvance(18 - 4 / 60)).toBeCloseTo(18, 9);
  });
});

describe('environment, sky and shadows', () => {
  test('absent fields and degenerate directions take the defaults', () => {
    const e = environmentRecord({ sunDirection: [0, 1e-7, 0], sunSoftness: 4 });
    expect(e.sunDirection).toEqual(DEFAULT_SUN_DIRECTION);
    expect(Math.hypot(...DEFAULT_SUN_DIRECTION)).toBeCloseTo(1, 12);
    expect(DEFAULT_SUN_DIRECTION[0] / DEFAULT_SUN_DIRECTION[1]).toBeCloseTo(-0.45, 12);
    expect(e).toMatchObject({
      sunColor: [1, 1, 1],
      sunIntensity: 0.4,
      skyColor: [0.34, 0.35, 0.36],
      groundColor: [0.24, 0.2, 0.17],
      ambientIntensity: 0.775,
      fillIntensity: 0.1,
      rimIntensity: 0.05,
      sunSoftness: 1,
      exposure: 0.85,
      skyEnabled: false,
    });
    expect(environmentRecord({ sunDirection: [0, 2, 0] }).sunDirection).toEqual([0, 1, 0]);
  });

  test('with the sun off the sky uses the default direction height', () => {
    const settings = { ...defaultSunSky(NOW), skyEnabled: true };
    const off = sunEnvironment(settings, [0, -1, 0]);
    expect(off.sunDirection).toEqual(DEFAULT_SUN_DIRECTION);
    expect(off.sky).toEqual(skyBackground(DEFAULT_SUN_DIRECTION[1]));
    const on = sunEnvironment({ ...settings, enabled: true }, [0, -1, 0]);
    expect(on.sunDirection).toEqual([0, -1, 0]);
    expect(on.sky).toEqual(skyBackground(-1));
  });

  test.each([
    [-1, 'night'],
    [1, 'day'],
  ])('at sun height %s the gradient is the %s set', (s, which) => {
    const g = skyGradient(s);
    if (which === 'day') expect(g).toEqual(DAY_SKY);
    else expect(g.zenith).toEqual([0.012, 0.016, 0.035]);
  });

  test('the golden hour sits between dawn and day', () => {
    const g = skyGradient(0.17);
    g.horizon.forEach((v, i) => expect(v).toBeCloseTo([0.95, 0.55, 0.28][i]!, 9));
  });

  test('saturation scaling keeps the luminance and never goes below 0', () => {
    const c = [0.66, 0.78, 0.9] as const;
    expect(luminance(scaleSaturation(c, 1.6))).toBeCloseTo(luminance(c), 9);
    expect(Math.min(...scaleSaturation([0.9, 0.05, 0.05], 3))).toBe(0);
  });

  test('the day ground is the full ground colour, night ground is darker', () => {
    skyBackground(1).ground.forEach((v, i) => expect(v).toBeCloseTo([0.5, 0.48, 0.39][i]!, 9));
    expect(skyBackground(-1).ground[0]).toBeLessThan(0.05);
  });

  test('shadows only while the sun is on and casts them', () => {
    const d = defaultSunSky(NOW);
    expect(shadowOptions(d)).toBeNull();
    expect(shadowOptions({ ...d, enabled: true, shadows: false })).toBeNull();
    expect(shadowOptions({ ...d, enabled: true, shadowResolution: 2048 })).toEqual({
      enabled: true,
      resolution: 2048,
      sunAngleDeg: 0.53,
    });
  });

  test.each([
    [null, { separationLines: true, quality: 'low', intensity: 0.5, contactShading: 'off' }],
    [
      { edges: 'high', ao: 'low' },
      { separationLines: true, quality: 'high', intensity: 0.7, contactShading: 'low' },
    ],
    [
      { edges: 'off', ao: 'bad' },
      { separationLines: false, quality: 'low', intensity: 0.5, contactShading: 'off' },
    ],
  ])('render quality %j', (stored, enhancement) => {
    if (stored) window.localStorage.setItem(RENDER_QUALITY_STORAGE_KEY, JSON.stringify(stored));
    expect(visualEnhancement(loadRenderQuality())).toEqual(enhancement);
  });
});

describe('viewer settings commands', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installBridge(() => null);
  });
  afterEach(() => bridge.uninstall());

  test.each(['0', '12.5', '513', '', ' ', '-3', '1e2', 'abc'])(
    'cache limit %j shows the whole-number message and sends nothing',
    async (text) => {
      const r = await submitCacheLimit(text);
      expect(r.ok).toBe(false);
      if (!r.ok) expect(t(r.messageKey)).toBe('Enter a whole number from 1 to 512 GiB.');
      expect(bridge.calls).toEqual([]);
    },
  );

  test.each([
    ['1', 1],
    ['512', 512],
    [' 64 ', 64],
  ])('cache limit %j is sent as %s GiB', async (text, gib) => {
    expect(await submitCacheLimit(text)).toEqual({ ok: true });
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['renderer_geometry_cache_set', { gib }],
    ]);
  });

  test.each([
    ['all', {}, 'Cache cleared. Open models were kept.'],
    ['ifc', { scope: 'ifc' }, 'IFC cache cleared. Open models were kept.'],
    ['scans', { scope: 'scans' }, 'Point-cloud cache cleared. Open scans were kept.'],
  ] as const)('clearing %s sends %j', async (scope, args, text) => {
    expect(t(await clearCache(scope))).toBe(text);
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['renderer_geometry_cache_clear', args],
    ]);
  });

  test.each([
    [0, '0 MB'],
    [-5, '0 MB'],
    [Number.NaN, '0 MB'],
    ['12', '0 MB'],
    [512 * 1024 * 1024, '512 MB'],
    [1.5 * 1024 ** 3, '1.5 GiB'],
    [1024 ** 3 + 12345678, '1.01 GiB'],
  ])('usage %s shows %s', (bytes, text) => {
    expect(formatCacheUsage(bytes)).toBe(text);
  });

  test('shadow quality titles', () => {
    expect(shadowQualityTitle(2048, 'auto')).toBe('2048 × 2048');
    expect(shadowQualityTitle(0, t('settings.viewer.shadowAutoTitle'))).toBe(
      'Choose the best shadow-map resolution for this GPU',
    );
  });
});
