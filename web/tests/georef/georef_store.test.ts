import { beforeEach, describe, expect, test, vi } from 'vitest';
import { PageEditStore } from '../../src/data/edit/edit_store';
import { resetResolutionForTests } from '../../src/data/crs/resolve';
import { GeorefStore, type GeoModel } from '../../src/panels/georef/store';
import { geoSample, groundDistance, haveGeoSamples } from '../crs/geo_helpers';
import { fixtureRecords, records } from './georef_fixture';

beforeEach(() => {
  window.localStorage.clear();
  resetResolutionForTests();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

function storeOf(models: GeoModel[]) {
  const edits = new PageEditStore({ models: () => [] });
  return { edits, geo: new GeorefStore(() => models, edits) };
}

const dms = (d: number, m: number, s: number) => d + m / 60 + s / 3600;
const UTM_SITE = { lat: dms(49, 5, 43.9837), lon: dms(8, 26, 1.2473) };

describe('level of georeferencing', () => {
  test.each([
    ['a real conversion', { conversion: { e: 458_000, n: 5_438_000 } }, 'l50', false],
    [
      'a placeholder conversion with a site',
      { conversion: { e: 0, n: 0 }, site: [49.1, 8.4] },
      'l20',
      true,
    ],
    ['a site only', { site: [49.1, 8.4] }, 'l20', false],
    ['a placeholder without a site', { conversion: { e: 0, n: 0 } }, 'le10', true],
    ['nothing', {}, 'le10', false],
  ] as const)('%s', (_l, fixture, bucket, placeholder) => {
    const { geo } = storeOf([
      { id: 'm', name: 'm', records: fixtureRecords(fixture as never), lengthUnitScale: 1 },
    ]);
    expect(geo.loGeoRefStatus('m')).toEqual({ bucket, placeholder });
  });
});

describe('resolution', () => {
  test('a site-only model resolves through its UTM anchor', async () => {
    const { geo } = storeOf([
      { id: 'm', name: 'm', records: fixtureRecords({ site: [52.1, 5.2] }), lengthUnitScale: 1 },
    ]);
    await geo.resolve('m', null);
    const s = geo.state('m');
    expect(s.status).toBe('ok');
    expect(groundDistance({ lat: s.lat!, lon: s.lon! }, { lat: 52.1, lon: 5.2 })).toBeLessThan(
      0.01,
    );
    expect(geo.metricAnchor('m')?.projectedCRS.name).toBe('EPSG:32631');
  });

  test('an unknown CRS stays unresolved', async () => {
    const { geo } = storeOf([
      {
        id: 'm',
        name: 'm',
        records: fixtureRecords({ conversion: { e: 1, n: 2, crs: 'Office grid' } }),
        lengthUnitScale: 1,
      },
    ]);
    await geo.resolve('m', null);
    expect(geo.state('m').status).toBe('unresolved');
  });

  test('a result whose key changed meanwhile is dropped', async () => {
    const models: GeoModel[] = [
      {
        id: 'm',
        name: 'm',
        records: fixtureRecords({ conversion: { e: 458_000, n: 5_438_000 } }),
        lengthUnitScale: 1,
      },
    ];
    const { geo, edits } = storeOf(models);
    const first = geo.resolve('m', null);
    await geo.applyEdit('m', {
      crsName: 'EPSG:25832',
      eastings: 500_000,
      northings: 5_000_000,
      orthogonalHeight: 0,
      rotationDeg: 0,
      scale: null,
    });
    const second = geo.resolve('m', null);
    await Promise.all([first, second]);
    expect(edits.georefEditFor('m')).not.toBeNull();
    // 500000 E is the zone's central meridian, 9°E.
    expect(geo.state('m').lon).toBeCloseTo(9, 6);
  });
});

describe('editing', () => {
  test('copying to a model without IfcSite writes the others', async () => {
    const models: GeoModel[] = [
      {
        id: 'src',
        name: 'source',
        records: fixtureRecords({
          conversion: { e: 458_000, n: 5_438_000, scale: 0.001 },
          site: [49, 8],
        }),
        lengthUnitScale: 0.001,
      },
      {
        id: 'metre',
        name: 'metre model',
        records: fixtureRecords({ site: [49, 8] }),
        lengthUnitScale: 1,
      },
      { id: 'bare', name: 'no site', records: fixtureRecords({ site: null }), lengthUnitScale: 1 },
    ];
    const { geo, edits } = storeOf(models);
    expect(await geo.copyTo('src', ['metre', 'bare'])).toBe(1);
    const copied = edits.georefEditFor('metre') as {
      scale: number;
      crsName: string;
      eastings: number;
    };
    // The scale follows the units: millimetres to metres.
    expect(copied.scale).toBeCloseTo(1, 12);
    expect(copied.crsName).toBe('EPSG:25832');
    expect(edits.georefEditFor('bare')).toBeNull();
    // One undo step takes the whole copy back.
    expect(edits.undo()).toBe(true);
    expect(edits.georefEditFor('metre')).toBeNull();
  });

  test('applying a site reference needs an IfcSite and a valid position', () => {
    const { geo } = storeOf([
      { id: 'a', name: 'a', records: fixtureRecords({ site: [1, 2] }), lengthUnitScale: 1 },
      { id: 'b', name: 'b', records: fixtureRecords({ site: null }), lengthUnitScale: 1 },
    ]);
    expect(geo.applySiteRef('a', { lat: 91, lon: 0 })).toBe(false);
    expect(geo.applySiteRef('b', { lat: 10, lon: 10 })).toBe(false);
    expect(geo.applySiteRef('a', { lat: 10, lon: 10 })).toBe(true);
    expect(geo.siteRefFor('a')).toEqual({ lat: 10, lon: 10 });
  });
});

describe('IFC2X3 property sets', () => {
  const value = (id: number, name: string, v: unknown) => ({
    id,
    type: 'IfcPropertySingleValue',
    attrs: [name, null, v, null],
  });
  const ifc2x3 = () =>
    records([
      {
        id: 1,
        type: 'IfcGeometricRepresentationContext',
        attrs: [null, 'Model', 3, 1e-5, null, null],
      },
      {
        id: 2,
        type: 'IfcSite',
        attrs: [
          'g',
          null,
          'Site',
          null,
          null,
          null,
          null,
          null,
          '.ELEMENT.',
          [49, 5, 43, 983700],
          [8, 26, 1, 247300],
          0,
          null,
          null,
        ],
      },
      value(10, 'Eastings', ['IFCLENGTHMEASURE', 458_657.3]),
      value(11, 'Northings', ['IFCLENGTHMEASURE', 5_438_232.25]),
      value(12, 'OrthogonalHeight', ['IFCLENGTHMEASURE', 113.7]),
      value(13, 'XAxisAbscissa', ['IFCREAL', 0.270600445976]),
      value(14, 'XAxisOrdinate', ['IFCREAL', 0.962691746426]),
      value(15, 'Name', ['IFCLABEL', 'EPSG:25832']),
      {
        id: 20,
        type: 'IfcPropertySet',
        attrs: ['p1', null, 'ePSet_MapConversion', null, [10, 11, 12, 13, 14]],
      },
      { id: 21, type: 'IfcPropertySet', attrs: ['p2', null, 'ePSet_ProjectedCRS', null, [15]] },
    ]);

  test('read as a map conversion at level 50, edited in place as property sets', async () => {
    const { geo, edits } = storeOf([{ id: 'x', name: 'x', records: ifc2x3(), lengthUnitScale: 1 }]);
    expect(geo.displayedInfo('x').source).toBe('ePSetMapConversion');
    expect(geo.loGeoRefStatus('x').bucket).toBe('l50');
    await geo.resolve('x', null);
    expect(
      groundDistance({ lat: geo.state('x').lat!, lon: geo.state('x').lon! }, UTM_SITE),
    ).toBeLessThan(0.05);
    expect(
      await geo.applyEdit('x', {
        crsName: 'EPSG:25832',
        eastings: 458_700,
        northings: 5_438_232.25,
        orthogonalHeight: 113.7,
        rotationDeg: 74.3,
        scale: null,
      }),
    ).toBe(true);
    expect(edits.georefEditFor('x')).toMatchObject({ target: 2, asPropertySets: true });
    expect(geo.displayedInfo('x').source).toBe('ePSetMapConversion');
  });
});

describe.skipIf(!haveGeoSamples)('the UTM sample', () => {
  const utm = (): GeoModel => ({
    id: 'utm',
    name: 'utm',
    records: geoSample('utm'),
    lengthUnitScale: 0.001,
  });

  test('resolves onto its site reference with level 50 and grid north 74.30°', async () => {
    const { geo } = storeOf([utm()]);
    expect(geo.loGeoRefStatus('utm').bucket).toBe('l50');
    expect(geo.gridNorthDeg('utm')!.toFixed(2)).toBe('74.30');
    await geo.resolve('utm', null);
    const s = geo.state('utm');
    expect(s.status).toBe('ok');
    expect(groundDistance({ lat: s.lat!, lon: s.lon! }, UTM_SITE)).toBeLessThan(0.05);
    expect(s.crsCheck).toBe('ok');
  });

  test('Apply updates the conversion in place, moves the site reference, undo restores both', async () => {
    const { geo, edits } = storeOf([utm()]);
    const ok = await geo.applyEdit('utm', {
      crsName: 'EPSG:25832',
      eastings: 458_757.3,
      northings: 5_438_232.25,
      orthogonalHeight: 113.7,
      rotationDeg: 74.3,
      scale: null,
    });
    expect(ok).toBe(true);
    const edit = edits.georefEditFor('utm') as { target: number; eastings: number };
    expect(edit.target).toBe(2);
    const site = geo.siteRefFor('utm')!;
    // 100 m east of the old origin.
    expect(groundDistance(site, UTM_SITE)).toBeCloseTo(100, 0);
    expect(geo.displayedInfo('utm').mapConversion?.eastings).toBe(458_757.3);
    expect(edits.undo()).toBe(true);
    expect(edits.georefEditFor('utm')).toBeNull();
    expect(groundDistance(geo.siteRefFor('utm')!, UTM_SITE)).toBeLessThan(1e-6);
  });

  test('the rigid operation writes a new conversion instead', async () => {
    const { geo, edits } = storeOf([
      { id: 'r', name: 'r', records: geoSample('rigid-operation'), lengthUnitScale: 1 },
    ]);
    await geo.resolve('r', null);
    expect(geo.state('r')).toMatchObject({ status: 'ok' });
    expect(geo.state('r').lat).toBeCloseTo(46.3623297, 7);
    expect(geo.state('r').lon).toBeCloseTo(14.0902217, 7);
    await geo.applyEdit('r', {
      crsName: 'EPSG:4258',
      eastings: 14.1,
      northings: 46.3,
      orthogonalHeight: 475,
      rotationDeg: 0,
      scale: null,
    });
    expect((edits.georefEditFor('r') as { target: number }).target).toBe(0);
  });
});

// The native layout's records arrive after the model: an early read that finds nothing must not
// hide the conversion the records hold once they are in.
describe('records that arrive late', () => {
  test('finding no georeference is not kept; a found one is kept for those records', () => {
    const full = fixtureRecords({ conversion: { e: 458_000, n: 5_438_000 }, site: [49, 8] });
    let arrived = false;
    let reads = 0;
    const late = {
      getEntity: (id: number) => (arrived ? full.getEntity(id) : null),
      getEntitiesByType: (type: string) => {
        reads++;
        return arrived ? full.getEntitiesByType(type) : [];
      },
    };
    const models: GeoModel[] = [{ id: 'n', name: 'n', records: late, lengthUnitScale: 1 }];
    const { geo } = storeOf(models);
    expect(geo.infoFor('n').hasGeoreference).toBe(false);
    arrived = true;
    expect(geo.infoFor('n')).toMatchObject({ hasGeoreference: true, source: 'mapConversion' });
    const after = reads;
    expect(geo.infoFor('n').mapConversion?.eastings).toBe(458_000);
    expect(reads).toBe(after);
    // Without records at all there is nothing, and nothing is kept either.
    const none: GeoModel[] = [{ id: 'x', name: 'x', records: null, lengthUnitScale: 1 }];
    expect(storeOf(none).geo.infoFor('x').hasGeoreference).toBe(false);
  });
});
