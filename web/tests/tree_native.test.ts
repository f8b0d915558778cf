// The tree over the native store of the IfcOpenHouse sample, as the desktop program hands it to
// the page, with record text answered from the sample file as the data service would.

import { beforeAll, expect, test, vi } from 'vitest';
import { loadTreeSchema } from '../src/panels/tree/classes';
import { haveRealModels, openNativeFixture } from './house_fixture';
import { expectOpenHouseTree } from './tree_fixtures';

beforeAll(() => loadTreeSchema());

test.skipIf(!haveRealModels)(
  'the native house shows the breakdown the tree must show',
  async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const fixture = await openNativeFixture('IfcOpenHouse_IFC4');
    try {
      expect(fixture.store.spatialHierarchy).not.toBeNull();
      expectOpenHouseTree(fixture.store);
      expectOpenHouseTree(fixture.store, 2_000_000);
    } finally {
      fixture.close();
    }
  },
);
