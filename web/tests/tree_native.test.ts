// The tree over the native store of the IfcOpenHouse sample, as the desktop program hands it to
// the page. It runs once the native reader gives its model data a full model store.

import { afterEach, beforeAll, expect, test, vi } from 'vitest';
import { readNativeStore } from '../src/data/native_reader/reader';
import { loadTreeSchema } from '../src/panels/tree/classes';
import { modelStoreOf } from '../src/shell/sync/store';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { golden, PayloadWriter } from './native_reader_encode';
import { expectOpenHouseTree } from './tree_fixtures';

let bridge: FakeBridge | null = null;
beforeAll(() => loadTreeSchema());
afterEach(() => {
  bridge?.uninstall();
  bridge = null;
});

test('the native house shows the breakdown the tree must show', async (ctx) => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  const empty = new PayloadWriter().u32(0).bytes();
  bridge = installBridge((cmd) => (cmd.startsWith('native_entity') ? empty : null));
  const data = readNativeStore(golden('native_store/IfcOpenHouse_IFC4.qvst'), '/m/house.ifc');
  await settle();
  const store = modelStoreOf(data);
  if (store === null) {
    // The reader does not build a full model store yet.
    data.close();
    ctx.skip();
    return;
  }
  expectOpenHouseTree(store);
  expectOpenHouseTree(store, 2_000_000);
  data.close();
});
