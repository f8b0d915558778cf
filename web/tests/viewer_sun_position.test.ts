import { describe, expect, test } from 'vitest';
import { t, tf } from '../src/translations';
import {
  formatTimeOfDay,
  genericArc,
  pickSite,
  siteInstant,
  solarPosition,
  sunPanelTexts,
  sunPosition,
  type SunSite,
} from '../src/viewer/sun/position';

const RAD = Math.PI / 180;
const EQUATOR: SunSite = {
  label: 'Null Island',
  modelName: 'm.ifc',
  latitude: 0,
  longitude: 0,
  trueNorth: 0,
};

describe('real sun position', () => {
  test('at latitude 0, longitude 0, on an equinox at 12:00 the sun is near the zenith', () => {
    const p = sunPosition({ date: '2025-03-20', timeOfDay: 12 }, EQUATOR);
    expect(p.source).toBe('site');
    expect(p.direction[1]).toBeGreaterThan(0.995);
    expect(Math.hypot(...p.direction)).toBeCloseTo(1, 9);
  });

  test('the morning sun at the equator stands in the east (+X), the evening sun in the west', () => {
    const morning = sunPosition({ date: '2025-03-20', timeOfDay: 8 }, EQUATOR);
    const evening = sunPosition({ date: '2025-03-20', timeOfDay: 16 }, EQUATOR);
    expect(morning.direction[0]).toBeGreaterThan(0.8);
    expect(evening.direction[0]).toBeLessThan(-0.8);
    // 8:00 UTC is 7:52 true solar time on this day (equation of time about −7.4 min).
    expect(morning.altitude).toBeCloseTo(28.15, 1);
  });

  test('the midsummer noon sun at 52° N stands south at about 61.5°', () => {
    const site = { ...EQUATOR, latitude: 52, longitude: 13 };
    const instant = siteInstant('2025-06-21', 12, 13);
    const { altitude, azimuth } = solarPosition(instant, 52, 13);
    expect(altitude).toBeGreaterThan(60.5);
    expect(altitude).toBeLessThan(62);
    expect(azimuth).toBeGreaterThan(170);
    expect(azimuth).toBeLessThan(190);
    // South is +Z in the viewer (north is −Z), and true north turns the direction with it.
    const p = sunPosition({ date: '2025-06-21', timeOfDay: 12 }, site);
    expect(p.direction[2]).toBeGreaterThan(0.4);
    const turned = sunPosition({ date: '2025-06-21', timeOfDay: 12 }, { ...site, trueNorth: 90 });
    expect(turned.direction[0]).toBeCloseTo(-p.direction[2], 1);
  });

  test('the instant is midnight UTC plus the local hour less the longitude', () => {
    expect(siteInstant('2025-03-20', 12, 30)).toBe(Date.UTC(2025, 2, 20, 10));
    expect(siteInstant('2025-03-20', 1, -45)).toBe(Date.UTC(2025, 2, 20, 4));
  });

  test('with the site sun below the horizon the generic arc is used and the panel says so', () => {
    const p = sunPosition({ date: '2025-03-20', timeOfDay: 23 }, EQUATOR);
    expect(p).toMatchObject({ source: 'generic', belowHorizon: true });
    expect(p.direction).toEqual(genericArc(23).direction);
    const texts = sunPanelTexts(p, EQUATOR);
    expect(texts.map((x) => x.key)).toEqual([
      'canvas.sunSky.belowHorizon',
      'canvas.sunSky.genericArc',
    ]);
    expect(t(texts[0]!.key)).toBe(
      'The sun is below the horizon at this time — showing the generic day arc instead.',
    );
    expect(tf(texts[1]!.key, texts[1]!.values!)).toBe(
      'Sun 6° above the horizon — a plain east→west arc, no georeference used.',
    );
  });

  test('panel texts with the sun up and without a site', () => {
    const up = sunPosition({ date: '2025-03-20', timeOfDay: 12 }, EQUATOR);
    const [real] = sunPanelTexts(up, EQUATOR);
    expect(tf(real!.key, real!.values!)).toBe('Real sun position for Null Island (from m.ifc).');
    const none = sunPanelTexts(sunPosition({ date: '2025-03-20', timeOfDay: 12 }, null), null);
    expect(t(none[0]!.key)).toBe(
      'No georeferenced model loaded, so this is a generic day arc, not a solar study.',
    );
    expect(t(none[0]!.link!)).toBe("Set a location in the Location tab of the model's properties");
    expect(tf(none[1]!.key, none[1]!.values!)).toBe(
      'Sun 68° above the horizon — a plain east→west arc, no georeference used.',
    );
  });
});

describe('generic arc', () => {
  test.each([
    [5, 6, [Math.cos(6 * RAD), Math.sin(6 * RAD), 0]],
    [6, 6, [Math.cos(6 * RAD), Math.sin(6 * RAD), 0]],
    [12, 68, [0, Math.sin(68 * RAD), -Math.cos(68 * RAD)]],
    [18, 6, [-Math.cos(6 * RAD), Math.sin(6 * RAD), 0]],
    [23, 6, [-Math.cos(6 * RAD), Math.sin(6 * RAD), 0]],
    [9, 68 * Math.sin(Math.PI / 4), null],
  ] as const)('at %s:00 the altitude is %s°', (hour, altitude, direction) => {
    const arc = genericArc(hour);
    expect(arc.altitude).toBeCloseTo(altitude, 9);
    if (direction) arc.direction.forEach((v, i) => expect(v).toBeCloseTo(direction[i]!, 9));
  });

  test('5:00 gives exactly the 6:00 direction', () => {
    expect(genericArc(5)).toEqual(genericArc(6));
    expect(sunPosition({ date: '2025-01-01', timeOfDay: 5 }, null).direction).toEqual(
      genericArc(6).direction,
    );
  });
});

describe('site choice and times', () => {
  test('the first model whose georeferencing resolved is the site', () => {
    const site = pickSite([
      { name: 'a', georeferencing: null },
      { name: 'b', georeferencing: { status: 'failed', latitude: 1, longitude: 1 } },
      { name: 'c', georeferencing: { status: 'ok', latitude: 48.1, longitude: null } },
      {
        name: 'd',
        georeferencing: { status: 'ok', latitude: 48.1, longitude: 11.5, label: 'Munich' },
      },
      { name: 'e', georeferencing: { status: 'ok', latitude: 1, longitude: 2, trueNorth: 30 } },
    ]);
    expect(site).toEqual({
      label: 'Munich',
      modelName: 'd',
      latitude: 48.1,
      longitude: 11.5,
      trueNorth: 0,
    });
    expect(pickSite([{ name: 'x' }])).toBeNull();
  });

  test.each([
    [0, '00:00'],
    [13, '13:00'],
    [6.5, '06:30'],
    [13.999, '14:00'],
    [23.995, '23:59'],
    [24, '23:59'],
  ])('%s h shows as %s', (h, text) => {
    expect(formatTimeOfDay(h)).toBe(text);
  });
});
