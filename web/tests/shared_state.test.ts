import { effect } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  SHARED_STATE_EVENT,
  SharedIdSet,
  SharedStateReplica,
  SharedValue,
} from '../src/platform/shared_state';
import { hubHandler as hub, installBridge, settle, type FakeBridge } from './fake_bridge';

const LABEL = 'native-renderer-left';

let bridge: FakeBridge;
let replica: SharedStateReplica;

function sent(cmd: string): unknown[] {
  return bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

beforeEach(() => {
  replica = new SharedStateReplica();
});

afterEach(() => {
  replica.reset();
  bridge?.uninstall();
});

describe('value keys', () => {
  test('a change applies only with a greater rev and never from the page itself', async () => {
    bridge = installBridge(hub({ k: { rev: 3, value: 'snap' } }), LABEL);
    const seen: unknown[] = [];
    const k = new SharedValue<unknown>('k', 'init', (v) => seen.push(v), replica);
    await settle();
    expect([k.value, k.revision()]).toEqual(['snap', 3]);

    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 3, origin: 'main', value: 'equal rev' });
    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 9, origin: LABEL, value: 'own echo' });
    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 2, origin: 'main', value: 'older' });
    expect(k.value).toBe('snap');
    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 4, origin: '', value: 'native' });
    expect([k.value, k.revision()]).toEqual(['native', 4]);
    expect(seen).toEqual(['snap', 'native']);
  });

  test('a key registered after changes it had not in the snapshot starts from them', async () => {
    // The panel that reads a key may mount only after another page set it for the first time.
    bridge = installBridge(hub({ other: { rev: 1, value: 1 } }), LABEL);
    new SharedValue<unknown>('other', 0, undefined, replica);
    await settle();
    bridge.emit(SHARED_STATE_EVENT, { key: 'sel', rev: 2, origin: 'main', value: { id: 40 } });
    bridge.emit(SHARED_STATE_EVENT, { key: 'ids', rev: 3, origin: 'main', add: [4, 5] });
    bridge.emit(SHARED_STATE_EVENT, { key: 'ids', rev: 4, origin: 'main', remove: [4] });
    const sel = new SharedValue<unknown>('sel', null, undefined, replica);
    const ids = new SharedIdSet('ids', replica);
    expect([sel.value, sel.revision()]).toEqual([{ id: 40 }, 2]);
    expect([[...ids], ids.revision()]).toEqual([[5], 4]);
  });

  test('a change that overtakes the snapshot reply is not undone by it', async () => {
    let answer: (v: unknown) => void = () => {};
    bridge = installBridge((cmd) =>
      cmd === 'shared_state_snapshot' ? new Promise((resolve) => (answer = resolve)) : null,
    );
    new SharedValue<unknown>('other', 0, undefined, replica);
    await settle();
    bridge.emit(SHARED_STATE_EVENT, { key: 'late', rev: 7, origin: 'main', value: 'new' });
    answer({ late: { rev: 6, value: 'old' } });
    await settle();
    expect(new SharedValue<unknown>('late', null, undefined, replica).value).toBe('new');
  });

  test('without a label from the shell, no origin counts as the page own', async () => {
    // Native writers send an empty origin; a page that does not know its label must still take them.
    bridge = installBridge(hub());
    const k = new SharedValue<unknown>('k', 0, undefined, replica);
    await settle();
    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 1, origin: '', value: 5 });
    expect(k.value).toBe(5);
  });

  test('three writes before connecting send one shared_state_set with the last value', async () => {
    bridge = installBridge(hub({ k: { rev: 5, value: 'hub' } }), LABEL);
    const k = new SharedValue<unknown>('k', 'a', undefined, replica);
    k.value = 'b';
    k.value = 'c';
    k.value = 'd';
    expect(k.value).toBe('d');
    await settle();
    expect(sent('shared_state_set')).toEqual([{ key: 'k', value: 'd' }]);
    // The queued write is newer than the snapshot, and its echo will be dropped as our own.
    expect([k.value, k.revision()]).toEqual(['d', 5]);
    expect(bridge.names()).toEqual(['shared_state_snapshot', 'shared_state_set']);
    expect(replica.ready.value).toBe(true);

    k.value = 'e';
    await settle();
    expect(sent('shared_state_set')).toEqual([
      { key: 'k', value: 'd' },
      { key: 'k', value: 'e' },
    ]);
  });

  test('registering a key twice fails; after dispose it may be registered again', async () => {
    bridge = installBridge(hub());
    const first = new SharedValue('k', 1, undefined, replica);
    expect(() => new SharedValue('k', 2, undefined, replica)).toThrow(
      'shared state key registered twice: k',
    );
    expect(() => new SharedIdSet('k', replica)).toThrow('shared state key registered twice: k');
    first.dispose();
    expect(new SharedValue('k', 3, undefined, replica).value).toBe(3);
  });

  test('a key registered after the snapshot arrived gets its value at registration', async () => {
    bridge = installBridge(
      hub({
        early: { rev: 1, value: 0 },
        late: { rev: 4, value: { a: 1 } },
        gone: { rev: 2, value: 1 },
      }),
    );
    new SharedValue('early', 0, undefined, replica);
    await settle();
    // Unclaimed keys follow the hub meanwhile; a null value drops the entry.
    bridge.emit(SHARED_STATE_EVENT, { key: 'late', rev: 6, origin: 'main', value: { a: 2 } });
    bridge.emit(SHARED_STATE_EVENT, { key: 'gone', rev: 3, origin: 'main', value: null });
    const seen: unknown[] = [];
    const late = new SharedValue<unknown>('late', null, (v) => seen.push(v), replica);
    expect([late.value, late.revision(), seen]).toEqual([{ a: 2 }, 6, [{ a: 2 }]]);
    const gone = new SharedValue<unknown>('gone', 'initial', undefined, replica);
    expect([gone.value, gone.revision()]).toEqual(['initial', 0]);
    expect(bridge.names()).toEqual(['shared_state_snapshot']);
  });

  test('a failing write is logged and keeps the local value', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge = installBridge(
      hub({}, (cmd) => {
        if (cmd === 'shared_state_set') throw 'writing native.edits is not allowed';
      }),
    );
    const k = new SharedValue<unknown>('k', 0, undefined, replica);
    await settle();
    k.value = 1;
    await settle();
    expect(k.value).toBe(1);
    expect(warn).toHaveBeenCalledWith(
      '[shared-state] shared_state_set failed',
      'writing native.edits is not allowed',
    );
  });

  test('without the bridge keys keep their local values and nothing is queued', async () => {
    const k = new SharedValue<unknown>('k', 0, undefined, replica);
    k.value = 2;
    await settle();
    expect(k.value).toBe(2);
    expect(replica.ready.value).toBe(false);
    // A bridge that appears later finds nothing queued from the page's offline life.
    bridge = installBridge(hub());
    k.value = 3;
    await settle();
    expect(bridge.calls).toEqual([]);
  });
});

