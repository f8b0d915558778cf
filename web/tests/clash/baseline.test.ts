import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { openDB } from 'idb';
import { beforeEach, describe, expect, test } from 'vitest';
import {
  BASELINE_DB,
  BASELINE_KEY,
  BASELINE_STORE,
  clearBaseline,
  loadBaseline,
  saveBaseline,
} from '../../src/panels/clash/baseline';
import type { RunResult } from '../../src/panels/clash/types';
import { clash, result } from './fixtures';

beforeEach(() => {
  // A fresh, empty database for every test.
  globalThis.indexedDB = new IDBFactory();
});

const NAMES = { m1: 'arch.ifc', m2: 'mep.ifc' };

async function putRaw(record: unknown): Promise<void> {
  const db = await openDB(BASELINE_DB, 1, {
    upgrade: (d) => void d.createObjectStore(BASELINE_STORE),
  });
  await db.put(BASELINE_STORE, record, BASELINE_KEY);
  db.close();
}

describe('the baseline run', () => {
  test('saved with its model names, it reads back without the rule coverage', async () => {
    const run: RunResult = {
      ...result([clash('c1', { contactDepth: 0.01 }), clash('c2')]),
      coverage: [
        {
          rule: 'r1',
          countA: 1,
          countB: 1,
          keysA: ['x'],
          keysB: ['y'],
          memberA: false,
          memberB: false,
        },
      ],
    };
    expect(await saveBaseline(run, NAMES, 1234)).toEqual({ ok: true });
    const { coverage: _, ...plain } = run;
    expect(await loadBaseline()).toEqual({ savedAt: 1234, result: plain, modelNames: NAMES });
  });

  test('200,001 clashes are refused and the baseline before stays; 200,000 are kept', async () => {
    await saveBaseline(result([clash('before')]), NAMES, 1);
    const one = clash('same');
    const over = result(new Array<typeof one>(200001).fill(one));
    expect(await saveBaseline(over, NAMES, 2)).toEqual({
      ok: false,
      reason: 'too_many',
      message: 'A baseline holds at most 200000 clashes.',
    });
    expect((await loadBaseline())?.savedAt).toBe(1);
    const full = result(new Array<typeof one>(200000).fill(one));
    expect(await saveBaseline(full, NAMES, 3)).toEqual({ ok: true });
    const back = await loadBaseline();
    expect(back?.savedAt).toBe(3);
    expect(back?.result.clashes).toHaveLength(200000);
  });

  test('a run that cannot be stored gives the serialise message', async () => {
    const run = result([clash('c1')]) as RunResult & { extra: unknown };
    run.extra = () => 0;
    expect(await saveBaseline(run, NAMES)).toEqual({
      ok: false,
      reason: 'serialize',
      message: 'Could not serialize the baseline run.',
    });
  });

  test('cleared, there is no baseline', async () => {
    await saveBaseline(result([clash('c1')]), NAMES);
    await clearBaseline();
    expect(await loadBaseline()).toBeNull();
  });

  const good = () => ({
    schemaVersion: 1,
    baseline: { savedAt: 5, result: result([clash('c1')]), modelNames: { ...NAMES } },
  });
  type Rec = ReturnType<typeof good>;
  test.each<[string, (r: Rec) => unknown]>([
    ['schemaVersion 2', (r) => ({ ...r, schemaVersion: 2 })],
    ['no savedAt', (r) => ({ ...r, baseline: { ...r.baseline, savedAt: undefined } })],
    [
      'a clash with an unknown status',
      (r) => {
        (r.baseline.result.clashes[0] as { status: string }).status = 'overlap';
        return r;
      },
    ],
    [
      'a clash without its b side',
      (r) => {
        delete (r.baseline.result.clashes[0] as { b?: unknown }).b;
        return r;
      },
    ],
    [
      'a point with a NaN',
      (r) => {
        r.baseline.result.clashes[0]!.point = [0, Number.NaN, 0];
        return r;
      },
    ],
    [
      'a model name that is not a text',
      (r) => ({
        ...r,
        baseline: { ...r.baseline, modelNames: { m1: 7 } },
      }),
    ],
    [
      'more than 200,000 clashes',
      (r) => {
        r.baseline.result.clashes = new Array(200001).fill(r.baseline.result.clashes[0]);
        return r;
      },
    ],
    ['not an object', () => 'baseline'],
  ])('a record with %s reads as no baseline', async (_, spoil) => {
    await putRaw(good());
    expect(await loadBaseline()).not.toBeNull();
    await putRaw(spoil(good()));
    expect(await loadBaseline()).toBeNull();
  });
});
