import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { PageEditStore } from '../../src/data/edit/edit_store';
import { resetResolutionForTests } from '../../src/data/crs/resolve';
import { SERVICE_KEYS } from '../../src/data/crs/services';
import { LocationView } from '../../src/panels/georef/LocationView';
import {
  MiniMap,
  setMapFactoryForTests,
  type MapFactory,
  type MapLike,
  type MapStyle,
  type MarkerLike,
} from '../../src/panels/georef/mini_map';
import { GeorefStore, type GeoModel } from '../../src/panels/georef/store';
import { BASEMAP_KEY, BASEMAP_SOURCE_KEY, type RasterStyle } from '../../src/panels/georef/basemap';
import { fakeService, geoSample, haveGeoSamples } from '../crs/geo_helpers';
import { fixtureRecords } from './georef_fixture';

let root: HTMLElement;
beforeEach(() => {
  window.localStorage.clear();
  resetResolutionForTests();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  setMapFactoryForTests(null);
});

/** A map library stand-in that counts the maps made and removed. */
function fakeMaps() {
  const made: MapStyle[] = [];
  const handlers = new Map<string, (e: unknown) => void>();
  let removed = 0;
  let resized = 0;
  const styles: MapStyle[] = [];
  const marker: MarkerLike = {
    setLngLat: () => marker,
    setDraggable: () => marker,
    addTo: () => marker,
    remove: () => {},
    on: () => {},
    getLngLat: () => ({ lng: 0, lat: 0 }),
  };
  const factory: MapFactory = {
    map(_c, style) {
      made.push(style);
      const sources = new Map<string, { setData(d: unknown): void }>();
      const map: MapLike = {
        setStyle: (s) => void styles.push(s),
        jumpTo: () => {},
        fitBounds: () => {},
        on: (event, fn) => void handlers.set(event, fn),
        isStyleLoaded: () => true,
        getSource: (id) => sources.get(id),
        addSource: (id) => void sources.set(id, { setData: () => {} }),
        addLayer: () => {},
        resize: () => void resized++,
        remove: () => void removed++,
      };
      return map;
    },
    marker: () => marker,
  };
  return { factory, made, styles, handlers, removed: () => removed, resized: () => resized };
}

async function show(geo: GeorefStore, models: GeoModel[], id: string, version = 0) {
  await act(async () => {
    render(
      <LocationView
        geo={geo}
        modelId={id}
        models={models}
        editingAvailable={true}
        version={version}
      />,
      root,
    );
  });
  await act(async () => {
    await geo.resolve(id);
  });
  await vi.waitFor(() => expect(geo.state(id).status).not.toBe('resolving'));
  await act(async () => {});
}

const text = (sel: string) => root.querySelector(sel)?.textContent ?? null;

