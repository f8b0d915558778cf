// What edits cost the page: one model's overlay taking 10,000 property edits, its mutation log
// written and read back, and the edit store's snapshot of them (what undo keeps and what one
// native publication carries), with the heap the overlay holds.
import { test } from 'vitest';
import { MutationView } from '../src/data/edit/mutation_view';
import { PageEditStore } from '../src/data/edit/edit_store';
import { PropertyValueType } from '../src/data/model_store';
import { EntityListStore } from '../src/data/sync/store';
import type { PageModel } from '../src/data/sync/models';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(3)} ${unit}` : value}`);
}

function time<T>(fn: () => T): [T, number] {
  const t0 = performance.now();
  const out = fn();
  return [out, performance.now() - t0];
}

const heapMb = (): number => {
  (globalThis as { gc?: () => void }).gc?.();
  return process.memoryUsage().heapUsed / (1024 * 1024);
};

const EDITS = 10_000;

test('edit overlay benchmarks', () => {
  const before = heapMb();
  const view = new MutationView('m0');
  const [, applyMs] = time(() => {
    for (let i = 0; i < EDITS; i++)
      view.setProperty(1 + (i % 2_000), 'Pset_Bench', `P${i}`, i * 0.5, PropertyValueType.Real);
  });
  report('overlay_10k_property_edits_ms', applyMs, 'ms');
  report('overlay_10k_heap_mb', heapMb() - before, 'MB');
  const [text, exportMs] = time(() => view.exportMutations());
  report('overlay_10k_export_ms', exportMs, 'ms');
  report('overlay_10k_log_mb', text.length / (1024 * 1024), 'MB');
  const [, importMs] = time(() => new MutationView('m0').importMutations(text));
  report('overlay_10k_import_ms', importMs, 'ms');
  const [, readMs] = time(() => {
    for (let id = 1; id <= 2_000; id++) view.getForEntity(id);
  });
  report('overlay_read_2k_entities_ms', readMs, 'ms');

  // The store over one model: 10,000 edits in one group (one undo point), then the snapshot.
  const model = {
    id: 'm0',
    modelIndex: 0,
    name: 'bench.ifc',
    format: 'step',
    store: new EntityListStore('IFC4', []),
    meshIds: new Set<number>(),
    offset: 0,
    maxExpressId: 100_000,
    reservedMaxExpressId: 0,
    sourcePath: '',
    modelTag: '',
    nativeRevision: 0,
    fileSizeBytes: null,
    geometryComplete: false,
  } as PageModel;
  const store = new PageEditStore({ models: () => [model], notify: () => {} });
  const [, groupMs] = time(() =>
    store.group(() => {
      for (let i = 0; i < EDITS; i++)
        store.setProperty(1 + (i % 2_000), 'Pset_Bench', `P${i}`, i, PropertyValueType.Integer);
    }),
  );
  report('store_10k_edits_one_group_ms', groupMs, 'ms');
  const [snap, snapMs] = time(() => store.takeUndoSnapshot());
  report('store_snapshot_10k_ms', snapMs, 'ms');
  report('store_snapshot_10k_mb', JSON.stringify(snap).length / (1024 * 1024), 'MB');
  const [, oneMs] = time(() => store.setProperty(1, 'Pset_Bench', 'One', 1, 2));
  report('store_one_edit_over_10k_ms', oneMs, 'ms');
  const [, readMs2] = time(() => {
    for (let id = 1; id <= 2_000; id++) store.propertiesFor(id);
  });
  report('store_read_2k_entities_ms', readMs2, 'ms');
  const [, undoMs] = time(() => store.undo());
  report('store_undo_over_10k_ms', undoMs, 'ms');
  store.dispose();
});