describe('a write goes out before what follows it here', () => {
  // An effect that turns the value into a command (the tools page's clip box and section
  // synchronisers): the program must get the write first, so that what it answers the command
  // with is made from the new value.
  test('the command an effect sends for the new value follows the write', async () => {
    bridge = installBridge(hub({ k: { rev: 3, value: 'off' } }), LABEL);
    const k = new SharedValue<string>('k', 'off', undefined, replica);
    await settle();
    const stop = effect(() => {
      if (k.value === 'on') void window.__QUOVIX_IPC__?.invoke('follow', {});
    });
    k.value = 'on';
    k.value = 'off';
    k.value = 'on';
    stop();
    const order = bridge.names().filter((n) => n === 'shared_state_set' || n === 'follow');
    expect(order).toEqual([
      'shared_state_set',
      'follow',
      'shared_state_set',
      'shared_state_set',
      'follow',
    ]);
  });
});

describe('a value key holds its own write until the hub has it', () => {
  // `write` is this page's; [rev, origin, value] is a change the hub broadcasts, in hub order.
  type Step = ['write', string] | [number, string, string];
  const OTHER = 'main';
  test.each<[string, Step[], string, number, string[]]>([
    [
      'another page writes before ours reaches the hub',
      [
        ['write', 'mine'],
        [4, OTHER, 'theirs'],
        [5, LABEL, 'mine'],
      ],
      'mine',
      4,
      [],
    ],
    [
      'own write then own echo',
      [
        ['write', 'mine'],
        [4, LABEL, 'mine'],
      ],
      'mine',
      3,
      [],
    ],
    [
      'another page writes after our echo',
      [
        ['write', 'mine'],
        [4, LABEL, 'mine'],
        [5, OTHER, 'theirs'],
      ],
      'theirs',
      5,
      ['theirs'],
    ],
    [
      'two own writes quickly, with another page in between',
      [
        ['write', 'v1'],
        ['write', 'v2'],
        [4, LABEL, 'v1'],
        [5, OTHER, 'between'],
        [6, LABEL, 'v2'],
      ],
      'v2',
      5,
      [],
    ],
    [
      'a native writer after both echoes wins',
      [
        ['write', 'v1'],
        ['write', 'v2'],
        [4, LABEL, 'v1'],
        [5, LABEL, 'v2'],
        [6, '', 'native'],
      ],
      'native',
      6,
      ['native'],
    ],
  ])('%s', async (_name, steps, value, rev, seen) => {
    bridge = installBridge(hub({ k: { rev: 3, value: 'hub' } }), LABEL, false);
    const changes: string[] = [];
    const k = new SharedValue<string>('k', 'init', (v) => changes.push(v), replica);
    await settle();
    changes.length = 0;
    for (const step of steps) {
      if (step[0] === 'write') {
        k.value = step[1];
        continue;
      }
      const [r, origin, v] = step;
      bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: r, origin, value: v });
    }
    await settle();
    expect([k.value, k.revision(), changes]).toEqual([value, rev, seen]);
  });

  test('a refused write no longer holds back the next change', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge = installBridge(
      hub({}, (cmd) => {
        if (cmd === 'shared_state_set') throw 'refused';
      }),
      LABEL,
    );
    const k = new SharedValue<unknown>('k', 0, undefined, replica);
    await settle();
    k.value = 1;
    await settle();
    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 1, origin: OTHER, value: 2 });
    expect(k.value).toBe(2);
    warn.mockRestore();
  });

  test('a write the hub takes without a change, and so never echoes, holds back nothing after it', async () => {
    // Two pages set one value at once: the hub takes the first and drops the equal second unsaid.
    bridge = installBridge(hub({ k: { rev: 3, value: 'hub' } }), LABEL, false);
    const k = new SharedValue<unknown>('k', 'init', undefined, replica);
    await settle();
    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 4, origin: OTHER, value: 'en' });
    k.value = 'en';
    await settle();
    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 5, origin: OTHER, value: 'de' });
    expect([k.value, k.revision()]).toEqual(['de', 5]);
  });

  test('without a label no write waits for an echo it could not recognise', async () => {
    bridge = installBridge(hub());
    const k = new SharedValue<unknown>('k', 0, undefined, replica);
    await settle();
    k.value = 1;
    await settle();
    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 1, origin: '', value: 1 });
    bridge.emit(SHARED_STATE_EVENT, { key: 'k', rev: 2, origin: '', value: 'native' });
    expect(k.value).toBe('native');
  });
});

