// How long the hub's broadcasts take when six native-layout pages share one document: every page
// holds a replica with the whole key catalogue, the four that follow the model list also run
// their model list replica and colour unpacking, and 1,000 mixed changes go to all six.
import { test } from 'vitest';
import { HUB_KEYS, ID_SET_KEYS, VALUE_DEFAULTS } from '../src/platform/hub_keys';
import {
  SHARED_STATE_EVENT,
  SharedIdSet,
  SharedStateReplica,
  SharedValue,
} from '../src/platform/shared_state';
import { unpackColors } from '../src/data/sync/colors';
import { ModelListReplica } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { installBridge, settle } from '../tests/fake_bridge';

const PAGES = ['left', 'right', 'top', 'bottom', 'tools', 'settings'];
const CHANGES = 1_000;

function report(name: string, value: number, unit: string): void {
  console.log(`${name}: ${value.toFixed(unit === 'ms' ? 2 : 1)} ${unit}`);
}

function record(i: number) {
  return {
    id: `m${i}`,
    scene: 1,
    name: `m${i}.ifc`,
    path: `/m/m${i}.ifc`,
    offset: i * 1_000_100,
    maxExpressId: 99,
    fileSizeMb: 1,
    revision: 0,
    tag: '',
    hiddenOnLoad: false,
    modelIndex: i,
  };
}

test('hub fan-out to six pages', async () => {
  const bridge = installBridge((cmd) => (cmd === 'shared_state_snapshot' ? {} : null), 'bench');
  const idSets = new Set(ID_SET_KEYS);
  const store = new EntityListStore('IFC4', []);
  const pages = PAGES.map((page) => {
    const replica = new SharedStateReplica();
    const models =
      page === 'tools' || page === 'settings'
        ? null
        : new ModelListReplica({
            loader: async () => ({ format: 'step', store, meshIds: [], fileSizeBytes: null }),
          });
    const colours: unknown[] = [];
    for (const key of HUB_KEYS) {
      if (idSets.has(key)) {
        new SharedIdSet(key, replica);
        continue;
      }
      const onChange =
        key === 'models' && models
          ? (v: unknown) => models.accept(v)
          : key.startsWith('colors.') && models
            ? (v: unknown) => colours.push(unpackColors(v))
            : undefined;
      new SharedValue<unknown>(
        key,
        structuredClone(VALUE_DEFAULTS[key] ?? null),
        onChange,
        replica,
      );
    }
    return { replica, models };
  });
  await settle(3);

  const ids = Array.from({ length: 200 }, (_, i) => i * 7 + 1);
  const changes: unknown[] = [];
  let rev = 1;
  for (let i = 0; i < CHANGES; i++) {
    const origin = i % 3 === 0 ? 'native-renderer-left' : '';
    switch (i % 8) {
      case 0:
        changes.push({ key: 'hover', rev: ++rev, origin, value: i });
        break;
      case 1:
        changes.push({
          key: 'selection',
          rev: ++rev,
          origin,
          value: { selectedId: i, multi: [i] },
        });
        break;
      case 2:
        changes.push({
          key: 'filter.result',
          rev: ++rev,
          origin,
          value: { ids, running: false, error: null },
        });
        break;
      case 3:
        changes.push({
          key: 'colors.clash',
          rev: ++rev,
          origin,
          value: [
            [0xff0000, ids],
            [0x00ff00, [i]],
          ],
        });
        break;
      case 4:
        changes.push({ key: 'hidden.ids', rev: ++rev, origin, add: [i, i + 1], remove: [i - 4] });
        break;
      case 5:
        changes.push({
          key: 'telemetry',
          rev: ++rev,
          origin,
          value: { fps: 60, idle: false, triangles: i, processMb: 300, gpuMb: 200 },
        });
        break;
      case 6:
        changes.push({
          key: 'loadProgress',
          rev: ++rev,
          origin,
          value: { busy: true, epoch: 1, revision: i, total: 2, finished: 1 },
        });
        break;
      case 7:
        changes.push({
          key: 'models',
          rev: ++rev,
          origin,
          value: [record(0), record(1)].map((r) => ({ ...r, tag: `t${i}` })),
        });
        break;
    }
  }

  const t0 = performance.now();
  for (const c of changes) bridge.emit(SHARED_STATE_EVENT, c);
  const dispatch = performance.now() - t0;
  await Promise.all(pages.map((p) => p.models?.settled()));
  const total = performance.now() - t0;

  report('hub_fanout_6_pages_1000_changes_dispatch', dispatch, 'ms');
  report('hub_fanout_6_pages_1000_changes_total', total, 'ms');
  report('hub_fanout_per_change', (dispatch / CHANGES) * 1000, 'us');
  report('hub_fanout_per_change_per_page', (dispatch / CHANGES / PAGES.length) * 1000, 'us');
  for (const p of pages) p.replica.reset();
  bridge.uninstall();
});
