import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import {
  buildFederationSetup,
  changedSetupModels,
  matchSetupFiles,
  normalizeTag,
  parseFederationSetup,
  proposedSetupPath,
  type FederationSetup,
  type SetupModel,
} from '../src/panels/federation/setup';

interface ContractCase {
  name: string;
  setup: unknown;
  error?: string;
  models?: {
    name: string;
    path: string;
    sizeBytes: number;
    hidden: boolean;
    tag: string;
    layers: { name: string; path: string; enabled: boolean }[];
    transform: Record<string, number> | null;
  }[];
}

const table = JSON.parse(
  readFileSync(join(process.cwd(), 'tests/fixtures/federation/setup_contract.json'), 'utf8'),
) as { cases: ContractCase[] };

// The same table the desktop's reader is checked against: what one side refuses, so does the other.
describe('the shared setup table', () => {
  test.each(table.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const parsed = parseFederationSetup(c.setup);
    if (c.error !== undefined) {
      expect(parsed).toBeNull();
      return;
    }
    expect(parsed).not.toBeNull();
    const listed = parsed!.models.map((m) => ({
      name: m.name,
      path: m.path,
      sizeBytes: m.sizeBytes,
      hidden: m.hidden,
      tag: m.tag ?? '',
      layers: (m.layers ?? []).map((l) => ({ name: l.name, path: l.path, enabled: l.enabled })),
      transform: m.transform,
    }));
    expect(listed).toEqual(c.models);
  });
});

describe('parseFederationSetup', () => {
  const base = { kind: 'quovix.federation-setup', version: 5 };
  test('keeps content keys, scan placements and the rest of a model as written', () => {
    const parsed = parseFederationSetup({
      ...base,
      savedAt: '2026-12-20T16:00:00.000Z',
      models: [
        {
          name: 'scan.e57',
          contentKey: 'native:/p/scan.e57:12',
          path: '',
          scanPlacement: { offset: [1, 2, 3], rotation: [0, 0, 'x'] },
        },
        { name: 'bad scan', path: '/p/b.e57', scanPlacement: { offset: [1, 2] }, contentKey: '' },
      ],
    });
    expect(parsed?.savedAt).toBe('2026-12-20T16:00:00.000Z');
    expect(parsed?.models[0]).toMatchObject({
      contentKey: 'native:/p/scan.e57:12',
      path: null,
      scanPlacement: { offset: [1, 2, 3] },
    });
    expect(parsed?.models[0]?.scanPlacement).not.toHaveProperty('rotation');
    expect(parsed?.models[1]?.scanPlacement).toBeUndefined();
    expect(parsed?.models[1]?.contentKey).toBeNull();
  });

  test.each([
    ['a non-finite translation', { tx: Number.NaN, ty: 0, tz: 0, rx: 0, ry: 0, rz: 0 }],
    ['a negative scale', { tx: 0, ty: 0, tz: 0, rx: 0, ry: 0, rz: 0, lengthUnitScale: -1 }],
    ['a missing angle', { tx: 0, ty: 0, tz: 0, rx: 0, ry: 0 }],
    ['text', 'identity'],
  ])('refuses a setup whose transform has %s', (_name, transform) => {
    expect(parseFederationSetup({ ...base, models: [{ name: 'a', transform }] })).toBeNull();
  });

  test('reads nothing but an object', () => {
    for (const value of [null, 'quovix.federation-setup', 5, []])
      expect(parseFederationSetup(value)).toBeNull();
  });
});

describe('normalizeTag', () => {
  test.each([
    ['  east   wing\t', 'east wing'],
    ['abcdefghijklmnopqrstuvwxyz0123', 'abcdefghijklmnopqrstuvwx'],
    ['🙂'.repeat(30), '🙂'.repeat(24)],
    ['   ', null],
    [7, null],
  ])('%j reads as %j', (tag, expected) => {
    expect(normalizeTag(tag)).toBe(expected);
  });
});

describe('buildFederationSetup', () => {
  test('writes version 5 with every model in scene order and reads back the same', () => {
    const setup = buildFederationSetup(
      [
        { name: 'a.ifc', path: '/p/a.ifc', hidden: true, tag: ' east ' },
        {
          name: 'site.ifcx',
          path: '/p/base.ifcx',
          layers: [
            { name: 'base.ifcx', sizeBytes: 0, enabled: true, path: '/p/base.ifcx', id: 'b' },
            { name: 'top.ifcx', sizeBytes: 0, enabled: false, path: '/p/top.ifcx' },
          ],
          transform: { tx: 1, ty: 2, tz: 3, rx: 0, ry: 0, rz: 90, lengthUnitScale: 1 },
        },
        {
          name: 'one layer',
          path: '/p/c.ifcx',
          layers: [{ name: 'c', sizeBytes: 0, enabled: true }],
        },
        { name: 'scan', contentKey: 'native:/p/s.e57:3', scanPlacement: { offset: [1, 2, 3] } },
      ],
      new Date('2026-12-20T16:00:00.000Z'),
    );
    expect(setup).toMatchObject({
      kind: 'quovix.federation-setup',
      version: 5,
      savedAt: '2026-12-20T16:00:00.000Z',
    });
    expect(setup.models.map((m) => [m.order, m.name, m.sizeBytes, m.tag])).toEqual([
      [0, 'a.ifc', 0, 'east'],
      [1, 'site.ifcx', 0, null],
      [2, 'one layer', 0, null],
      [3, 'scan', 0, null],
    ]);
    expect(setup.models[1]?.layers).toHaveLength(2);
    expect(setup.models[2]?.layers).toBeNull(); // one layer without a path says nothing more
    expect(setup.models[3]).toMatchObject({ path: null, scanPlacement: { offset: [1, 2, 3] } });
    expect(parseFederationSetup(JSON.parse(JSON.stringify(setup)))).toEqual(setup);
  });
});