describe('id-set keys', () => {
  async function connectedSet(snapshot: Record<string, unknown> = {}): Promise<SharedIdSet> {
    bridge = installBridge(hub(snapshot), LABEL);
    const set = new SharedIdSet('sel', replica);
    await settle();
    bridge.calls.length = 0;
    return set;
  }

  test('a burst of operations in one microtask becomes one patch', async () => {
    const set = await connectedSet({ sel: { rev: 1, kind: 'ids', value: [1, 2] } });
    expect([...set]).toEqual([1, 2]);
    set.add(3);
    set.add(3);
    set.delete(1);
    set.delete(99);
    set.add(4);
    await settle();
    expect(sent('shared_state_patch_ids')).toEqual([{ key: 'sel', add: [3, 4], remove: [1] }]);
  });

  test.each([
    ['add then delete', (s: SharedIdSet) => (s.add(7), s.delete(7))],
    ['delete then add', (s: SharedIdSet) => (s.delete(1), s.add(1))],
    ['clear then re-add', (s: SharedIdSet) => (s.clear(), s.add(1), s.add(2))],
  ])('%s in one microtask sends nothing', async (_name, ops) => {
    const set = await connectedSet({ sel: { rev: 1, value: [1, 2] } });
    ops(set);
    await settle();
    expect(bridge.calls).toEqual([]);
    expect(new Set(set)).toEqual(new Set([1, 2]));
  });

  test('clear records a removal for every member', async () => {
    const set = await connectedSet({ sel: { rev: 1, value: [1, 2] } });
    set.clear();
    await settle();
    expect(sent('shared_state_patch_ids')).toEqual([{ key: 'sel', add: [], remove: [1, 2] }]);
  });

  test('remote patches apply removals then additions and are never sent back', async () => {
    const set = await connectedSet({ sel: { rev: 1, value: [1, 2] } });
    bridge.emit(SHARED_STATE_EVENT, {
      key: 'sel',
      rev: 2,
      origin: 'main',
      remove: [1, 5],
      add: [5],
    });
    bridge.emit(SHARED_STATE_EVENT, { key: 'sel', rev: 3, origin: 'main', add: [9] });
    bridge.emit(SHARED_STATE_EVENT, { key: 'sel', rev: 3, origin: 'main', add: [10] });
    await settle();
    expect(new Set(set)).toEqual(new Set([2, 5, 9]));
    expect([set.revision(), set.size]).toEqual([3, 3]);
    expect(bridge.calls).toEqual([]);
  });

  test('patches made before the connection are sent in order and survive the snapshot', async () => {
    bridge = installBridge(hub({ sel: { rev: 4, value: [1] } }), LABEL);
    const set = new SharedIdSet('sel', replica);
    set.add(2);
    await Promise.resolve();
    set.add(3);
    set.delete(2);
    await settle();
    expect(sent('shared_state_patch_ids')).toEqual([
      { key: 'sel', add: [2], remove: [] },
      { key: 'sel', add: [3], remove: [2] },
    ]);
    expect(new Set(set)).toEqual(new Set([1, 3]));
  });
});

