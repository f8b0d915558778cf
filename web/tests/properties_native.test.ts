// The properties panel over real sample models read through the native reader (skipped when the
// sample folder is absent).

import { describe, expect, test } from 'vitest';
import { editStore } from '../src/data/edit_store';
import type { ModelStore } from '../src/data/model_store';
import { readQuantities } from '../src/data/property_reader';
import { buildElement, type SelectedElement } from '../src/panels/properties/element';
import { formatQuantity } from '../src/panels/properties/format';
import { fetchPanelData, resolveTarget } from '../src/panels/properties/read';
import { EMPTY_SELECTION } from '../src/data/stores/selection';
import {
  haveRealModels,
  openNativeFixture,
  sampleRecords,
  type NativeFixtureName,
} from './house_fixture';
import { pageModel } from './page_model';
import { miniProject } from './properties_fixture';

const skip = !haveRealModels;

async function selected(name: NativeFixtureName, id: number): Promise<SelectedElement> {
  const fixture = await openNativeFixture(name);
  try {
    const model = pageModel({
      store: fixture.data,
      sourcePath: fixture.path,
      maxExpressId: 1_000_000,
    });
    const target = resolveTarget({ ...EMPTY_SELECTION, selectedId: id }, [model]);
    const data = await fetchPanelData(target, editStore, 'types', 'en');
    return data.element!;
  } finally {
    fixture.close();
  }
}

function quantityTexts(el: SelectedElement): Record<string, string> {
  const out: Record<string, string> = {};
  for (const g of el.quantities)
    for (const q of g.quantities)
      out[`${g.name}.${q.name}`] = formatQuantity(q.value, q.type, 'en');
  return out;
}

describe('native sample models', () => {
  test.skipIf(skip)(
    'IfcOpenHouse: the south wall, its unnamed storey and its brick layer',
    async () => {
      const el = await selected('IfcOpenHouse_IFC4', 40);
      expect(el).toMatchObject({
        name: 'South wall',
        class: 'IfcWallStandardCase',
        guid: '3g46_woBL6sugXeY5_WP6n',
        predefined: 'STANDARD',
        storey: 'Storey #38',
      });
      expect(el.material.rows[0]).toMatchObject({
        labelKey: 'properties.layerN',
        n: 1,
        value: 'Brick · 360 mm',
      });
    },
  );

  test.skipIf(skip)(
    'ISSUE_044 wall #280: LoadBearing and its base quantities in SI units',
    async () => {
      const el = await selected('ISSUE_044_test_IFCCOMPOSITEPROFILEDEF', 280);
      expect(el.props.Pset_WallCommon?.LoadBearing).toBe('false');
      expect(quantityTexts(el)).toMatchObject({
        'BaseQuantities.Length': '1.302 m',
        'BaseQuantities.Height': '2.24 m',
        'BaseQuantities.NetSideArea': '2.916 m²',
        'BaseQuantities.NetVolume': '0.249 m³',
      });
    },
  );

  test.skipIf(skip)('Mini Project member #152: millimetres with declared square metres', () => {
    const records = sampleRecords('ISSUE_021_Mini Project.ifc');
    const sets: number[] = [];
    for (const rel of records.getEntitiesByType('IFCRELDEFINESBYPROPERTIES')) {
      const a = records.getEntity(rel)!.attributes;
      if ((a[4] as number[]).includes(152)) sets.push(a[5] as number);
    }
    const base = miniProject();
    const store: ModelStore = {
      ...base,
      getEntity: records.getEntity,
      getEntitiesByType: records.getEntitiesByType,
      onDemandQuantityMap: new Map([
        [152, sets.filter((id) => records.getEntity(id)?.type === 'IFCELEMENTQUANTITY')],
      ]),
      getQuantities: (id) => readQuantities(store, id),
    };
    const el = buildElement({ modelId: 'm', offset: 0, store, expressId: 152 }, editStore);
    const texts = quantityTexts(el);
    expect(Object.entries(texts).find(([k]) => k.endsWith('.Length'))?.[1]).toBe('0.23 m');
    expect(Object.entries(texts).find(([k]) => k.endsWith('.GrossSurfaceArea'))?.[1]).toBe(
      '0.066 m²',
    );
  });
});
