import { act } from 'preact/test-utils';
import { afterEach, describe, expect, onTestFinished, test, vi } from 'vitest';
import { setLocale } from '../src/translations';
import {
  exportFinished,
  exportIfc5Note,
  exportPrepareRequest,
  exportStarted,
} from '../src/panels/export/state';
import { scopeNeedsGeometry, tablesReady } from '../src/panels/tables/TablesWindow';
import { STAND_IN_VIEWS } from '../src/panels/pending/standins';
import { settle } from './fake_bridge';
import { bootPage, type Page } from './surface_pages';

let page: Page | null = null;

afterEach(async () => {
  await page?.dispose();
  page = null;
  document.body.innerHTML = '';
});

const MODELS = [
  { id: 'm0', name: 'A.ifc', path: '/models/A.ifc', scene: 's1' },
  { id: 'm1', name: 'B.ifc', path: '/models/B.ifc', scene: 's1' },
];

async function run(fn: () => void): Promise<void> {
  await act(async () => {
    fn();
    await settle();
  });
}

const exportRoot = () => page!.root.querySelector<HTMLElement>('[data-native-export]')!;
const notices = () => page!.sent('notice_post').map((a) => (a as { text: string }).text);

describe('the front-end stand-in registry', () => {
  test('the tables and export windows have their panels, not stand-ins', async () => {
    expect(STAND_IN_VIEWS.map((v) => v.id)).not.toContain('tables');
    expect(STAND_IN_VIEWS.map((v) => v.id)).not.toContain('export');
    page = await bootPage('?panel=tables', { models: MODELS });
    expect(page.root.querySelector('[data-stand-in]')).toBeNull();
    expect(page.root.querySelector('[data-tables-window]')).not.toBeNull();
    await page.dispose();
    page = await bootPage('?panel=export&embedded=1', { models: MODELS });
    expect(page.root.querySelector('[data-stand-in="export"]')).toBeNull();
    expect(page.root.querySelector('[data-export-panel]')).not.toBeNull();
  });
});

describe('export window', () => {
  test('without models it says it is loading and is not ready', async () => {
    page = await bootPage('?panel=export');
    expect(exportRoot().dataset.ready).toBe('false');
    expect(exportRoot().textContent).toBe('Loading model data…');
    expect(exportPrepareRequest.value).toBe(0);
    await page.change('models', MODELS);
    expect(exportRoot().dataset.ready).toBe('true');
    expect(exportPrepareRequest.value).toBe(1);
  });

  test('a busy export publishes its status and posts its start and its end', async () => {
    page = await bootPage('?panel=export&embedded=1', { models: MODELS });
    await run(() => exportStarted());
    expect(exportRoot().dataset.busy).toBe('true');
    expect(page.written('export.window.status')).toEqual([{ busy: true }]);
    expect(page.root.querySelector('.export-busy')?.textContent).toBe('Exporting…');
    // The frame's close button stays off while the export runs.
    expect(page.root.querySelector<HTMLButtonElement>('[data-surface-close]')!.disabled).toBe(true);

    await run(() => exportFinished({ ok: true, path: '/out/A.ifc' }));
    expect(page.written('export.window.status')).toEqual([{ busy: true }, { busy: false }]);
    expect(page.root.querySelector('.export-result')?.textContent).toBe('Export saved: /out/A.ifc');

    await run(() => exportStarted());
    await run(() => {
      exportIfc5Note.value = { dropped: 3 };
      exportFinished({ ok: false, error: 'disk full' });
    });
    expect(page.root.querySelector('.export-error')?.textContent).toBe('Export failed: disk full');
    expect(page.root.querySelector('.result')?.classList.contains('error')).toBe(true);
    expect(page.root.querySelector('.export-note')?.textContent).toBe(
      '3 element(s) with geometry were left out of the IFC5 export.',
    );
    expect(notices()).toEqual([
      'Export in progress…',
      'Export saved: /out/A.ifc',
      'Export in progress…',
      'Export failed: disk full',
    ]);
  });

  // The English sentence names the routes; a page in another language shows its own words only.
  test.each([
    ['en', 'Full IFC and single-model GLB', null],
    ['es', 'completo', 'Full IFC and single-model GLB'],
  ])('in %s the explanation of what the program writes says %j', async (lang, has, hasNot) => {
    page = await bootPage('?panel=export&embedded=1', { models: MODELS });
    await page.change('locale', lang);
    onTestFinished(() => setLocale('en'));
    const text = page.root.querySelector('[data-export-routes]')?.textContent ?? '';
    expect(text).toContain(has);
    if (hasNot !== null) expect(page.root.textContent).not.toContain(hasNot);
    expect(document.documentElement.lang).toBe(lang);
  });

  test('a cancelled save ends without a result notice', async () => {
    page = await bootPage('?panel=export', { models: MODELS });
    await run(() => exportStarted());
    await run(() => exportFinished(null));
    expect(notices()).toEqual(['Export in progress…']);
    expect(page.written('export.window.status')).toEqual([{ busy: true }, { busy: false }]);
  });

  test('a failing notice is logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    page = await bootPage('?panel=export', { models: MODELS }, (cmd) => {
      if (cmd === 'notice_post') throw 'hub gone';
      return null;
    });
    await run(() => exportStarted());
    expect(warn).toHaveBeenCalledWith('Could not publish export notice', 'hub gone');
  });

  test('a busy status left by an earlier page is cleared', async () => {
    page = await bootPage('?panel=export', {
      models: MODELS,
      'export.window.status': { busy: true },
    });
    expect(page.written('export.window.status')).toEqual([{ busy: false }]);
  });

  test('each window request and model change prepares again, but not while busy', async () => {
    page = await bootPage('?panel=export', { models: MODELS, 'export.window.request': 1 });
    expect(exportPrepareRequest.value).toBe(1);
    await page.change('export.window.request', 2);
    expect(exportPrepareRequest.value).toBe(2);
    // A change of a model's name alone is not a change of the models to export.
    await page.change('models', [{ ...MODELS[0], name: 'Renamed' }, MODELS[1]]);
    expect(exportPrepareRequest.value).toBe(2);

    await run(() => exportStarted());
    await page.change('export.window.request', 3);
    await page.change('models', [MODELS[0]]);
    expect(exportPrepareRequest.value).toBe(2);
    await run(() => exportFinished({ ok: true, path: '/out/x.ifc' }));
    expect(exportPrepareRequest.value).toBe(3);
  });
});

