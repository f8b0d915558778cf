import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  loadEpsgIndex,
  loadEpsgIndexDatasetVersion,
  searchEpsgIndex,
} from '../../src/data/crs/epsg_index';
import {
  createEpsgCrsCatalog,
  getEpsgAreaOfUse,
  hullOf,
  isLonLatInAreaOfUse,
} from '../../src/data/crs/extents';
import {
  patchDatum,
  resetResolutionForTests,
  resolveEpsgCode,
  resolveProjection,
  type CrsLike,
} from '../../src/data/crs/resolve';
import {
  computeFootprintRing,
  reprojectFromLatLon,
  reprojectToLatLon,
  validateAnchor,
  type ViewFrame,
} from '../../src/data/crs/reproject';
import {
  desktopServices,
  loadDesktopServices,
  SERVICE_KEYS,
  serviceUrl,
} from '../../src/data/crs/services';
import { installBridge } from '../fake_bridge';
import { identifyWktCrs } from '../../src/data/crs/wkt';
import { effectiveScale } from '../../src/data/map_conversion';
import { extractGeoreference, gridNorthDeg, readSiteRef } from '../../src/data/crs/georef_info';
import {
  fakeService,
  geoSample,
  groundDistance,
  haveGeoSamples,
  type FakeService,
} from './geo_helpers';

const AMERSFOORT = '+towgs84=565.4171,50.3319,465.5524,1.9342,-1.6677,9.1019,4.0725';

beforeEach(() => {
  window.localStorage.clear();
  resetResolutionForTests();
});

describe('EPSG index', () => {
  test('is generated from the EPSG dataset with PROJ strings as projinfo gives them', async () => {
    const all = await loadEpsgIndex();
    expect(await loadEpsgIndexDatasetVersion()).toBe('10.076');
    const byCode = new Map(all.map((e) => [e.code, e]));
    // DHDN carries its published shift, Amersfoort none: the datum patch must add it.
    expect(byCode.get('31467')?.proj4).toContain('+towgs84=598.1,73.7,418.2');
    expect(byCode.get('28992')?.proj4).not.toContain('+towgs84');
    expect(byCode.get('28992')?.datum).toBe('Amersfoort');
    expect(byCode.get('5783')?.kind).toBe('Vertical');
    // Codes are unique and in ascending order.
    const codes = all.map((e) => Number(e.code));
    expect(new Set(codes).size).toBe(codes.length);
    expect([...codes].sort((a, b) => a - b)).toEqual(codes);
  });

  test.each([
    ['28992', '28992'],
    ['amersfoort / rd new', '28992'],
    ['etrs89 / utm zone 32n', '25832'],
    ['rijksdriehoeksmeting', '28992'],
    ['EPSG', null],
    ['2899', '28991'],
  ])('search %s finds %s', async (query, first) => {
    const hits = await searchEpsgIndex(query, { limit: 8 });
    expect(hits.length).toBeLessThanOrEqual(8);
    // Equal scores go by code, so a longer name that also matches may come first.
    if (first) expect(hits.map((h) => h.code)).toContain(first);
    else expect(hits.length).toBeGreaterThan(0);
    expect(hits.every((h) => !h.deprecated)).toBe(true);
  });
});

