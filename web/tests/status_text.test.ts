import { afterEach, describe, expect, test } from 'vitest';
import {
  fpsClass,
  fpsState,
  isBusy,
  isReady,
  loadText,
  parsingMessage,
  readLoadProgress,
  statusText,
  type LoadProgress,
  type StatusSources,
} from '../src/shell/bars/status_text';
import { locale } from '../src/translations';

afterEach(() => {
  locale.value = 'en';
});

function load(p: Partial<LoadProgress>): LoadProgress {
  return {
    epoch: 1,
    revision: 1,
    fileBytes: 0,
    busy: false,
    cancelled: false,
    total: 1,
    finished: 0,
    errors: 0,
    fileName: 'House.ifc',
    message: '',
    ...p,
  };
}

const RUNNING = load({ busy: true, message: 'Preparing model…' });

describe('the load text', () => {
  test.each([
    [null, ''],
    [load({ cancelled: true }), 'Loading stopped'],
    [load({ finished: 1 }), 'Models loaded'],
    [load({ finished: 3, total: 3, errors: 2 }), 'Loading finished with 2 error(s)'],
    [RUNNING, 'Loading model · 0/1 · House.ifc — Preparing model…'],
    [
      load({ busy: true, total: 3, finished: 1, message: 'Waiting in the load queue…' }),
      'Loading federation · 1/3 · House.ifc — Waiting in the load queue…',
    ],
  ])('%j reads %s', (p, text) => {
    expect(loadText(p)).toBe(text);
  });

  test.each([
    [
      'Parsing Big (v2).ifc (812.5 MB)… the first batch can take a while on large files.',
      { name: 'Big (v2).ifc', mb: '812.5' },
    ],
    [
      'Parsing a.ifc (3 MB)... the first batch can take a while on large files.',
      { name: 'a.ifc', mb: '3' },
    ],
    [
      'Analizando casa.ifc (40 MB)… el primer lote puede tardar en archivos grandes.',
      { name: 'casa.ifc', mb: '40' },
    ],
    ['Parsing a.ifc (3 MB)… el primer lote puede tardar en archivos grandes.', null],
    ['Parsing a.ifc (3 MB)… the first batch can take a while.', null],
    ['Preparing model…', null],
  ])('%s', (message, parsed) => {
    expect(parsingMessage(message)).toEqual(parsed);
  });

  test('the parsing message is replaced by the reader’s own text', () => {
    locale.value = 'de';
    const text = loadText(
      load({
        busy: true,
        message: 'Analizando casa.ifc (40 MB)... el primer lote puede tardar en archivos grandes.',
      }),
    );
    expect(text).toBe(
      'Modell wird geladen · 0/1 · House.ifc — casa.ifc (40 MB) wird analysiert… der erste Stapel kann bei großen Dateien dauern.',
    );
  });

  test('a record that is not an object is no record; bad fields read as empty', () => {
    expect(readLoadProgress(null)).toBeNull();
    expect(readLoadProgress([1])).toBeNull();
    expect(readLoadProgress({ busy: 'yes', total: 'x', fileName: 4 })).toMatchObject({
      busy: false,
      total: 0,
      fileName: '',
    });
  });
});

describe('the status text', () => {
  const none: StatusSources = { recovery: null, progress: null, notice: null, residency: null };
  const all: StatusSources = {
    recovery: { active: true, total: 4 },
    progress: RUNNING,
    notice: 'Queued 1 model(s). b.ifc: Model not found: /b.ifc',
    residency: { unavailableEntries: 2, nonresidentEntries: 5 },
  };

  test.each([
    ['recovery first', all, 'Recovering from a graphics reset: reloading 4 model(s)…'],
    ['then a running load', { ...all, recovery: { active: false, total: 0 } }, loadText(RUNNING)],
    [
      'then the notice',
      { ...all, recovery: null, progress: load({ finished: 1 }) },
      'Queued 1 model(s). b.ifc: Model not found: /b.ifc',
    ],
    [
      'then unavailable geometry',
      { ...all, recovery: null, progress: null, notice: null },
      'Some geometry could not be loaded to the graphics card',
    ],
    [
      'then geometry waiting for memory',
      { ...none, residency: { unavailableEntries: 0, nonresidentEntries: 5 } },
      'Some geometry is waiting for graphics memory',
    ],
    [
      'then the last load',
      { ...none, residency: { unavailableEntries: 0, nonresidentEntries: 0 }, progress: load({}) },
      'Models loaded',
    ],
    ['nothing at all', none, ''],
  ])('%s', (_name, sources, text) => {
    expect(statusText(sources)).toBe(text);
  });

  test.each([
    [null, null, false, true, false],
    [{ active: true, total: 1 }, null, false, false, true],
    [null, RUNNING, false, false, true],
    [null, load({ errors: 1 }), false, false, false],
    [null, load({}), true, true, true],
  ])('recovery %j, load %j, detail change %s: ready %s, busy %s', (r, p, d, ready, busy) => {
    expect(isReady({ recovery: r, progress: p })).toBe(ready);
    expect(isBusy({ recovery: r, progress: p, detailChanging: d })).toBe(busy);
  });

  // The open queue checks a file before its load starts; for a large file that takes a while,
  // and the strip must not say the last load's "Models loaded" meanwhile.
  test.each<[string, StatusSources, string, boolean]>([
    [
      'after a finished load',
      { ...none, progress: load({}), opening: true },
      'Checking the files to open…',
      false,
    ],
    [
      'over a notice',
      { ...none, notice: 'Copied', opening: true },
      'Checking the files to open…',
      false,
    ],
    [
      'behind the load it started',
      { ...none, progress: RUNNING, opening: true },
      loadText(RUNNING),
      false,
    ],
    ['done', { ...none, progress: load({}), opening: false }, 'Models loaded', true],
  ])('an open being checked, %s', (_name, sources, text, ready) => {
    expect(statusText(sources)).toBe(text);
    expect(isReady(sources)).toBe(ready);
    expect(isBusy({ ...sources, detailChanging: false })).toBe(!ready);
  });
});

describe('the frame rate', () => {
  test.each([
    [60, false, 'active', 'good'],
    [50, false, 'active', 'good'],
    [49, false, 'active', 'mid'],
    [30, false, 'active', 'mid'],
    [29, false, 'active', 'low'],
    [null, false, 'measuring', null],
    [60, true, 'idle', null],
  ] as const)('%s FPS, idle %s: %s, class %s', (fps, idle, state, cls) => {
    expect(fpsState({ fps, idle })).toBe(state);
    expect(fpsClass(fps, fpsState({ fps, idle }))).toBe(cls);
  });
});
