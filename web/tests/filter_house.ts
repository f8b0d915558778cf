// Model stores for the filter tests, shaped like the sample house and the composite-profile wall
// the filter table names: the same express ids, classes, names, aggregation (a roof of two
// slabs, five windows of four mullions and a plate each), containment and wall material.

import { RelationshipType, type ModelStore } from '../src/data/model_store';
import { NativeEntityCache, NativeEntityRefMap } from '../src/data/native_reader/cache';
import { EntityListStore, type ModelData } from '../src/data/sync/store';
import type { PageModel } from '../src/data/sync/models';
import { fixtureStore, type FixtureEdge, type FixtureEntity } from './model_fixture';
import { pageModel } from './page_model';

const A = RelationshipType.Aggregates;
const C = RelationshipType.ContainsElements;

export const HOUSE_WALLS = [40, 221, 268, 281];
export const HOUSE_WINDOWS: Record<number, number[]> = {
  2511: [2543, 2549, 2560, 2566, 2587],
  2594: [2621, 2627, 2633, 2639, 2660],
  2667: [2694, 2700, 2706, 2712, 2733],
  2740: [2767, 2773, 2779, 2785, 2806],
  2813: [2840, 2846, 2852, 2858, 2879],
};
export const HOUSE_MEMBERS = Object.values(HOUSE_WINDOWS).flatMap((parts) => parts.slice(0, 4));

export function openHouse(): ModelStore {
  const entities: FixtureEntity[] = [
    { id: 18, type: 'IfcProject', name: 'IfcOpenHouse' },
    { id: 24, type: 'IfcSite', name: 'Site' },
    { id: 31, type: 'IfcBuilding', name: 'Building' },
    { id: 38, type: 'IfcBuildingStorey', name: 'Building Storey' },
    { id: 40, type: 'IfcWallStandardCase', name: 'South wall', globalId: '3g46_woBL6sugXeY5_WP6n' },
    { id: 72, type: 'IfcFooting', name: 'Footing' },
    { id: 119, type: 'IfcOpeningElement' },
    { id: 141, type: 'IfcOpeningElement' },
    { id: 188, type: 'IfcRoof', name: 'Roof' },
    { id: 189, type: 'IfcSlab', name: 'South roof' },
    { id: 190, type: 'IfcSlab', name: 'North roof' },
    { id: 221, type: 'IfcWallStandardCase', name: 'North wall' },
    { id: 268, type: 'IfcWallStandardCase', name: 'East wall' },
    { id: 281, type: 'IfcWallStandardCase', name: 'West wall' },
    { id: 311, type: 'IfcOpeningElement' },
    { id: 2331, type: 'IfcMaterial', attrs: ['Brick', null, null] },
    { id: 2332, type: 'IfcMaterialLayer', attrs: [2331, 360, null, null, null, null, null] },
    { id: 2333, type: 'IfcMaterialLayerSet', attrs: [[2332], 'Wall', null] },
    { id: 2334, type: 'IfcMaterialLayerSetUsage', attrs: [2333, '.AXIS2.', '.POSITIVE.', -180] },
    { id: 2357, type: 'IfcStairFlight' },
    { id: 2380, type: 'IfcOpeningElement' },
    { id: 2441, type: 'IfcDoor' },
  ];
  const edges: FixtureEdge[] = [
    { from: 18, kind: A, rel: 25, to: [24] },
    { from: 24, kind: A, rel: 32, to: [31] },
    { from: 31, kind: A, rel: 39, to: [38] },
    { from: 188, kind: A, rel: 187, to: [189, 190] },
    { from: 40, kind: RelationshipType.VoidsElement, rel: 120, to: [119, 141] },
    { from: 281, kind: RelationshipType.VoidsElement, rel: 312, to: [311] },
    { from: 268, kind: RelationshipType.VoidsElement, rel: 2381, to: [2380] },
    { from: 2334, kind: RelationshipType.AssociatesMaterial, rel: 2335, to: HOUSE_WALLS },
  ];
  const contained = [40, 72, 188, 221, 268, 281, 2357, 2441];
  let rel = 2500;
  for (const [window, parts] of Object.entries(HOUSE_WINDOWS)) {
    const id = Number(window);
    entities.push({ id, type: 'IfcWindow' });
    parts.forEach((part, i) => entities.push({ id: part, type: i < 4 ? 'IfcMember' : 'IfcPlate' }));
    edges.push({ from: id, kind: A, rel: rel++, to: parts });
    contained.push(id);
  }
  edges.push({ from: 38, kind: C, rel: 41, to: contained });
  return fixtureStore({ entities, edges, elevations: { 38: 0 } });
}

/** The composite-profile wall #280 with its common property set and base quantities. */
export function compositeWall(): ModelStore {
  return fixtureStore({
    entities: [
      { id: 88, type: 'IfcProject', name: 'Thermes de Luchon' },
      { id: 100, type: 'IfcBuildingStorey', name: 'Niveau 0' },
      { id: 280, type: 'IfcWall', name: '' },
    ],
    edges: [{ from: 100, kind: C, rel: 101, to: [280] }],
    properties: {
      280: [
        {
          name: 'Pset_WallCommon',
          properties: [
            { name: 'LoadBearing', value: false, type: 3 },
            { name: 'Reference', value: 'Mur 20', type: 6 },
          ],
        },
      ],
    },
    quantities: {
      280: [
        {
          name: 'BaseQuantities',
          quantities: [
            { name: 'Length', value: 1.302, type: 0 },
            { name: 'Height', value: 2.24, type: 0 },
            { name: 'NetVolume', value: 0.249286723059, type: 2 },
          ],
        },
      ],
    },
  });
}

/** Model data whose model store is `store`. */
export function dataOf(store: ModelStore): ModelData {
  return Object.assign(new EntityListStore(store.schemaVersion, []), { modelStore: () => store });
}

/** A page model over `store`. */
export function houseModel(store: ModelStore, over: Partial<PageModel> = {}): PageModel {
  return pageModel({ id: 'house', store: dataOf(store), offset: 0, ...over });
}

/** The sample house as a natively opened model: its page data carries the native cache. */
export function nativeOpenHouse(path: string): { store: ModelStore; model: PageModel } {
  const store = openHouse();
  const data = dataOf(store);
  Object.assign(data, {
    __nativeEntityCache: new NativeEntityCache(path, 1000, new NativeEntityRefMap()),
    typeKeywords: () => [...store.entityIndex.byType.keys()],
  });
  return { store, model: houseModel(store, { store: data }) };
}