describe('resolveProjection', () => {
  const cases: [string, CrsLike, (def: string | null) => void][] = [
    [
      'an alias gets the datum shift of its EPSG datum',
      { name: 'RD New' },
      (d) => {
        expect(d).toContain('+proj=sterea');
        expect(d).toContain(AMERSFOORT);
      },
    ],
    [
      'an index shift is kept as it is',
      { name: 'EPSG:31467', geodeticDatum: 'ETRS89' },
      (d) => {
        expect(d?.match(/\+towgs84=/g)).toHaveLength(1);
        expect(d).toContain('598.1,73.7');
      },
    ],
    [
      'a southern map zone',
      { name: 'Local grid', mapZone: '33S' },
      (d) => expect(d).toBe('+proj=utm +zone=33 +south +datum=WGS84 +units=m +no_defs'),
    ],
    ['a zone beyond 60', { name: 'Local grid', mapZone: '61N' }, (d) => expect(d).toBeNull()],
    [
      'a code wins over the map zone',
      { name: 'EPSG:25832', mapZone: '33S' },
      (d) => expect(d).toContain('+zone=32'),
    ],
    [
      'a map zone wins over an alias',
      { name: 'etrs89', mapZone: '32N' },
      (d) => expect(d).toContain('+proj=utm +zone=32 +datum=WGS84'),
    ],
    [
      'a UTM phrase in the description',
      { name: 'x', description: 'ETRS89 UTM zone 31N' },
      (d) => expect(d).toContain('+zone=31 +datum'),
    ],
    ['an unknown name', { name: 'Gauss somewhere' }, (d) => expect(d).toBeNull()],
  ];
  test.each(cases)('%s', async (_label, crs, check) => {
    check(await resolveProjection(crs));
  });

  test('logs the approximate shift once per code', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    await resolveProjection({ name: 'RD New' });
    resetResolutionForTests({ keepLog: true });
    await resolveProjection({ name: 'EPSG:28992' });
    const lines = info.mock.calls.map((c) => String(c[0]));
    const shifts = lines.filter((l) =>
      l.endsWith('uses an approximate +towgs84 datum shift — expect metre-level XY differences.'),
    );
    expect(shifts).toHaveLength(1);
    expect(shifts[0]).toContain('28992');
  });

  test('codes from names and aliases', () => {
    expect(resolveEpsgCode({ name: 'epsg 25832' })).toBe('25832');
    expect(resolveEpsgCode({ name: ' Amersfoort / RD New ' })).toBe('28992');
    expect(resolveEpsgCode({ name: 'my grid' })).toBeNull();
  });
});

describe('datum patch', () => {
  test.each([
    [
      'grids are dropped and the datum table fills in',
      '+proj=tmerc +ellps=bessel +nadgrids=BETA2007.gsb +units=m',
      'Deutsches Hauptdreiecksnetz',
      '+proj=tmerc +ellps=bessel +units=m +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7',
    ],
    [
      'an existing shift stays, grids still dropped',
      '+proj=tmerc +nadgrids=x.gsb +towgs84=1,2,3 +units=m',
      'Amersfoort',
      '+proj=tmerc +towgs84=1,2,3 +units=m',
    ],
    [
      '@null grids are no grids',
      '+proj=merc +nadgrids=@null +units=m',
      'Unknown',
      '+proj=merc +nadgrids=@null +units=m',
    ],
  ])('%s', (_l, def, datum, want) => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    expect(patchDatum(def, '1', datum)).toBe(want);
  });

  test('a grid datum without a known shift warns once and is returned unchanged', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const def = '+proj=tmerc +nadgrids=ntv2.gsb +units=m';
    expect(patchDatum(def, '9', 'Some datum')).toBe('+proj=tmerc +units=m');
    patchDatum(def, '9', 'Some datum');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]?.[0])).toContain(
      'needs browser-unavailable datum grids and has no known +towgs84 fallback',
    );
  });
});

describe('EPSG registry', () => {
  let service: FakeService | null = null;
  afterEach(async () => {
    await service?.close();
    service = null;
  });

  test.each([
    ['<html><body>rate limited</body></html>', null],
    ['{"error": 1}', null],
    ['', null],
    ['+proj=utm +zone=40 +datum=WGS84 +units=m +no_defs', '+proj=utm +zone=40'],
  ])('an answer %j', async (body, want) => {
    service = await fakeService(() => ({ body }));
    window.localStorage.setItem(SERVICE_KEYS.epsgRegistry, `${service.url}/{code}.{format}`);
    const def = await resolveProjection({ name: 'EPSG:990001' });
    expect(service.hits).toEqual(['/990001.proj4']);
    if (want === null) expect(def).toBeNull();
    else expect(def).toContain(want);
  });

  test('without a registry setting nothing is fetched', async () => {
    const spy = vi.spyOn(globalThis, 'fetch');
    expect(await resolveProjection({ name: 'EPSG:990001' })).toBeNull();
    expect(await validateAnchor(10, 10, '990001')).toBe('unknown');
    expect(spy).not.toHaveBeenCalled();
  });

  test('the area-of-use check reads the registry bbox and caches it', async () => {
    service = await fakeService(() => ({
      body: JSON.stringify({
        bbox: {
          south_latitude: -10,
          west_longitude: 170,
          north_latitude: 10,
          east_longitude: -170,
        },
      }),
      type: 'application/json',
    }));
    window.localStorage.setItem(SERVICE_KEYS.epsgRegistry, `${service.url}/{code}.{format}`);
    expect(await validateAnchor(0, 179.9, '990002')).toBe('ok');
    expect(await validateAnchor(0, 160, '990002')).toBe('outside-area-of-use');
    expect(service.hits).toEqual(['/990002.json']);
  });

  test('without a registry the bundled extents decide', async () => {
    expect(await validateAnchor(49.1, 8.4, '25832')).toBe('ok');
    expect(await validateAnchor(40.7, -74, '25832')).toBe('outside-area-of-use');
  });
});

