// The self-checks' two test documents (testdata/ at the checkout's root) as others read them: the
// release test model through an independent IFC reader (npm web-ifc), which must find the same
// two walls, bodies, properties, type and quantities our engine reads; the IFCX test document
// through the front end's own reader, composer and property sets.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import * as WebIFC from 'web-ifc';
import { composeSingle } from '../src/viewer/ifcx/compose';
import { readIfcxSets } from '../src/viewer/ifcx/properties';
import { readIfcx } from '../src/viewer/ifcx/read';

const TESTDATA = resolve(__dirname, '../../testdata');
const release = new Uint8Array(readFileSync(`${TESTDATA}/native-release.ifc`));
const ifcx = new Uint8Array(readFileSync(`${TESTDATA}/native-ifcx.ifcx`));

// An attribute with its value wrappers taken off.
function plain(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(plain);
  if (v && typeof v === 'object' && 'value' in v) return plain((v as { value: unknown }).value);
  return v;
}

// "Set/Name=value" of the property and quantity sets web-ifc relates to an element.
function facts(sets: Record<string, unknown>[]): string[] {
  const out: string[] = [];
  for (const set of sets) {
    const name = plain(set.Name);
    const members = (set.HasProperties ?? set.Quantities ?? []) as Record<string, unknown>[];
    for (const m of members) {
      const value =
        m.NominalValue ?? m.LengthValue ?? m.AreaValue ?? m.VolumeValue ?? m.CountValue;
      out.push(`${name}/${plain(m.Name)}=${plain(value)}`);
    }
  }
  return out.sort();
}

describe('the release test model read by web-ifc', () => {
  test('two walls, 12 triangles each, with their properties, type and quantities', async () => {
    const api = new WebIFC.IfcAPI();
    api.SetWasmPath(`${resolve(process.cwd(), 'node_modules/web-ifc')}/`, true);
    await api.Init();
    const model = api.OpenModel(release);
    expect(model).toBeGreaterThanOrEqual(0);
    try {
      expect(api.GetModelSchema(model)).toBe('IFC4');
      const walls = api.GetLineIDsWithType(model, WebIFC.IFCWALL);
      const ids = Array.from({ length: walls.size() }, (_, i) => walls.get(i));
      expect(ids).toEqual([100, 101]);
      expect(ids.map((id) => plain(api.GetLine(model, id).Name))).toEqual(['Wall A', 'Wall B']);

      const triangles = new Map<number, number>();
      api.StreamAllMeshes(model, (mesh) => {
        let n = 0;
        for (let i = 0; i < mesh.geometries.size(); i++) {
          const geometry = api.GetGeometry(model, mesh.geometries.get(i).geometryExpressID);
          n += geometry.GetIndexDataSize() / 3;
          geometry.delete();
        }
        triangles.set(mesh.expressID, (triangles.get(mesh.expressID) ?? 0) + n);
      });
      expect([...triangles].sort((a, b) => a[0] - b[0])).toEqual([
        [100, 12],
        [101, 12],
      ]);

      const common = ['Pset_WallCommon/FireRating=REI60', 'Pset_WallCommon/LoadBearing=true'];
      expect(facts(await api.properties.getPropertySets(model, 100, true))).toEqual(
        [
          ...common,
          'Qto_WallBaseQuantities/Length=4',
          'Qto_WallBaseQuantities/NetSideArea=12',
        ].sort(),
      );
      expect(facts(await api.properties.getPropertySets(model, 101, true))).toEqual(common);

      for (const id of ids) {
        const types = await api.properties.getTypeProperties(model, id, true);
        expect(types.map((t) => plain(t.Name))).toEqual(['Wall type']);
        expect(facts(types[0].HasPropertySets)).toEqual(['Pset_TypeFixture/Reference=TYPE-01']);
      }
    } finally {
      api.CloseModel(model);
    }
  });
});

describe('the IFCX test document read by the front end', () => {
  test('"wall-a" is "Стена А" and shows the FireRating 60 it inherits', () => {
    const read = readIfcx(ifcx);
    if (!read.ok) throw new Error(read.error);
    const own = read.records.find((r) => r.path === 'wall-a');
    expect(own).toBeDefined();
    expect(own!.inherits.size).toBe(1);
    expect([...own!.attributes.keys()].some((k) => k.endsWith('::FireRating'))).toBe(false);

    const composition = composeSingle(read.records);
    expect(composition.warnings).toEqual([]);
    const wall = composition.nodes.get('wall-a')!;
    expect(wall.attributes.get('bsi::ifc::prop::Name')).toBe('\u0421\u0442\u0435\u043d\u0430 \u0410');
    const { properties } = readIfcxSets(wall, 'IfcWall');
    const common = properties.find((s) => s.name === 'Pset_WallCommon');
    expect(common).toBeDefined();
    expect(plain(common!.values.FireRating)).toBe('60');
  });
});
