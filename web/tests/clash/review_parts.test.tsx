import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { ClashPanel } from '../../src/panels/clash/ClashPanel';
import { BaselineStore } from '../../src/panels/clash/baseline';
import { ReviewStore, reviewKey } from '../../src/panels/clash/review';
import { reviewParts } from '../../src/panels/clash/review_parts';
import { createClashStore, type ClashStore } from '../../src/panels/clash/store';
import type { ReviewStatus } from '../../src/panels/clash/types';
import { entities, pageModel } from './clash_fixture';
import { clash, MemoryStorage, result } from './fixtures';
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
const MODELS = [
  pageModel(entities([]), { id: 'm1' }),
  pageModel(entities([]), { id: 'm2', offset: 200000 }),
];

function Page(props: {
  store: ClashStore;
  stores: { reviews: ReviewStore; baseline: BaselineStore };
}) {
  return (
    <ClashPanel
      store={props.store}
      models={MODELS}
      filters={[]}
      run={() => {}}
      runDuplicates={() => {}}
      cancel={() => {}}
      focus={(c) => (props.store.selectedId.value = c.id)}
      clearFocus={() => (props.store.selectedId.value = null)}
      review={reviewParts(props.store, MODELS, props.stores, async (_b, n) => n)}
    />
  );
}

const pipe = (id: string, key: string, name = key) =>
  clash(id, { a: { key: 'W', model: 'm1', name: 'Wall' }, b: { key, model: 'm2', name } });

const reviewKeyOf = (id: string) => reviewKey(pipe(id, id === 'c1' ? 'P1' : 'P2'));

function mount() {
  const store = createClashStore();
  const stores = { reviews: new ReviewStore(new MemoryStorage()), baseline: new BaselineStore() };
  store.result.value = result([pipe('c1', 'P1', '<i>pipe</i>'), pipe('c2', 'P2')]);
  root = newRoot();
  const el = root;
  act(() => render(<Page store={store} stores={stores} />, el));
  const rows = () =>
    [...el.querySelectorAll('.clash-row')].map(
      (r) => r.getAttribute('data-clash-id') ?? r.textContent,
    );
  return { el, store, stores, rows };
}

describe('reviews and revisions in the clash panel', () => {
  test('the focused clash shows its review box; its name stays text', () => {
    const { el, store } = mount();
    expect(el.querySelector('.clash-review')).toBeNull();
    act(() => void (store.selectedId.value = 'c1'));
    const box = el.querySelector('.clash-review')!;
    expect(box.textContent).toContain('<i>pipe</i>');
    expect(box.querySelector('i')).toBeNull();
  });

  test('a status set in the review box filters the list by review status', () => {
    const { el, store, rows } = mount();
    expect(rows()).toHaveLength(2);
    act(() => void (store.selectedId.value = 'c1'));
    const select = el.querySelector<HTMLSelectElement>('.clash-review select')!;
    act(() => {
      select.value = 'accepted';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    act(() => {
      store.statusFilter.value = new Set<ReviewStatus>(['open', 'resolved', 'skipped']);
    });
    expect(rows()).toHaveLength(1);
  });

  test('with a baseline, the revision filter picks the list', async () => {
    const { el, store, rows } = mount();
    await act(async () => {
      el.querySelector<HTMLButtonElement>('.clash-set-baseline')!.click();
      await settle();
    });
    act(() => {
      store.result.value = { ...result([pipe('c1', 'P1'), pipe('c3', 'P3')]), coverage: [] };
    });
    await act(async () => {
      await settle();
    });
    const filter = el.querySelector<HTMLSelectElement>('.clash-revision-filter')!;
    act(() => {
      filter.value = 'added';
      filter.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(rows()).toHaveLength(1);
    expect(el.querySelector('.clash-list')!.textContent).toContain('P3');
    act(() => void (store.revisionFilter.value = 'resolved'));
    expect(el.querySelector('.clash-list')!.textContent).toContain('P2');
  });

  test('the status checkboxes count the reviews and switch a status out of the list', () => {
    const { el, store, stores, rows } = mount();
    act(() => void stores.reviews.setStatus(reviewKeyOf('c2'), 'skipped'));
    const labels = () =>
      [...el.querySelectorAll('.clash-status-filter label')].map((l) => l.textContent);
    expect(labels()).toEqual(['Open (1)', 'Accepted (0)', 'Resolved (0)', 'Skipped (1)']);
    const skipped = el.querySelector<HTMLInputElement>('[data-status=skipped] input')!;
    act(() => skipped.click());
    expect(store.statusFilter.value.has('skipped')).toBe(false);
    expect(rows()).toHaveLength(1);
    act(() => skipped.click());
    expect(rows()).toHaveLength(2);
  });
});