describe('area of use', () => {
  const across = { west: 170, south: -10, east: -170, north: 10 };
  test.each([
    [across, 179.9, 0, 0, true],
    [across, -179.9, 0, 0, true],
    [across, 539.9, 0, 0, true],
    [across, 0, 0, 0, false],
    [across, 168.5, 0, 2, true],
    [across, 179.9, 10.5, 0, false],
    [across, 179.9, 95, 10, false],
    [{ west: -10, south: -90, east: 350, north: 90 }, 123, 45, 0, true],
    [{ west: 5, south: 50, east: 7, north: 53 }, Number.NaN, 51, 0, false],
  ])('box %j, lon %d lat %d margin %d → %s', (box, lon, lat, margin, want) => {
    expect(isLonLatInAreaOfUse(box, lon, lat, margin)).toBe(want);
  });

  test.each([-1, Number.NaN, Number.POSITIVE_INFINITY])('margin %d is refused', (m) => {
    expect(() => isLonLatInAreaOfUse(across, 0, 0, m)).toThrow(
      `marginDegrees must be a finite number >= 0, got ${m}`,
    );
  });

  test('several boxes make a hull unless one crosses the antimeridian', async () => {
    const box = await getEpsgAreaOfUse(28992);
    expect(
      box && box.west < 5.39 && box.east > 5.39 && box.south < 52.16 && box.north > 52.16,
    ).toBe(true);
    expect(
      hullOf(1, [
        { west: 0, south: 0, east: 1, north: 1 },
        { west: 2, south: -1, east: 3, north: 0.5 },
      ]),
    ).toEqual({ west: 0, south: -1, east: 3, north: 1 });
    expect(() => hullOf(7, [across, { west: 0, south: 0, east: 1, north: 1 }])).toThrow(
      'EPSG:7: several usages and one crosses the antimeridian; no single hull is defined',
    );
  });
});

describe('CRS catalogue', () => {
  test.each([
    ['urn:ogc:def:crs:EPSG::28992', 28992],
    ['urn:ogc:def:crs:EPSG:9.9:28992', 28992],
    ['EPSG:28992', 28992],
    ['epsg 28992', 28992],
    ['28992', 28992],
    ['  Amersfoort   /  RD New ', 28992],
    ['EPSG:1', null],
    ['Nowhere / Grid', null],
  ])('%s names %s', async (text, code) => {
    const catalog = await createEpsgCrsCatalog();
    expect(catalog.resolveName(text)).toBe(code);
  });

  test('lookup gives kind, units and the area of use', async () => {
    const catalog = await createEpsgCrsCatalog();
    const rd = catalog.lookup(28992);
    expect(rd?.kind).toBe('projected');
    expect(rd?.unitScale).toBe(1);
    expect(rd?.areaOfUse?.contains(5.39, 52.16)).toBe(true);
    expect(rd?.areaOfUse?.contains(13.4, 52.5)).toBe(false);
    const compound = catalog.lookup(7415);
    expect(compound?.kind).toBe('compound');
    expect(compound?.verticalUnitScale).toBe(1);
    expect(catalog.lookup(4326)?.kind).toBe('geographic');
  });
});

describe('WKT identification', () => {
  test.each([
    [
      'COMPOUNDCRS["ETRS89 / UTM 32N + DHHN92",PROJCRS["ETRS89 / UTM zone 32N",BASEGEOGCRS["ETRS89",DATUM["European [1989]",ELLIPSOID["GRS 1980",6378137,298.257222101]],ID["EPSG",4258]],CONVERSION["UTM zone 32N",METHOD["Transverse Mercator"]],ID["EPSG",25832]],VERTCRS["DHHN92 height",VDATUM["DHHN92"],ID["EPSG",5783]]]',
      { horizontalId: 'EPSG:25832', verticalId: 'EPSG:5783' },
    ],
    [
      'COMPD_CS["RD + NAP",PROJCS["Amersfoort / RD New",GEOGCS["Amersfoort",AUTHORITY["EPSG","4289"]],AUTHORITY["EPSG","28992"]],VERT_CS["NAP height",AUTHORITY["EPSG","5709"]]]',
      { horizontalId: 'EPSG:28992', verticalId: 'EPSG:5709' },
    ],
    ['PROJCS["Local",GEOGCS["x"],AUTHORITY["ESRI","102100"]]', {}],
    ['GEOGCRS["WGS 84",ID["EPSG",4326]]', { horizontalId: 'EPSG:4326' }],
  ])('%#', (text, want) => {
    expect(identifyWktCrs(text)).toEqual(want);
  });
});