describe.skipIf(!haveGeoSamples)('the UTM sample in the Location view', () => {
  test('shows CRS, source, level, grid north and the centre; names the missing map setting', async () => {
    const models: GeoModel[] = [
      { id: 'utm', name: 'utm', records: geoSample('utm'), lengthUnitScale: 0.001 },
    ];
    const geo = new GeorefStore(() => models, new PageEditStore({ models: () => [] }));
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    await show(geo, models, 'utm');
    expect(text('[data-loc="crs"]')).toBe('EPSG:25832');
    expect(text('[data-loc="source"]')).toBe('IfcMapConversion');
    expect(text('[data-loc="badge"]')).toBe('LoGeoRef 50');
    expect(root.querySelector('[data-loc="badge"]')!.className).toContain('b-l50');
    expect(text('[data-loc="grid-north"]')).toBe('74.30°');
    expect(text('[data-loc="centre"]')).toBe('49.095551, 8.433680');
    expect(text('[data-loc="map-missing"]')).toContain('Map style URL');
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe('Location view', () => {
  test('a placeholder conversion with a site rates 20–40 and says why', async () => {
    const models: GeoModel[] = [
      {
        id: 'm',
        name: 'm',
        records: fixtureRecords({ conversion: { e: 0, n: 0 }, site: [52, 5] }),
        lengthUnitScale: 1,
      },
    ];
    const geo = new GeorefStore(() => models, new PageEditStore({ models: () => [] }));
    await show(geo, models, 'm');
    const badge = root.querySelector<HTMLElement>('[data-loc="badge"]')!;
    expect(badge.textContent).toBe('LoGeoRef 20–40');
    expect(badge.title).toContain('looks like a Revit-style placeholder (Eastings=Northings=0)');
  });

  test('copying to a model without IfcSite reports the count written', async () => {
    const models: GeoModel[] = [
      {
        id: 'a',
        name: 'source',
        records: fixtureRecords({ conversion: { e: 458_000, n: 5_438_000 }, site: [49, 8] }),
        lengthUnitScale: 1,
      },
      {
        id: 'b',
        name: 'with site',
        records: fixtureRecords({ site: [49, 8] }),
        lengthUnitScale: 1,
      },
      { id: 'c', name: 'no site', records: fixtureRecords({ site: null }), lengthUnitScale: 1 },
    ];
    const geo = new GeorefStore(() => models, new PageEditStore({ models: () => [] }));
    await show(geo, models, 'a');
    await act(async () => root.querySelector<HTMLButtonElement>('[data-loc="copy"]')!.click());
    // Both others are below level 50, so both start ticked.
    await act(async () => {
      root.querySelector<HTMLButtonElement>('[data-loc="copy-apply"]')!.click();
      await new Promise((r) => setTimeout(r, 20));
    });
    await vi.waitFor(() =>
      expect(text('[data-loc="copy-result"]')).toBe(
        'Could not write every model (no IfcSite or representation context). Written: 1 / 2',
      ),
    );
  });

  test('thirty edits in a row keep one map', async () => {
    const maps = fakeMaps();
    setMapFactoryForTests(maps.factory);
    window.localStorage.setItem(SERVICE_KEYS.mapStyle, 'http://127.0.0.1:9/style.json');
    const models: GeoModel[] = [
      {
        id: 'm',
        name: 'm',
        records: fixtureRecords({ conversion: { e: 458_000, n: 5_438_000 }, site: [49, 8] }),
        lengthUnitScale: 1,
      },
    ];
    const edits = new PageEditStore({ models: () => [] });
    const geo = new GeorefStore(() => models, edits);
    await show(geo, models, 'm');
    for (let i = 1; i <= 30; i++) {
      await geo.applyEdit('m', {
        crsName: 'EPSG:25832',
        eastings: 458_000 + i,
        northings: 5_438_000,
        orthogonalHeight: 0,
        rotationDeg: i,
        scale: null,
      });
      await show(geo, models, 'm', i);
    }
    expect(maps.made).toHaveLength(1);
    await act(async () => render(null, root));
    expect(maps.removed()).toBe(1);
  });

  test('a click on the map while editing fills the offsets that put the centre there', async () => {
    const maps = fakeMaps();
    setMapFactoryForTests(maps.factory);
    window.localStorage.setItem(SERVICE_KEYS.mapStyle, 'http://127.0.0.1:9/style.json');
    const models: GeoModel[] = [
      {
        id: 'm',
        name: 'm',
        records: fixtureRecords({ conversion: { e: 458_000, n: 5_438_000 }, site: [49, 8] }),
        lengthUnitScale: 1,
      },
    ];
    const geo = new GeorefStore(() => models, new PageEditStore({ models: () => [] }));
    await show(geo, models, 'm');
    await act(async () => root.querySelector<HTMLButtonElement>('[data-loc="edit"]')!.click());
    await act(async () => {
      maps.handlers.get('click')!({ lngLat: { lng: 9, lat: 49 } });
      await new Promise((r) => setTimeout(r, 20));
    });
    const value = (name: string) =>
      root.querySelector<HTMLInputElement>(`input[name=loc-${name}]`)!.value;
    await vi.waitFor(() => expect(value('e')).toBe('500000.000'));
    // 49°N on zone 32's central meridian.
    expect(Number(value('n'))).toBeCloseTo(5_427_455.78, 1);
    expect(value('crs')).toBe('EPSG:25832');
  });

  test('a style change reuses the map', async () => {
    const maps = fakeMaps();
    setMapFactoryForTests(maps.factory);
    const map = new MiniMap(document.createElement('div'));
    await map.update({
      style: 'http://a/style.json',
      center: { lat: 1, lon: 2 },
      footprint: null,
      editing: false,
    });
    await map.update({
      style: 'http://b/style.json',
      center: { lat: 1, lon: 2 },
      footprint: [
        [0, 0],
        [1, 0],
        [1, 1],
        [0, 0],
      ],
      editing: true,
    });
    expect(maps.made).toEqual(['http://a/style.json']);
    expect(maps.styles).toEqual(['http://b/style.json']);
  });
});

describe('place search', () => {
  async function showModel() {
    const models: GeoModel[] = [
      {
        id: 'm',
        name: 'm',
        records: fixtureRecords({ conversion: { e: 458_000, n: 5_438_000 }, site: [49, 8] }),
        lengthUnitScale: 1,
      },
    ];
    const geo = new GeorefStore(() => models, new PageEditStore({ models: () => [] }));
    await show(geo, models, 'm');
  }
  const type = async (text: string) => {
    const input = root.querySelector<HTMLInputElement>('input[name=loc-place]')!;
    await act(async () => {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    return input;
  };
  const enter = async (input: HTMLInputElement) => {
    await act(async () => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await new Promise((r) => setTimeout(r, 30));
    });
  };

  test('without a geocoder setting it names the setting and fetches nothing', async () => {
    await showModel();
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    await enter(await type('Karlsruhe'));
    await vi.waitFor(() =>
      expect(text('[data-loc="place-note"]')).toContain('Geocoder URL ({query})'),
    );
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  test('the geocoder gets only the typed text, on Enter, and its name shows as text', async () => {
    const service = await fakeService(() => ({
      body: JSON.stringify([{ lat: '49.01', lon: '8.40', display_name: '<b>Karlsruhe</b>' }]),
      type: 'application/json',
    }));
    try {
      window.localStorage.setItem(
        SERVICE_KEYS.geocoder,
        `${service.url}/search?format=json&q={query}`,
      );
      await showModel();
      const input = await type('Karlsruhe Schloss');
      expect(service.hits).toEqual([]);
      await enter(input);
      await vi.waitFor(() => expect(text('[data-loc="place-note"]')).toBe('<b>Karlsruhe</b>'));
      expect(service.hits).toEqual(['/search?format=json&q=Karlsruhe%20Schloss']);
      expect(root.querySelector('[data-loc="place-note"] b')).toBeNull();
    } finally {
      await service.close();
    }
  });

  test('the two outside map links are https addresses of the point', async () => {
    const { outsideMapLinks } = await import('../../src/panels/georef/place_search');
    const links = outsideMapLinks(49.095551, 8.43368);
    expect(links.map((l) => new URL(l.url).protocol)).toEqual(['https:', 'https:']);
    expect(links[0]!.url).toContain('mlat=49.095551&mlon=8.433680');
  });
});

describe('basemap choice and the larger map', () => {
  const models: GeoModel[] = [
    {
      id: 'm',
      name: 'm',
      records: fixtureRecords({ conversion: { e: 458_000, n: 5_438_000 }, site: [49, 8] }),
      lengthUnitScale: 1,
    },
  ];
  const choose = async (kind: string) => {
    const select = root.querySelector<HTMLSelectElement>('select[name=loc-basemap]')!;
    await act(async () => {
      select.value = kind;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
  };

  test('satellite swaps the style of the same map and is kept; without a setting it is named', async () => {
    const maps = fakeMaps();
    setMapFactoryForTests(maps.factory);
    window.localStorage.setItem(SERVICE_KEYS.mapStyle, 'http://127.0.0.1:9/style.json');
    const geo = new GeorefStore(() => models, new PageEditStore({ models: () => [] }));
    await show(geo, models, 'm');
    expect(maps.made).toEqual(['http://127.0.0.1:9/style.json']);
    await choose('satellite');
    expect(text('[data-loc="map-missing"]')).toContain('Satellite tiles URL');
    expect(window.localStorage.getItem(BASEMAP_KEY)).toBe('satellite');

    window.localStorage.setItem(SERVICE_KEYS.satellite, 'http://127.0.0.1:9/sat/{z}/{x}/{y}.jpg');
    render(null, root);
    await show(geo, models, 'm');
    expect(root.querySelector<HTMLSelectElement>('select[name=loc-basemap]')!.value).toBe(
      'satellite',
    );
    const style = maps.made.at(-1) as RasterStyle;
    expect(style.sources.basemap).toEqual({
      type: 'raster',
      tiles: ['http://127.0.0.1:9/sat/{z}/{x}/{y}.jpg'],
      tileSize: 256,
      attribution: '© 127.0.0.1:9',
    });
    await choose('vector');
    expect(maps.styles.at(-1)).toBe('http://127.0.0.1:9/style.json');
    expect(maps.made).toHaveLength(2);
  });

  test('the larger map opens in a dialog, is fitted after it opened, and goes when closed', async () => {
    const maps = fakeMaps();
    setMapFactoryForTests(maps.factory);
    window.localStorage.setItem(SERVICE_KEYS.mapStyle, 'http://127.0.0.1:9/style.json');
    const geo = new GeorefStore(() => models, new PageEditStore({ models: () => [] }));
    await show(geo, models, 'm');
    await act(async () =>
      root.querySelector<HTMLButtonElement>('[data-loc="map-expand"]')!.click(),
    );
    const dialog = root.querySelector('[role=dialog]')!;
    expect(dialog.getAttribute('aria-label')).toBe('Map');
    expect(dialog.querySelector('.loc-map')).not.toBeNull();
    await vi.waitFor(() => expect(maps.made).toHaveLength(2));
    await vi.waitFor(() => expect(maps.resized()).toBe(1));
    await act(async () => root.querySelector<HTMLButtonElement>('[data-loc="map-close"]')!.click());
    expect(root.querySelector('[role=dialog]')).toBeNull();
    expect(maps.removed()).toBe(1);
    expect(root.querySelectorAll('.loc-map')).toHaveLength(1);
  });

  test('a custom server is checked per address and only the current answer is shown', async () => {
    const maps = fakeMaps();
    setMapFactoryForTests(maps.factory);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const service = await fakeService((path) =>
      path === '/ok/0/0/0.png' ? { body: new Uint8Array([1, 2]), type: 'image/png' } : null,
    );
    try {
      const geo = new GeorefStore(() => models, new PageEditStore({ models: () => [] }));
      await show(geo, models, 'm');
      await choose('custom');
      const url = root.querySelector<HTMLInputElement>('input[name=loc-basemap-url]')!;
      const type = async (value: string) =>
        act(async () => {
          url.value = value;
          url.dispatchEvent(new Event('change', { bubbles: true }));
        });
      await type(`${service.url}/ok/{z}/{x}/{y}.png`);
      expect(text('[data-loc="tile-check"]')).toBe('Checking the tile server…');
      await vi.waitFor(() =>
        expect(text('[data-loc="tile-check"]')).toBe('Tile server reachable.'),
      );
      const style = maps.made.at(-1) as RasterStyle;
      expect(style.sources.basemap!.attribution).toBe('Custom basemap');
      await type(`${service.url}/gone/{z}/{x}/{y}.png`);
      await vi.waitFor(() =>
        expect(text('[data-loc="tile-check"]')).toContain('does not allow this page'),
      );
      expect(service.hits).toEqual(['/ok/0/0/0.png', '/gone/0/0/0.png']);
      expect(JSON.parse(window.localStorage.getItem(BASEMAP_SOURCE_KEY)!)).toEqual({
        protocol: 'xyz',
        url: `${service.url}/gone/{z}/{x}/{y}.png`,
        attribution: '',
      });
    } finally {
      await service.close();
    }
  });
});
