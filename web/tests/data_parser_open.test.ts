// A STEP file picked in the page: its store is built by the page's parser, the loader follows the
// parse, and the tree and properties read the model as they read a natively opened one.

import { effect } from '@preact/signals';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { ColumnarModelData } from '../src/data/parser/model_data';
import { loadTreeSchema } from '../src/panels/tree/classes';
import { buildSpatialTree, defaultExpansion } from '../src/panels/tree/spatial';
import { modelStoreOf } from '../src/data/sync/store';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost } from '../src/shell/host/canvas_host';
import { hideLoader, loaderProgress } from '../src/shell/host/loader_state';
import { ModelsRegistry } from '../src/shell/host/models';
import type { GeometryEvent } from '../src/viewer/types';
import { MM_PROJECT, stepFile } from './data_parser_fixture';
import { canvasInPage, fakeParts, info, mesh } from './viewer_host_fakes';

beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  await loadTreeSchema();
});

afterEach(() => {
  hideLoader();
  vi.restoreAllMocks();
});

const events = (): GeometryEvent[] => [
  { type: 'start', totalEstimate: 1 },
  { type: 'batch', meshes: [mesh(20)], totalSoFar: 1, coordinateInfo: info() },
  { type: 'complete', totalMeshes: 1, coordinateInfo: info() },
];

const FILE = stepFile([
  ...MM_PROJECT,
  "#10=IFCSITE('2kZtyzTGj5pBvkPiovnHTM',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);",
  "#11=IFCBUILDING('1Lj6xqbbz0gOHbeyCtbmOa',$,'Building',$,$,$,$,$,.ELEMENT.,$,$,$);",
  "#12=IFCBUILDINGSTOREY('0QtbD3Qaz5V8NIWO8hqoyF',$,'Ground',$,$,$,$,$,.ELEMENT.,2500.);",
  "#13=IFCRELAGGREGATES('3NdqTNqsT0RBfm2ve8S6K5',$,$,$,#1,(#10));",
  "#14=IFCRELAGGREGATES('1YU8yP1cj3JvGNgl8xLmIs',$,$,$,#10,(#11));",
  "#15=IFCRELAGGREGATES('2ZlTl_ctr7afJ6oHBqY2qP',$,$,$,#11,(#12));",
  "#20=IFCWALL('1wKt3rtiPCYQ0PVRXTSpcl',$,'South wall',$,$,$,#30,$,$);",
  '#30=IFCPRODUCTDEFINITIONSHAPE($,$,());',
  "#32=IFCRELCONTAINEDINSPATIALSTRUCTURE('0iqvQyKdPEf8F9m4DxIiT9',$,$,$,(#20),#12);",
  "#41=IFCRELDEFINESBYPROPERTIES('2lh8v1Kbj8dvsf3o2GaVsl',$,$,$,(#20),#60);",
  "#60=IFCPROPERTYSET('3Z$kE9ro55MhJaTbnKqT7y',$,'Pset_WallCommon',$,(#62));",
  "#62=IFCPROPERTYSINGLEVALUE('IsExternal',$,IFCBOOLEAN(.T.),$);",
]);

test('a picked STEP file opens with the page-built store, its progress shown', async () => {
  const host = new CanvasHost({ parts: fakeParts(events) });
  const root = new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
  await host.start(canvasInPage());
  const progress: number[] = [];
  const stop = effect(() => void progress.push(loaderProgress.value));
  try {
    await root.open([{ kind: 'file', file: new File([FILE], 'tiny.ifc') }], false);
  } finally {
    stop();
  }
  const [model] = root.registry.models.value;
  expect(model?.store).toBeInstanceOf(ColumnarModelData);
  const data = model!.store!;
  expect(data.entity(20)).toEqual({
    expressId: 20,
    type: 'IfcWall',
    name: 'South wall',
    globalId: '1wKt3rtiPCYQ0PVRXTSpcl',
    hasGeometry: true,
  });
  expect(await data.propertySets(20)).toEqual([
    { name: 'Pset_WallCommon', values: { IsExternal: true } },
  ]);
  expect(data.lengthUnitScale).toBe(0.001);
  // The parse's share of the loader moves forward and ends where geometry takes over.
  const parsing = progress.filter((p) => p > 0 && p <= 40);
  expect(parsing.length).toBeGreaterThan(2);
  expect(parsing).toEqual([...parsing].sort((a, b) => a - b));

  const store = modelStoreOf(data)!;
  const expanded = defaultExpansion(store, model!.offset, 'file-tiny');
  const tree = buildSpatialTree(store, 'tiny.ifc', expanded, model!.offset, 'file-tiny', 'tiny');
  const storey = tree.children?.[0]?.children?.[0]?.children?.[0]?.children?.[0];
  expect(storey).toMatchObject({ label: 'Ground', elev: '2.500 m', count: 1 });
});