describe('reprojection', () => {
  const frame = (cx: number): ViewFrame => ({
    originalBounds: { min: { x: cx - 5, y: 0, z: -5 }, max: { x: cx + 5, y: 3, z: 5 } },
    shiftedBounds: { min: { x: -5, y: 0, z: -5 }, max: { x: 5, y: 3, z: 5 } },
    originShift: { x: 0, y: 0, z: 0 },
    offset: { x: 0, y: 0, z: 0 },
  });
  const crs = { proj4: '+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs' };

  test('scale 1 with millimetre units and a metre CRS stays 1', () => {
    const conv = { eastings: 458_000, northings: 5_438_000, scale: 1 };
    const at0 = reprojectToLatLon(conv, crs, null, 0.001)!;
    const at100 = reprojectToLatLon(conv, crs, frame(100), 0.001)!;
    expect(groundDistance(at0, at100)).toBeCloseTo(100, 0);
  });

  // The model centre arrives in metres, so the file's Scale (model units to map units) is applied
  // to model units: a millimetre model on a metre CRS needs Scale 0.001 for 1:1. The UTM sample's
  // Scale 1000 is the inverse of that and shrinks by a million, as the file says.
  test.each([
    ['mm model, metre CRS, Scale 0.001', 0.001, 1, 0.001, 1],
    ['mm model, metre CRS, Scale 1 taken at face value', 1, 1, 0.001, 1],
    ['mm model, metre CRS, no Scale', null, 1, 0.001, 1],
    ['mm model, metre CRS, Scale 1000', 1000, 1, 0.001, 1e6],
    ['metre model, metre CRS, Scale 1.0002', 1.0002, 1, 1, 1.0002],
    ['metre model, foot CRS, Scale 1/0.3048', 1 / 0.3048, 0.3048, 1, 1],
    ['unset units read as metres', 2, 0, -1, 2],
  ])('effective scale: %s', (_name, scale, m, u, want) => {
    expect(effectiveScale(scale, m, u)).toBeCloseTo(want, 9);
  });

  test('a millimetre model with Scale 0.001 lands one to one on the map', () => {
    const conv = { eastings: 458_000, northings: 5_438_000, scale: 0.001 };
    const at0 = reprojectToLatLon(conv, crs, null, 0.001)!;
    const at100 = reprojectToLatLon(conv, crs, frame(100), 0.001)!;
    expect(groundDistance(at0, at100)).toBeCloseTo(100, 0);
  });

  test('from and to WGS84 are inverse, with rotation and frame', () => {
    const conv = { eastings: 0, northings: 0, xAxisAbscissa: 0.5, xAxisOrdinate: Math.sqrt(3) / 2 };
    const p = { lat: 49.1, lon: 8.43 };
    const en = reprojectFromLatLon(p, crs, conv, frame(40), 1)!;
    const back = reprojectToLatLon(
      { ...conv, eastings: en.easting, northings: en.northing },
      crs,
      frame(40),
      1,
    )!;
    expect(groundDistance(p, back)).toBeLessThan(1e-3);
  });

  test('a geographic CRS reads northings as latitude and has no footprint', () => {
    const geo = { proj4: '+proj=longlat +ellps=GRS80 +no_defs' };
    expect(reprojectToLatLon({ eastings: 14.09, northings: 46.36 }, geo, null, 1)).toEqual({
      lat: 46.36,
      lon: 14.09,
    });
    expect(reprojectToLatLon({ eastings: 200, northings: 46 }, geo, null, 1)).toBeNull();
    expect(computeFootprintRing({ eastings: 1, northings: 2 }, geo, frame(0), 1)).toBeNull();
  });

  test('the footprint is a closed ring around the centre', () => {
    const conv = { eastings: 458_000, northings: 5_438_000 };
    const ring = computeFootprintRing(conv, crs, frame(0), 1)!;
    expect(ring).toHaveLength(5);
    expect(ring[4]).toEqual(ring[0]);
    const centre = reprojectToLatLon(conv, crs, frame(0), 1)!;
    for (const [lon, lat] of ring.slice(0, 4)) {
      expect(groundDistance(centre, { lat, lon })).toBeCloseTo(Math.hypot(5, 5), 1);
    }
  });
});

