// Model stores shaped for the tree's tests: a house with the breakdown of the IfcOpenHouse sample
// (one storey of 13 elements, a roof of two slabs, five windows of five parts each), and helpers
// for edits and for stores whose records come from the source.

import { expect } from 'vitest';
import type { TreeEditAccessor } from '../src/data/edit_store';
import type { ModelStore } from '../src/data/model_store';
import { RelationshipType } from '../src/data/model_store';
import { buildSpatialTree, defaultExpansion } from '../src/panels/tree/spatial';
import type { TreeNode } from '../src/panels/tree/tree_types';
import { fixtureStore, type FixtureEntity, type FixtureShape } from './model_fixture';

const A = RelationshipType.Aggregates;
const C = RelationshipType.ContainsElements;

const WINDOWS = [2511, 2594, 2667, 2740, 2813];

/** The house as the tree must show it: project → site → building → storey of 13 elements. */
export function openHouseShape(): FixtureShape {
  const entities: FixtureEntity[] = [
    { id: 18, type: 'IfcProject', name: 'IfcOpenHouse', globalId: '2Iicv0RnfAVPda6Sg4SE78' },
    { id: 24, type: 'IfcSite', globalId: '3bqf5ZY_nDpfb1hfmOkxFk' },
    { id: 31, type: 'IfcBuilding', globalId: '3FweM$L1L56fABBUNXlIbJ' },
    { id: 38, type: 'IfcBuildingStorey', globalId: '38aOKO8_DDkBd1FHm_lVXz' },
    {
      id: 40,
      type: 'IfcWallStandardCase',
      name: 'South wall',
      globalId: '3g46_woBL6sugXeY5_WP6n',
      geometry: true,
    },
    { id: 72, type: 'IfcFooting', name: 'Footing', globalId: '2W4bl$KK1Brv_UEOkAThqU' },
    { id: 188, type: 'IfcRoof', name: 'Roof', globalId: '1C6JH2QOP0lwj7ou2leSLH' },
    { id: 189, type: 'IfcSlab', name: 'South roof', globalId: '2KoBar2pfAWBou8q$ldGHy' },
    { id: 190, type: 'IfcSlab', name: 'North roof', globalId: '3lPsczHcDCwepFiJhZqz9q' },
    {
      id: 221,
      type: 'IfcWallStandardCase',
      name: 'North wall',
      globalId: '3xUPAVO39FGgNkCUQqf4JV',
    },
    { id: 268, type: 'IfcWallStandardCase', name: 'East wall', globalId: '3hw7qrktPAl8j6w3qKhwKm' },
    { id: 281, type: 'IfcWallStandardCase', name: 'West wall', globalId: '1hwEPyGUD1vwPpm508N9dQ' },
    { id: 2357, type: 'IfcStairFlight', globalId: '2Ab2jpYsXCGu4_o2TnJmpB' },
    { id: 2441, type: 'IfcDoor', globalId: '0Tif_$wI1FwAwq$OJt24I8' },
  ];
  const edges: FixtureShape['edges'] = [
    { from: 18, kind: A, rel: 25, to: [24] },
    { from: 24, kind: A, rel: 32, to: [31] },
    { from: 31, kind: A, rel: 39, to: [38] },
    { from: 188, kind: A, rel: 187, to: [189, 190] },
  ];
  const contained = [40, 72, 188, 221, 268, 281, 2357, 2441];
  WINDOWS.forEach((w, i) => {
    entities.push({ id: w, type: 'IfcWindow', globalId: `WINDOW${i}`.padEnd(22, 'w') });
    const parts = [w + 30, w + 36, w + 47, w + 53, w + 74];
    parts.forEach((p, j) =>
      entities.push({
        id: p,
        type: j === 4 ? 'IfcPlate' : 'IfcMember',
        globalId: `PART${i}${j}`.padEnd(22, 'p'),
        geometry: true,
      }),
    );
    edges.push({ from: w, kind: A, rel: w + 82, to: parts });
    contained.push(w);
  });
  edges.push({ from: 38, kind: C, rel: 41, to: contained });
  return { schema: 'IFC4', entities, edges, elevations: { 38: 0 } };
}

export function openHouse(): ModelStore {
  return fixtureStore(openHouseShape());
}

/** The store with a non-empty source, as a store whose records can be read has. */
export function withSource(store: ModelStore): ModelStore {
  return { ...store, source: { ...store.source, byteLength: 1000, length: 1000 } };
}

/** An edit accessor answering from plain tables, by global id. */
export function fakeEdits(over: {
  deleted?: number[];
  names?: Record<number, string>;
  types?: Record<number, string>;
  movedAway?: number[];
  extra?: Record<number, number[]>;
  created?: Record<number, { name: string; kind: string }>;
}): TreeEditAccessor {
  return {
    isDeleted: (id) => over.deleted?.includes(id) ?? false,
    nameOf: (id) => over.names?.[id] ?? null,
    typeOf: (id) => over.types?.[id] ?? null,
    movedAway: (id) => over.movedAway?.includes(id) ?? false,
    extraChildren: (id) => over.extra?.[id] ?? [],
    createdNode: (id) => over.created?.[id] ?? null,
  };
}

function child(node: TreeNode, label: string): TreeNode {
  const found = node.children?.find((c) => c.label === label);
  if (!found) throw new Error(`no child "${label}" under "${node.label}"`);
  return found;
}

/**
 * What the tree must show of the IfcOpenHouse sample, for any store of it (this fixture, or the
 * native store of the real file): file → "IfcOpenHouse" → "Site" → "Building" → "Building Storey"
 * at "0.000 m" with count 13, not expanded by default; expanded, 13 children, "Roof" holding
 * "South roof" and "North roof", each "Window" five parts.
 */
export function expectOpenHouseTree(store: ModelStore, offset = 0): void {
  const fileId = 'file-house';
  const expanded = defaultExpansion(store, offset, fileId);
  const file = buildSpatialTree(store, 'IfcOpenHouse_IFC4.ifc', expanded, offset, fileId, 'house');
  const storey = child(
    child(child(child(file, 'IfcOpenHouse'), 'Site'), 'Building'),
    'Building Storey',
  );
  expect(storey).toMatchObject({ elev: '0.000 m', count: 13, hasChildren: true });
  expect(storey.children).toBeUndefined();
  // Open the storey and everything in it.
  const open = new Set(expanded).add(storey.id);
  const first = buildSpatialTree(store, 'x', open, offset, fileId, 'house');
  const inStorey = child(
    child(child(child(first, 'IfcOpenHouse'), 'Site'), 'Building'),
    'Building Storey',
  );
  for (const c of inStorey.children ?? []) open.add(c.id);
  const full = buildSpatialTree(store, 'x', open, offset, fileId, 'house');
  const s = child(child(child(child(full, 'IfcOpenHouse'), 'Site'), 'Building'), 'Building Storey');
  expect(s.children).toHaveLength(13);
  expect((child(s, 'Roof').children ?? []).map((c) => c.label)).toEqual([
    'South roof',
    'North roof',
  ]);
  const windows = (s.children ?? []).filter((c) => c.label === 'Window');
  expect(windows).toHaveLength(5);
  for (const w of windows) expect(w.children).toHaveLength(5);
  expect(child(s, 'South wall').elementId).toBe(offset + 40);
}
