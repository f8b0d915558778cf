import { describe, expect, test } from 'vitest';
import {
  openFederationPath,
  openFederationSetup,
  saveFederationSetup,
  type FederationHost,
  type Outcome,
  type SavedSetup,
} from '../src/panels/federation/actions';
import type { FederationSetup, SetupSource } from '../src/panels/federation/setup';
import { setLocale } from '../src/translations';

interface Fake extends FederationHost {
  notices: string[];
  proposed: string[];
  written: FederationSetup[];
  remembered: string[];
}

function fakeHost(
  models: SetupSource[],
  options: {
    choose?: string | null;
    write?: (setup: FederationSetup) => Promise<Outcome<SavedSetup>>;
    open?: () => Promise<Outcome<void>>;
    last?: string | null;
  } = {},
): Fake {
  const host: Fake = {
    notices: [],
    proposed: [],
    written: [],
    remembered: [],
    models: () => models,
    chooseSavePath: (proposed) => {
      host.proposed.push(proposed);
      return Promise.resolve(options.choose === undefined ? '/p/Site.json' : options.choose);
    },
    chooseSetupFile: () =>
      Promise.resolve(options.choose === undefined ? '/p/Site.quovixfed.json' : options.choose),
    lastSavedPath: () => options.last ?? null,
    rememberSavedPath: (path) => host.remembered.push(path),
    write: (_path, setup) => {
      host.written.push(setup);
      return options.write
        ? options.write(setup)
        : Promise.resolve({
            ok: true,
            value: { path: '/p/Site.quovixfed.json', models: setup.models.length },
          });
    },
    open: () => (options.open ? options.open() : Promise.resolve({ ok: true, value: undefined })),
    notice: (text) => host.notices.push(text),
  };
  return host;
}

const house = { name: 'house.ifc', path: '/p/models/house.IFC' };

describe('saveFederationSetup', () => {
  test.each([
    [[house], 'Federation saved: Site.quovixfed.json (1 model)'],
    [
      [house, { name: 'b.ifc', path: '/p/b.ifc' }],
      'Federation saved: Site.quovixfed.json (2 models)',
    ],
  ])('tells the count of models saved', async (models, notice) => {
    const host = fakeHost(models);
    const outcome = await saveFederationSetup(host);
    expect(outcome?.ok).toBe(true);
    expect(host.notices).toEqual([notice]);
    expect(host.remembered).toEqual(['/p/Site.quovixfed.json']);
    expect(host.written[0]?.version).toBe(5);
    expect(host.proposed).toEqual(['/p/models/house.quovixfed.json']);
  });

  test('proposes the last saved setup when there is one', async () => {
    const host = fakeHost([house], { last: '/q/last.quovixfed.json' });
    await saveFederationSetup(host);
    expect(host.proposed).toEqual(['/q/last.quovixfed.json']);
  });

  test.each([
    [
      'refused',
      () => Promise.resolve({ ok: false as const, error: 'the federation has no models to save' }),
    ],
    ['thrown', () => Promise.reject(new Error('the federation has no models to save'))],
  ])('a %s write is reported as not saved and not remembered', async (_kind, write) => {
    const host = fakeHost([house], { write });
    const outcome = await saveFederationSetup(host);
    expect(outcome).toEqual({ ok: false, error: 'the federation has no models to save' });
    expect(host.notices).toEqual(['Federation not saved: the federation has no models to save']);
    expect(host.remembered).toEqual([]);
  });

  test('does nothing without models or when the dialog is cancelled', async () => {
    const empty = fakeHost([]);
    expect(await saveFederationSetup(empty)).toBeNull();
    expect(empty.proposed).toEqual([]);
    const cancelled = fakeHost([house], { choose: null });
    expect(await saveFederationSetup(cancelled)).toBeNull();
    expect(cancelled.written).toEqual([]);
    expect(cancelled.notices).toEqual([]);
  });

  test('speaks the interface language', async () => {
    setLocale('de');
    try {
      const host = fakeHost([house]);
      await saveFederationSetup(host);
      expect(host.notices).toEqual(['Föderation gespeichert: Site.quovixfed.json (1 Modell)']);
    } finally {
      setLocale('en');
    }
  });
});

describe('opening a setup', () => {
  test('a failure posts its text as a notice', async () => {
    const host = fakeHost([], {
      open: () => Promise.resolve({ ok: false, error: 'the federation has no models' }),
    });
    expect(await openFederationPath(host, '/p/x.quovixfed.json')).toEqual({
      ok: false,
      error: 'the federation has no models',
    });
    expect(host.notices).toEqual(['Project not opened: the federation has no models']);
  });

  test('the chooser opens what was picked, and nothing when cancelled', async () => {
    const opened: string[] = [];
    const host = fakeHost([]);
    host.open = (path) => {
      opened.push(path);
      return Promise.resolve({ ok: true, value: undefined });
    };
    expect(await openFederationSetup(host)).toEqual({ ok: true, value: undefined });
    expect(opened).toEqual(['/p/Site.quovixfed.json']);
    expect(host.notices).toEqual([]);
    expect(await openFederationSetup(fakeHost([], { choose: null }))).toBeNull();
  });
});