describe('tables window', () => {
  test('says it is loading until the replica has connected', async () => {
    page = await bootPage('?panel=tables', null);
    const loading = page.root.querySelector('[data-tables-loading]');
    expect(loading?.textContent).toBe('Loading model data…');
    expect(page.root.querySelector('[data-stand-in]')).toBeNull();
  });

  test('shows the shared applied table over the filter result it follows', async () => {
    const name = { id: 'n', kind: 'attr', attr: 'Name', label: 'Name' };
    const type = { id: 't', kind: 'attr', attr: 'Type', label: 'Type' };
    const config = {
      draft: { columns: [name, type] },
      applied: { columns: [name], groupByColumns: ['n'], layout: 'grouped' },
    };
    // Each model's ids are followed by the room its edits may take.
    const models = MODELS.map((m, i) => ({ ...m, offset: i * 1_001_000, maxExpressId: 999 }));
    page = await bootPage('?panel=tables', {
      models,
      'tables.config': config,
      'tables.window.mode': 'chart',
      // 1500 lies past the first model's elements: no row.
      'filter.result': { ids: [5, 1_001_005, 1_001_006, 1500], running: false, error: null },
    });
    await page.change('tables.window.mode', 'table');
    const result = page.root.querySelector<HTMLElement>('[data-tables-window]')!;
    expect(result.dataset).toMatchObject({
      mode: 'table',
      resultColumns: '1',
      draftColumns: '2',
      resultRows: '3',
      resultGroups: '1',
    });
    expect(page.written('tables.config')).toEqual([]);
    await page.change('filter.result', { ids: [5], running: false, error: null });
    expect(result.dataset.resultRows).toBe('1');
  });

  const base = {
    connected: true,
    dataReady: true,
    inStep: true,
    scopeNeedsGeometry: false,
    modelCount: 2,
    triangleIndexReady: false,
  };
  test.each([
    ['everything in step', {}, true],
    ['not connected', { connected: false }, false],
    ['table data not ready', { dataReady: false }, false],
    ['models not in step', { inStep: false }, false],
    ['a geometry scope before the triangle index', { scopeNeedsGeometry: true }, false],
    [
      'a geometry scope with the triangle index',
      { scopeNeedsGeometry: true, triangleIndexReady: true },
      true,
    ],
    ['a geometry scope without models', { scopeNeedsGeometry: true, modelCount: 0 }, true],
  ])('%s: ready %s', (_name, over, ready) => {
    expect(tablesReady({ ...base, ...over })).toBe(ready);
  });

  test.each([
    [['dimension'], true],
    [['type', 'worldCoord'], true],
    [['triangles'], true],
    [['type', 'property'], false],
    [[], false],
  ])('rules %j need geometry: %s', (kinds, needs) => {
    expect(scopeNeedsGeometry(kinds)).toBe(needs);
  });
});

describe('surface frame', () => {
  test('the settings surface holds the settings panel, not a native-layout root', async () => {
    page = await bootPage('?panel=settings&embedded=1');
    expect(page.root.querySelector('.surface-body [data-native-layout]')).toBeNull();
    expect(page.root.querySelector('.surface-body')?.textContent).toContain('Viewer settings');
    expect(page.sent('native_surface_fit')).toEqual([{ height: 640 }]);
  });
});
