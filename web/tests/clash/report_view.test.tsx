import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { BaselineStore, loadBaseline } from '../../src/panels/clash/baseline';
import { revisionClashes, revisionOf } from '../../src/panels/clash/compare';
import type { ReportDeps } from '../../src/panels/clash/report_actions';
import { ReportBar } from '../../src/panels/clash/report_view';
import { createClashStore } from '../../src/panels/clash/store';
import { clash, result } from './fixtures';
import { newRoot, tearDownView } from '../view_root';

let root: HTMLElement | null = null;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

afterEach(() => {
  if (root) tearDownView(root, null);
  root = null;
});

const settle = () => new Promise((r) => setTimeout(r, 20));

function mount() {
  const store = createClashStore();
  const baseline = new BaselineStore();
  const saved: string[] = [];
  const deps: ReportDeps = {
    save: async (_b, name) => (saved.push(name), `/d/${name}`),
    reviews: new Map(),
    models: new Map([
      ['m1', { name: 'arch.ifc', offset: 0 }],
      ['m2', { name: 'mep.ifc', offset: 100000 }],
    ]),
    visible: [],
    now: new Date('2026-03-01T00:00:00Z'),
  };
  root = newRoot();
  const el = root;
  const draw = () =>
    act(() =>
      render(
        <ReportBar
          store={store}
          deps={{ ...deps, visible: store.result.value?.clashes ?? [] }}
          baseline={baseline}
        />,
        el,
      ),
    );
  draw();
  const click = async (cls: string) => {
    await act(async () => {
      el.querySelector<HTMLButtonElement>(cls)!.click();
      await settle();
    });
    draw();
  };
  return { el, store, baseline, saved, click, draw };
}

describe('the report strip', () => {
  test('without a run, saving a baseline says there is no run', async () => {
    const { el, store, click } = mount();
    expect(el.querySelector<HTMLButtonElement>('.clash-export-csv')!.disabled).toBe(true);
    await click('.clash-set-baseline');
    expect(store.error.value).toBe('Run the matrix first: there is no run to compare.');
    expect(await loadBaseline()).toBeNull();
  });

  test('a saved baseline is compared with the next run, category by category', async () => {
    const { el, store, click, draw } = mount();
    const wall = (id: string, key: string, model = 'm2') =>
      clash(id, { a: { key: 'W', model: 'm1' }, b: { key, model } });
    store.result.value = result([wall('keep', 'P1'), wall('gone', 'P2')]);
    draw();
    await click('.clash-set-baseline');
    expect(store.notice.value).toBe('Baseline of 2 clashes saved.');
    expect((await loadBaseline())?.result.clashes.map((c) => c.id)).toEqual(['keep', 'gone']);

    store.result.value = { ...result([wall('keep', 'P1'), wall('new', 'P3')]), coverage: [] };
    draw();
    const counts = [...el.querySelectorAll('.clash-revision-filter option')].map((o) => [
      o.getAttribute('value'),
      o.getAttribute('data-count'),
    ]);
    expect(counts).toEqual([
      ['all', '2'],
      ['added', '1'],
      ['persistent', '1'],
      ['resolved', '1'],
      ['unretested', '0'],
    ]);

    await click('.clash-clear-baseline');
    expect(el.querySelector('.clash-revision-filter')).toBeNull();
    expect(await loadBaseline()).toBeNull();
  });

  test('the CSV and BCF buttons save their files and say where', async () => {
    const { store, saved, click, draw } = mount();
    store.result.value = result([clash('c1')]);
    draw();
    await click('.clash-export-csv');
    await click('.clash-export-bcf');
    expect(saved).toEqual(['clashes_2026-03-01.csv', 'clashes.bcfzip']);
    expect(store.notice.value).toBe('Saved to /d/clashes.bcfzip');
  });
});

describe('revision lists', () => {
  test('gone clashes are re-linked to the elements loaded now by key', () => {
    const then = clash('x', {
      a: { key: 'W', ref: 5, model: 'old' },
      b: { key: 'P', ref: 6, model: 'old' },
    });
    const now = result([
      clash('y', { a: { key: 'W', ref: 105, model: 'm1' }, b: { key: 'Q', ref: 7 } }),
    ]);
    const r = revisionOf(
      now,
      { m1: 'arch.ifc' },
      {
        savedAt: 1,
        result: result([then]),
        modelNames: { old: 'arch.ifc' },
      },
    );
    if (!r.ok || !r.revision) throw new Error('no revision');
    const gone = [
      ...revisionClashes(now, r.revision, 'resolved'),
      ...revisionClashes(now, r.revision, 'unretested'),
    ];
    expect(gone).toHaveLength(1);
    expect(gone[0]!.a).toMatchObject({ key: 'W', ref: 105, model: 'm1' });
    expect(gone[0]!.b).toMatchObject({ key: 'P', ref: 6, model: 'old' });
    expect(revisionOf(null, {}, null)).toEqual({ ok: false, error: 'clash.revision.noRun' });
  });
});
