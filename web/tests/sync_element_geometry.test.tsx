import { render } from 'preact';
import { act } from 'preact/test-utils';
import { signal } from '@preact/signals';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { selectionStore } from '../src/data/stores/selection';
import { FilterPanel } from '../src/panels/filter/FilterPanel';
import { formatQuantity } from '../src/panels/properties/format';
import { PropertiesHost } from '../src/panels/properties/PropertiesHost';
import { resetFilterPanel } from '../src/panels/filter/filter_state';
import { resetEditState } from '../src/platform/edit_state';
import {
  elementGeometry,
  indexGeometryHost,
  registerElementGeometry,
} from '../src/data/sync/element_geometry';
import { GeometryIndex } from '../src/data/sync/geometry_index';
import { pageModels, type PageModel } from '../src/data/sync/models';
import { t } from '../src/translations';
import { dataOf, openHouse } from './filter_house';
import { settle } from './fake_bridge';
import { conversionRecords, type Conversion } from './map_conversion_fixture';
import { fixtureStore } from './model_fixture';
import { pageModel } from './page_model';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement | null = null;

afterEach(() => {
  if (root) tearDownView(root, null);
  root = null;
  elementGeometry.value = {};
  pageModels.value = [];
  selectionStore.clear();
  resetEditState();
  resetFilterPanel();
});

// The renderer's element table of one model: element #7 a 2 × 4 × 6 box from the table origin
// (1000, 2000, 30), so its centre lies at (1001, 2002, 33) in the model's frame.
function elementTable(): ArrayBuffer {
  const buf = new ArrayBuffer(64);
  const v = new DataView(buf);
  v.setUint32(0, 1, true);
  v.setUint32(4, 1, true);
  [1000, 2000, 30].forEach((o, i) => v.setFloat64(8 + i * 8, o, true));
  v.setUint32(32, 7, true);
  v.setUint32(36, 12, true);
  [0, 0, 0, 2, 4, 6].forEach((x, k) => v.setFloat32(40 + k * 4, x, true));
  return buf;
}

async function nativeHost(conversion: Conversion | null) {
  const store = fixtureStore({
    entities: [{ id: 7, type: 'IfcWall' }, ...(conversion ? conversionRecords(conversion) : [])],
  });
  const models = signal<PageModel[]>([
    pageModel({ store: dataOf(store), offset: 1000, maxExpressId: 100 }),
  ]);
  const index = new GeometryIndex(models, () => Promise.resolve(elementTable()));
  index.accept([{ id: 1, state: 'ready', path: '/m/a.ifc', revision: 1 }]);
  await settle();
  return indexGeometryHost(index, () => models.value);
}

describe('the element geometry of a native-layout page', () => {
  test.each<[string, Conversion | null, { E: number; N: number; Z: number }]>([
    ['without a map conversion: the model frame', null, { E: 1001, N: 2002, Z: 33 }],
    [
      'through a quarter-turned map conversion',
      { eastings: 500_000, northings: 5_000_000, height: 100, abscissa: 0, ordinate: 1 },
      { E: 500_000 - 2002, N: 5_000_000 + 1001, Z: 133 },
    ],
  ])('world coordinates %s', async (_label, conversion, expected) => {
    const host = await nativeHost(conversion);
    const got = host.worldCoordOf!(1007)!;
    expect(got.E).toBeCloseTo(expected.E, 6);
    expect(got.N).toBeCloseTo(expected.N, 6);
    expect(got.Z).toBeCloseTo(expected.Z, 6);
    expect(host.worldCoordOf!(1008)).toBeNull();
    expect(host.triangleCountOf!(1007)).toBe(12);
  });
});

describe('the panels read the registered accessors', () => {
  test('the properties panel shows the world coordinates of the selected element', async () => {
    pageModels.value = [pageModel({ store: dataOf(openHouse()), maxExpressId: 3000 })];
    registerElementGeometry({
      worldCoordOf: (gid) => (gid === 40 ? { E: 1012.5, N: 2040, Z: 3 } : null),
    });
    root = newRoot();
    const el = root;
    await act(async () => {
      render(<PropertiesHost />, el);
      await settle();
    });
    await act(async () => {
      selectionStore.select(40);
      await settle();
    });
    await vi.waitFor(() => expect(el.textContent).toContain('South wall'));
    const coordinates = [1012.5, 2040, 3].map((v) => formatQuantity(v, 0)).join(', ');
    expect(el.textContent).toContain(`${t('properties.coordinates')}${coordinates}`);
  });

  test('the filter panel offers the geometry rules once accessors are registered', async () => {
    root = newRoot();
    const el = root;
    act(() => render(<FilterPanel />, el));
    const kinds = () =>
      [...el.querySelectorAll<HTMLOptionElement>('.filter-add select option')].map((o) => o.value);
    expect(kinds()).not.toContain('worldCoord');
    const stop = registerElementGeometry({ worldCoordOf: () => null, boundsOf: () => null });
    await act(() => settle());
    expect(kinds()).toEqual(expect.arrayContaining(['worldCoord', 'dimension']));
    act(() => stop());
    expect(kinds()).not.toContain('worldCoord');
  });
});
