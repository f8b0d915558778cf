import * as SunCalc from 'suncalc';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { resetResolutionForTests } from '../../src/data/crs/resolve';
import type { ModelData } from '../../src/data/sync/store';
import { pageModels } from '../../src/data/sync/models';
import {
  modelFrames,
  pageGeorefStore,
  setModelFrame,
  sunSite,
  watchGeoreferences,
  watchNativeFrames,
} from '../../src/panels/georef/page';
import { signal } from '@preact/signals';
import { computeModelCenterInIfcMeters } from '../../src/data/crs/reproject';
import { yUpBox, type Box } from '../../src/data/sync/geometry_index';
import { groundDistance } from '../crs/geo_helpers';
import { fixtureRecords } from './georef_fixture';
import { siteInstant, sunPanelTexts, sunPosition } from '../../src/viewer/sun/position';
import { tf, t } from '../../src/translations';
import { geoSample, haveGeoSamples } from '../crs/geo_helpers';
import { pageModel } from '../page_model';

const DEG = 180 / Math.PI;
let stop: (() => void) | null = null;
beforeEach(() => {
  window.localStorage.clear();
  resetResolutionForTests();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  stop?.();
  stop = null;
  pageModels.value = [];
  modelFrames.value = new Map();
});

test('a frame the 3D view reports gives the model its footprint', async () => {
  const records = fixtureRecords({ conversion: { e: 458_000, n: 5_438_000 }, site: [49, 8] });
  const store = {
    schema: 'IFC4',
    lengthUnitScale: 1,
    geometryIds: () => [],
    modelStore: () => records,
  };
  pageModels.value = [pageModel({ id: 'f', name: 'f.ifc', store: store as unknown as ModelData })];
  stop = watchGeoreferences();
  await vi.waitFor(() => expect(pageGeorefStore().state('f').status).toBe('ok'));
  expect(pageGeorefStore().state('f').footprint).toBeNull();
  const box = { min: { x: -10, y: 0, z: -5 }, max: { x: 10, y: 3, z: 5 } };
  setModelFrame('f', {
    originShift: { x: 0, y: 0, z: 0 },
    originalBounds: box,
    shiftedBounds: box,
  });
  await vi.waitFor(() => expect(pageGeorefStore().state('f').footprint).toHaveLength(5));
  expect(pageGeorefStore().state('f').key.endsWith('|frame')).toBe(true);
});

// The native layout has no web viewer to report frames: the renderer's element table of the
// model gives it, so the centre is where the native view draws the model, not its local origin.
test("in the native layout the frame follows the renderer's element table", async () => {
  const records = fixtureRecords({ conversion: { e: 458_000, n: 5_438_000 }, site: [49, 8] });
  const store = {
    schema: 'IFC4',
    lengthUnitScale: 1,
    geometryIds: () => [],
    modelStore: () => records,
  };
  pageModels.value = [pageModel({ id: 'n', name: 'n.ifc', store: store as unknown as ModelData })];
  // World boxes are Z up, as the renderer holds them.
  const table = signal<Box | null>(null);
  const stopFrames = watchNativeFrames((m) =>
    m.id === 'n' && table.value ? { box: table.value } : null,
  );
  stop = watchGeoreferences();
  await vi.waitFor(() => expect(pageGeorefStore().state('n').status).toBe('ok'));
  const origin = pageGeorefStore().state('n');
  expect(modelFrames.value.has('n')).toBe(false);

  table.value = yUpBox([100, 200, 0], [120, 220, 9]);
  await vi.waitFor(() => expect(pageGeorefStore().state('n').footprint).toHaveLength(5));
  const frame = modelFrames.value.get('n')!;
  expect(computeModelCenterInIfcMeters(frame)).toEqual({ x: 110, y: 210, z: 4.5 });
  const placed = pageGeorefStore().state('n');
  expect(groundDistance(origin as never, placed as never)).toBeCloseTo(Math.hypot(110, 210), 0);

  // The same table again leaves the frames as they are; a moved one replaces the frame.
  const frames = modelFrames.value;
  table.value = yUpBox([100, 200, 0], [120, 220, 9]);
  expect(modelFrames.value).toBe(frames);
  table.value = yUpBox([0, 0, 0], [20, 20, 9]);
  expect(computeModelCenterInIfcMeters(modelFrames.value.get('n'))).toEqual({
    x: 10,
    y: 10,
    z: 4.5,
  });
  stopFrames();
});

describe.skipIf(!haveGeoSamples)('the real sun over the UTM sample', () => {
  async function loadUtm() {
    const records = geoSample('utm');
    const store = {
      schema: 'IFC4X3',
      lengthUnitScale: 0.001,
      geometryIds: () => [],
      modelStore: () => records,
    } as unknown as ModelData;
    pageModels.value = [pageModel({ id: 'utm', name: 'geographic-referencing-utm.ifc', store })];
    // Resolved with no view open: the watcher resolves every georeferenced model.
    stop = watchGeoreferences();
    await vi.waitFor(() => expect(sunSite.value).not.toBeNull());
    return sunSite.value!;
  }

  test('at noon on 2024-06-21 it agrees with suncalc and the panel names the site', async () => {
    const site = await loadUtm();
    expect(site.modelName).toBe('geographic-referencing-utm.ifc');
    expect(pageGeorefStore().state('utm').status).toBe('ok');
    const settings = { date: '2024-06-21', timeOfDay: 12 };
    const p = sunPosition(settings, site);
    expect(p.source).toBe('site');
    const oracle = SunCalc.getPosition(
      new Date(siteInstant('2024-06-21', 12, site.longitude)),
      site.latitude,
      site.longitude,
    );
    // suncalc 2 answers in degrees, azimuth clockwise from north, altitude refraction-corrected.
    const altitude = oracle.altitude;
    const azimuth = oracle.azimuth;
    expect(Math.abs(p.altitude - altitude)).toBeLessThan(0.5);
    expect(altitude).toBeCloseTo(64.35, 0);
    // The direction's azimuth (true north 0 here): x = cos alt · sin a, z = −cos alt · cos a.
    const ours = (Math.atan2(p.direction[0], -p.direction[2]) * DEG + 360) % 360;
    expect(Math.abs(ours - azimuth)).toBeLessThan(0.5);
    expect(azimuth).toBeCloseTo(179, 0);
    const [line] = sunPanelTexts(p, site);
    expect(tf(line!.key, line!.values!)).toMatch(
      /^Real sun position for 49\.0956°, 8\.4337° \(from geographic-referencing-utm\.ifc\)\.$/,
    );
  });

  test('at 23:00 the sun is below the horizon and the arc is shown', async () => {
    const site = await loadUtm();
    const p = sunPosition({ date: '2024-06-21', timeOfDay: 23 }, site);
    expect(p).toMatchObject({ source: 'generic', belowHorizon: true });
    expect(t(sunPanelTexts(p, site)[0]!.key)).toBe(
      'The sun is below the horizon at this time — showing the generic day arc instead.',
    );
  });
});
