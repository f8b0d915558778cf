// How long the page's replica takes for the hub's biggest traffic: an id-set key of a million
// ids arriving in the snapshot or as one patch, and a burst of local changes becoming one patch.
import { test } from 'vitest';
import {
  SHARED_STATE_EVENT,
  SharedIdSet,
  SharedStateReplica,
  SharedValue,
} from '../src/platform/shared_state';
import { installBridge, settle } from '../tests/fake_bridge';

const N = 1_000_000;

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(unit === 'ms' ? 1 : 0)} ${unit}`);
}

function time(fn: () => void): number {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
}

test('replica benchmarks', async () => {
  const ids = Array.from({ length: N }, (_, i) => i * 3 + 1);
  const snapshotText = JSON.stringify({ sel: { rev: 1, kind: 'ids', value: ids } });
  const patchText = JSON.stringify({
    key: 'sel',
    rev: 2,
    origin: 'main',
    add: ids.map((i) => i + 1),
  });
  let snapshot: unknown = null;
  const bridge = installBridge(
    (cmd) => (cmd === 'shared_state_snapshot' ? snapshot : null),
    'bench',
  );
  const replica = new SharedStateReplica();

  report('replica_snapshot_1m_ids_bytes', snapshotText.length, 'B');
  report(
    'replica_snapshot_1m_ids_parse',
    time(() => (snapshot = JSON.parse(snapshotText))),
  );
  const t0 = performance.now();
  const set = new SharedIdSet('sel', replica);
  await settle(2);
  report('replica_snapshot_1m_ids_connect_and_apply', performance.now() - t0);
  if (set.size !== N) throw new Error(`snapshot applied ${set.size} ids`);

  let patch: unknown = null;
  report(
    'replica_patch_1m_ids_parse',
    time(() => (patch = JSON.parse(patchText))),
  );
  report(
    'replica_patch_1m_ids_apply',
    time(() => bridge.emit(SHARED_STATE_EVENT, patch)),
  );
  if (set.size !== 2 * N) throw new Error(`patch left ${set.size} ids`);

  const burst = time(() => {
    for (let i = 0; i < 100_000; i++) set.delete(i * 3 + 1);
  });
  await settle(1);
  report('replica_local_burst_100k_deletes', burst);
  const sent = bridge.calls.filter((c) => c.cmd === 'shared_state_patch_ids');
  report('replica_local_burst_patches_sent', sent.length, 'calls');

  const value = new SharedValue<unknown>('renderer.settings', null, undefined, replica);
  let rev = 1;
  const changes = time(() => {
    for (let i = 0; i < 10_000; i++)
      bridge.emit(SHARED_STATE_EVENT, {
        key: 'renderer.settings',
        rev: ++rev,
        origin: 'main',
        value: { i },
      });
  });
  report('replica_value_changes_10k', changes);
  void value;
  replica.reset();
  bridge.uninstall();
});