describe.skipIf(!haveGeoSamples)('the georeferencing samples', () => {
  const dms = (d: number, m: number, s: number) => d + m / 60 + s / 3600;
  const siteRef = { lat: dms(49, 5, 43.9837), lon: dms(8, 26, 1.2473) };

  async function centreOf(kind: 'utm' | 'gk' | 'rigid-operation', strip = false) {
    const info = extractGeoreference(geoSample(kind));
    let def = await resolveProjection(info.projectedCRS);
    if (strip) def = def!.replace(/\s*\+towgs84=\S+/, '');
    return { info, at: reprojectToLatLon(info.mapConversion, { proj4: def! }, null, 0.001)! };
  }

  test('UTM: the centre lies on the site reference, grid north 74.30°', async () => {
    const { info, at } = await centreOf('utm');
    expect(info.source).toBe('mapConversion');
    expect(info.projectedCRS?.name).toBe('EPSG:25832');
    expect(readSiteRef(geoSample('utm'))).toMatchObject({ lat: siteRef.lat, lon: siteRef.lon });
    expect(groundDistance(at, siteRef)).toBeLessThan(0.05);
    expect(gridNorthDeg(info.mapConversion)!.toFixed(2)).toBe('74.30');
  });

  test('Gauss-Krüger: within 3 m with the DHDN shift, far off without it', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    expect(groundDistance((await centreOf('gk')).at, siteRef)).toBeLessThan(3);
    expect(groundDistance((await centreOf('gk', true)).at, siteRef)).toBeGreaterThan(100);
  });

  test('rigid operation: typed numbers on a geographic CRS', async () => {
    const { info, at } = await centreOf('rigid-operation');
    expect(info.operation).toBe('IFCRIGIDOPERATION');
    expect(info.projectedCRS?.name).toBe('EPSG:4258');
    expect(at.lat).toBeCloseTo(46.3623297, 7);
    expect(at.lon).toBeCloseTo(14.0902217, 7);
  });
});

// The desktop's pages may reach only the services its configuration folder names, so the
// addresses it answers beside the page are the ones the page uses.
describe('the desktop configured services', () => {
  afterEach(() => {
    desktopServices.value = {};
  });

  test('the desktop addresses win over the page setting; only https ones of known settings count', async () => {
    const bridge = installBridge(() => null);
    try {
      window.localStorage.setItem(SERVICE_KEYS.mapStyle, 'https://page.example/style.json');
      window.localStorage.setItem(SERVICE_KEYS.geocoder, 'https://page.example/?q={query}');
      const asked: string[] = [];
      await loadDesktopServices(async (input) => {
        asked.push(String(input));
        return new Response(
          JSON.stringify({
            mapStyle: 'https://tiles.example.org/style.json',
            vectorTiles: 'http://tiles.example.org/v3.json',
            bsddOther: 'https://other.example.org/',
            satellite: 42,
          }),
        );
      });
      expect(asked).toEqual(['/services.json']);
      expect(desktopServices.value).toEqual({ mapStyle: 'https://tiles.example.org/style.json' });
      expect(serviceUrl('mapStyle')).toBe('https://tiles.example.org/style.json');
      // Not configured on the desktop: the page's own setting stays.
      expect(serviceUrl('geocoder')).toBe('https://page.example/?q={query}');
      expect(serviceUrl('vectorTiles')).toBeNull();
    } finally {
      bridge.uninstall();
    }
  });

  test('the browser build asks nothing; a broken answer leaves no desktop address', async () => {
    const fetchDoc = vi.fn(async () => new Response('<html>'));
    await loadDesktopServices(fetchDoc as unknown as typeof fetch);
    expect(fetchDoc).not.toHaveBeenCalled();
    const bridge = installBridge(() => null);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      await loadDesktopServices(fetchDoc as unknown as typeof fetch);
      expect(fetchDoc).toHaveBeenCalledTimes(1);
      expect(desktopServices.value).toEqual({});
    } finally {
      bridge.uninstall();
    }
  });
});
