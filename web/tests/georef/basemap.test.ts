// The basemap's stored choice and what it draws, and the custom server check.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { SERVICE_KEYS } from '../../src/data/crs/services';
import {
  BASEMAP_KEY,
  BASEMAP_SOURCE_KEY,
  basemapStyle,
  checkTileServer,
  LEGACY_CUSTOM_KEY,
  readBasemapKind,
  readBasemapSource,
  saveBasemap,
  usableTileUrl,
  type RasterStyle,
} from '../../src/panels/georef/basemap';

beforeEach(() => window.localStorage.clear());

describe('stored choice', () => {
  test.each([
    [null, 'vector'],
    ['satellite', 'satellite'],
    ['custom', 'custom'],
    ['SATELLITE', 'vector'],
    ['osm', 'vector'],
  ])('%s reads as %s', (stored, kind) => {
    if (stored !== null) window.localStorage.setItem(BASEMAP_KEY, stored);
    expect(readBasemapKind()).toBe(kind);
  });

  test.each([
    [
      'xyz',
      { protocol: 'xyz', url: 'https://t/{z}/{x}/{y}.png', attribution: 'T' },
      'https://t/{z}/{x}/{y}.png',
    ],
    ['another protocol', { protocol: 'wms', url: 'https://t/wms', attribution: 'T' }, ''],
    ['not an object', 'https://t/{z}/{x}/{y}.png', ''],
  ])('a source of %s', (_l, stored, url) => {
    window.localStorage.setItem(BASEMAP_SOURCE_KEY, JSON.stringify(stored));
    window.localStorage.setItem(LEGACY_CUSTOM_KEY, 'https://legacy/{z}/{x}/{y}.png');
    expect(readBasemapSource().url).toBe(url);
  });

  test('the older bare address is read while no source is stored, and goes on the next save', () => {
    window.localStorage.setItem(LEGACY_CUSTOM_KEY, ' https://legacy/{z}/{x}/{y}.png ');
    expect(readBasemapSource()).toEqual({
      protocol: 'xyz',
      url: 'https://legacy/{z}/{x}/{y}.png',
      attribution: '',
    });
    saveBasemap('custom', readBasemapSource());
    expect(window.localStorage.getItem(LEGACY_CUSTOM_KEY)).toBeNull();
    expect(readBasemapKind()).toBe('custom');
    expect(readBasemapSource().url).toBe('https://legacy/{z}/{x}/{y}.png');
  });
});

describe('what the map draws', () => {
  const custom = (url: string, attribution = '') => ({
    protocol: 'xyz' as const,
    url,
    attribution,
  });

  test.each([
    ['https://t/{z}/{x}/{y}.png', true],
    ['https://t/{z}/{y}.png', false],
    ['ftp://t/{z}/{x}/{y}.png', false],
    ['javascript:{z}{x}{y}', false],
  ])('%s usable: %s', (url, ok) => expect(usableTileUrl(url)).toBe(ok));

  test('the vector style follows the theme; without one the setting is named', () => {
    expect(basemapStyle('vector', custom(''), 'dark')).toEqual({ missing: 'mapStyle' });
    window.localStorage.setItem(SERVICE_KEYS.mapStyle, 'https://s/{theme}.json');
    expect(basemapStyle('vector', custom(''), 'dark')).toEqual({ style: 'https://s/dark.json' });
    expect(basemapStyle('vector', custom(''), 'light')).toEqual({ style: 'https://s/light.json' });
    // An unusable custom address falls back to the vector style.
    expect(basemapStyle('custom', custom('https://t/tiles'), 'light')).toEqual({
      style: 'https://s/light.json',
    });
  });

  test('satellite and custom are raster styles of 256-pixel tiles with their attribution', () => {
    expect(basemapStyle('satellite', custom(''), 'light')).toEqual({ missing: 'satellite' });
    window.localStorage.setItem(SERVICE_KEYS.satellite, 'https://sat.example/{z}/{y}/{x}');
    const sat = basemapStyle('satellite', custom(''), 'light') as { style: { sources: object } };
    expect(sat.style.sources).toEqual({
      basemap: {
        type: 'raster',
        tiles: ['https://sat.example/{z}/{y}/{x}'],
        tileSize: 256,
        attribution: '© sat.example',
      },
    });
    const mine = basemapStyle('custom', custom(' https://t/{z}/{x}/{y}.png ', ' '), 'dark') as {
      style: RasterStyle;
    };
    expect(mine.style.sources.basemap!.tiles).toEqual(['https://t/{z}/{x}/{y}.png']);
    expect(mine.style.sources.basemap!.attribution).toBe('Custom basemap');
    const named = basemapStyle(
      'custom',
      custom('https://t/{z}/{x}/{y}.png', 'Survey <b>'),
      'dark',
    ) as { style: RasterStyle };
    expect(named.style.sources.basemap!.attribution).toBe('Survey <b>');
  });
});

describe('the custom server check', () => {
  test('asks for tile 0/0/0 across origins; a newer check makes the older answer stale', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const asked: [string, RequestInit | undefined][] = [];
    let release: (r: Response) => void = () => {};
    const slow = (input: RequestInfo | URL, init?: RequestInit) => {
      asked.push([String(input), init]);
      return new Promise<Response>((done) => (release = done));
    };
    const first = checkTileServer('https://a/{z}/{x}/{y}.png', slow as typeof fetch);
    const second = checkTileServer('https://b/{z}/{x}/{y}.png', (async () => {
      throw new TypeError('Load failed');
    }) as typeof fetch);
    expect(await second).toBe('unreachable');
    release(new Response('x'));
    expect(await first).toBeNull();
    expect(asked).toEqual([['https://a/0/0/0.png', { mode: 'cors' }]]);
    const ok = await checkTileServer(
      'https://c/{z}/{x}/{y}',
      (async () => new Response('x')) as typeof fetch,
    );
    expect(ok).toBe('reachable');
    const gone = await checkTileServer(
      'https://c/{z}/{x}/{y}',
      (async () => new Response('', { status: 404 })) as typeof fetch,
    );
    expect(gone).toBe('unreachable');
  });
});