test('ready waits for the snapshot, and whenReady runs once', async () => {
  let answer: (v: unknown) => void = () => {};
  bridge = installBridge((cmd) =>
    cmd === 'shared_state_snapshot' ? new Promise((r) => (answer = r)) : null,
  );
  const runs: number[] = [];
  replica.whenReady(() => runs.push(1));
  new SharedValue('k', 0, undefined, replica);
  await settle();
  expect([replica.ready.value, runs]).toEqual([false, []]);
  answer({});
  await settle();
  expect([replica.ready.value, runs]).toEqual([true, [1]]);
  replica.whenReady(() => runs.push(2));
  expect(runs).toEqual([1, 2]);
});

test('whenReady cancelled as the replica becomes ready does not run', async () => {
  let answer: (v: unknown) => void = () => {};
  bridge = installBridge((cmd) =>
    cmd === 'shared_state_snapshot' ? new Promise((r) => (answer = r)) : null,
  );
  const runs: number[] = [];
  const cancel = replica.whenReady(() => runs.push(1));
  // Cancelled in the same turn the flag flips, before the queued call has run.
  const unwatch = replica.ready.subscribe((r) => {
    if (r) cancel();
  });
  new SharedValue('k', 0, undefined, replica);
  await settle();
  answer({});
  await settle();
  unwatch();
  expect([replica.ready.value, runs]).toEqual([true, []]);
});

test('a failing snapshot still sends the queued writes and sets ready', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  bridge = installBridge((cmd) => {
    if (cmd === 'shared_state_snapshot') throw 'hub unavailable';
    return null;
  });
  const k = new SharedValue<unknown>('k', 0, undefined, replica);
  k.value = 1;
  await settle();
  expect(sent('shared_state_set')).toEqual([{ key: 'k', value: 1 }]);
  expect(replica.ready.value).toBe(true);
  expect(warn).toHaveBeenCalledWith(
    '[shared-state] shared_state_snapshot failed',
    'hub unavailable',
  );
});

test('patches made while the snapshot is on its way go after the earlier ones', async () => {
  let answer: (v: unknown) => void = () => {};
  bridge = installBridge((cmd) =>
    cmd === 'shared_state_snapshot' ? new Promise((r) => (answer = r)) : null,
  );
  const set = new SharedIdSet('sel', replica);
  set.add(2);
  await settle();
  set.delete(2);
  await settle();
  expect(sent('shared_state_patch_ids')).toEqual([]);
  answer({ sel: { rev: 1, value: [7] } });
  await settle();
  expect(sent('shared_state_patch_ids')).toEqual([
    { key: 'sel', add: [2], remove: [] },
    { key: 'sel', add: [], remove: [2] },
  ]);
  expect([...set]).toEqual([7]);
});