function slot(name: string, sizeBytes: number, layers: SetupModel['layers'] = null): SetupModel {
  return {
    order: 0,
    name,
    sizeBytes,
    contentKey: null,
    hidden: false,
    tag: null,
    path: null,
    layers,
    transform: null,
  };
}

function setupOf(...models: SetupModel[]): FederationSetup {
  return { kind: 'quovix.federation-setup', version: 5, savedAt: '', models };
}

describe('matchSetupFiles', () => {
  test('two files of the slot name: the one of the recorded size wins', () => {
    const small = { name: 'a.ifc', size: 10 };
    const right = { name: 'a.ifc', size: 120 };
    const out = matchSetupFiles(setupOf(slot('a.ifc', 120)), [small, right]);
    expect(out.matched[0]?.file).toBe(right);
    expect(out.matched[0]?.sizeMismatch).toBe(false);
    expect(out.extra).toEqual([small]);
  });

  test('without a file of the recorded size the first is taken and the size flagged', () => {
    const first = { name: 'a.ifc', size: 10 };
    const out = matchSetupFiles(setupOf(slot('a.ifc', 120), slot('b.ifc', 0)), [
      first,
      { name: 'a.ifc', size: 11 },
      { name: 'b.ifc', size: 99 },
    ]);
    expect(out.matched.map((m) => [m.slot.name, m.file.size, m.sizeMismatch])).toEqual([
      ['a.ifc', 10, true],
      ['b.ifc', 99, false], // a recorded 0 is no size at all
    ]);
    expect(out.missing).toEqual([]);
  });

  test('a stack matches its first layer, then each further one, listing the missing', () => {
    const stack = [
      { name: 'base.ifcx', sizeBytes: 5, enabled: true },
      { name: 'top.ifcx', sizeBytes: 0, enabled: true },
      { name: 'gone.ifcx', sizeBytes: 0, enabled: true },
    ];
    const base = { name: 'base.ifcx', size: 5 };
    const top = { name: 'top.ifcx', size: 1 };
    const out = matchSetupFiles(setupOf(slot('site', 0, stack), slot('lost.ifc', 0)), [top, base]);
    expect(out.matched).toHaveLength(1);
    expect(out.matched[0]).toMatchObject({
      file: base,
      layers: [base, top],
      missingLayers: ['gone.ifcx'],
    });
    expect(out.missing.map((m) => m.name)).toEqual(['lost.ifc']);
    expect(out.extra).toEqual([]);
  });
});

describe('changedSetupModels', () => {
  test('names models whose content key, size or a layer size differs', () => {
    const keyed = { ...slot('keyed.ifc', 0), contentKey: 'k1' };
    const stack = slot('site', 0, [
      { name: 'base.ifcx', sizeBytes: 5, enabled: true },
      { name: 'top.ifcx', sizeBytes: 7, enabled: true },
    ]);
    const out = matchSetupFiles(setupOf(keyed, slot('same.ifc', 3), slot('sized.ifc', 3), stack), [
      { name: 'keyed.ifc', size: 1 },
      { name: 'same.ifc', size: 3 },
      { name: 'sized.ifc', size: 4 },
      { name: 'base.ifcx', size: 5 },
      { name: 'top.ifcx', size: 8 },
    ]);
    const keys = new Map([
      ['keyed.ifc', 'k2'],
      ['same.ifc', 'whatever'],
    ]);
    expect(changedSetupModels(out.matched, keys)).toEqual(['keyed.ifc', 'sized.ifc', 'site']);
  });
});

test.each([
  [null, '/p/Site.IFC', '/p/Site.quovixfed.json'],
  [null, '/p/site.ifcx', '/p/site.ifcx.quovixfed.json'],
  ['/q/last.quovixfed.json', '/p/a.ifc', '/q/last.quovixfed.json'],
])('the proposed file with last save %j and first model %j is %j', (last, first, proposed) => {
  expect(proposedSetupPath(last, first)).toBe(proposed);
});
