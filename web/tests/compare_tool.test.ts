// compare_models as the automation tools call it: the models picked by name, its refusals, the
// reply's counts and changes, and IfcOpenHouse against the revision the tools script writes.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ElementGeometry } from '../src/data/diff/build';
import {
  boundsGeometryProvider,
  hashModelPieces,
  type GeometryProvider,
} from '../src/data/diff/geometry_provider';
import { ColumnarModelData } from '../src/data/parser/model_data';
import type { ModelFormat } from '../src/data/sync/store';
import type { Json } from '../src/panels/assistant/schema';
import {
  COMPARE_CHANGES,
  compareModelsTool,
  modelByName,
  NEEDS_TWO,
  NO_RESULT,
  NOT_TWO,
} from '../src/panels/compare/automation';
import { CompareStore, MESSAGES, type CompareModel } from '../src/panels/compare/store';
import { MM_PROJECT, stepFile, storeOf } from './data_parser_fixture';
import { REAL_MODELS } from './house_fixture';

type Args = { [key: string]: Json };

const wall = (id: number, gid: string, name: string) =>
  `#${id}=IFCWALL('${gid}',$,'${name}',$,$,$,#30,$,.STANDARD.);`;
const SHAPE = '#30=IFCPRODUCTDEFINITIONSHAPE($,$,());';

async function model(
  name: string,
  records: string[],
  offset: number,
  modelIndex: number,
  format: ModelFormat = 'step',
): Promise<CompareModel> {
  const data = new ColumnarModelData(await storeOf(stepFile([...MM_PROJECT, ...records])));
  return { id: name, name, format, modelIndex, offset, store: data };
}

// The same box for an express id on both sides, so only keys and data differ.
const boxes: GeometryProvider = {
  elementGeometry: async () =>
    new Map(
      [20, 21, 22].map((id) => [
        id,
        { geometryHash: `g${id}`, aabb: { min: [id, 0, 0], max: [id + 1, 1, 3] } },
      ]),
    ),
};

function tool(models: CompareModel[], geometry: GeometryProvider | null = boxes) {
  const store = new CompareStore();
  const open = vi.fn();
  const run = (args: Args) =>
    compareModelsTool(args, {
      models: () => models,
      store,
      open,
      run: () => store.run({ models: () => models, geometry: () => geometry }),
    });
  return { store, open, run };
}

let office: CompareModel;
let officeRevised: CompareModel;

beforeEach(async () => {
  window.localStorage.clear();
  office = await model(
    'Office.ifc',
    [
      SHAPE,
      wall(20, '1wKt3rtiPCYQ0PVRXTSpcl', 'Kept'),
      wall(21, '2O2Fr$t4X7Zf8NOew3FLOH', 'Renamed'),
      wall(22, '0Tif_$wI1FwAwq$OJt24I8', 'Gone'),
    ],
    0,
    0,
  );
  officeRevised = await model(
    'Office_rev2.ifc',
    [
      SHAPE,
      wall(20, '1wKt3rtiPCYQ0PVRXTSpcl', 'Kept'),
      wall(21, '2O2Fr$t4X7Zf8NOew3FLOH', 'New name'),
    ],
    10_000,
    1,
  );
});

describe('picking the models', () => {
  test.each<[string, string, string | null]>([
    ['an exact name wins over a longer one containing it', 'Office.ifc', 'Office.ifc'],
    ['else a part of the name, any case', 'REV2', 'Office_rev2.ifc'],
    ['else the first containing it, in model order', 'office', 'Office_rev2.ifc'],
    ['no such model', 'Depot', null],
  ])('%s', (_, asked, found) => {
    expect(modelByName([officeRevised, office], asked)?.name ?? null).toBe(found);
  });

  test.each<[string, () => CompareModel[], Args, Json]>([
    ['one model open', () => [office], {}, { error: NEEDS_TWO, loaded: ['Office.ifc'] }],
    [
      'the same model twice',
      () => [office, officeRevised],
      { base: 'rev2', head: 'REV2' },
      { error: NOT_TWO },
    ],
    [
      'a name that matches none',
      () => [office, officeRevised],
      { head: 'Depot' },
      { error: NOT_TWO },
    ],
  ])('%s', async (_, models, args, reply) => {
    const t = tool(models());
    expect(await t.run(args)).toEqual(reply);
    expect(t.open).not.toHaveBeenCalled();
  });

  test("the panel's refusal is the tool's error", async () => {
    const ifcx = { ...officeRevised, format: 'ifcx' as ModelFormat };
    expect(await tool([office, ifcx]).run({})).toEqual({ error: MESSAGES.ifcx });
    expect(await tool([office, officeRevised], null).run({})).toEqual({
      error: MESSAGES.noRenderer,
    });
  });

  test('a run that fails gives no result', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing: GeometryProvider = {
      elementGeometry: () => Promise.reject(new Error('lost')),
    };
    expect(await tool([office, officeRevised], failing).run({})).toEqual({
      error: MESSAGES.failed,
    });
    const t = tool([office, officeRevised]);
    expect(
      await compareModelsTool(
        {},
        {
          models: () => [office, officeRevised],
          store: t.store,
          open: () => {},
          run: async () => {},
        },
      ),
    ).toEqual({ error: NO_RESULT });
  });
});

describe('the reply', () => {
  test('base defaults to the first model, head to the other; counts and changes', async () => {
    const t = tool([office, officeRevised]);
    const reply = await t.run({ scope: 'data' });
    expect(t.open).toHaveBeenCalledTimes(1);
    expect(reply).toEqual({
      ok: true,
      base: 'Office.ifc',
      head: 'Office_rev2.ifc',
      scope: 'data',
      counts: { added: 0, deleted: 1, modified: 1, unchanged: 1 },
      changes: [
        { globalId: '2O2Fr$t4X7Zf8NOew3FLOH', name: 'New name', type: 'IfcWall', change: 'data' },
        { globalId: '0Tif_$wI1FwAwq$OJt24I8', name: 'Gone', type: 'IfcWall', change: 'deleted' },
      ],
      shown: 2,
      totalChanged: 2,
      note: 'The Compare panel shows the full diff and colours the scene by change.',
    });
    // The panel shows the same comparison the tool answered from.
    expect(t.store.baseId.value).toBe('Office.ifc');
    expect(t.store.headId.value).toBe('Office_rev2.ifc');
    expect(t.store.outcome.value?.result.scope).toBe('data');
  });

  test('an unknown scope keeps the panel’s; names pick either order', async () => {
    const t = tool([office, officeRevised]);
    t.store.scope.value = 'geometry';
    const reply = await t.run({ base: 'rev2', head: 'Office.ifc', scope: 'all' });
    expect(reply).toMatchObject({ base: 'Office_rev2.ifc', head: 'Office.ifc', scope: 'geometry' });
  });

  test('without geometry hashes the reply says geometry was not compared', async () => {
    const bounds = boundsGeometryProvider(
      (index) => (index === 0 ? [20, 21, 22] : [10_020, 10_021]),
      () => ({ min: [0, 0, 0], max: [1, 1, 1] }),
    );
    const reply = await tool([office, officeRevised], bounds).run({});
    expect(reply.geometryUnavailable).toBe(true);
    expect(reply.error).toBeUndefined();
    expect(reply.counts).toEqual({ added: 0, deleted: 1, modified: 1, unchanged: 1 });
  });
});

// ---------------------------------------------------------------------------------------------
// The script's revision of IfcOpenHouse

const HOUSE = join(process.env.QUOVIX_REAL_MODELS ?? REAL_MODELS, 'IfcOpenHouse_IFC4.ifc');
const SCRIPT = resolve(__dirname, '../../tools/ifc_revisions/ifc_revisions.py');

describe.skipIf(!existsSync(HOUSE))('IfcOpenHouse against its scripted revision', () => {
  let dir = '';
  let changes: {
    southWall: string;
    northWall: string;
    door: string;
    eastWall: { base: string; revision: string };
    moveMm: [number, number, number];
  };
  let models: CompareModel[];

  // Every element a unit box at its express id; the South wall's revision copy moved as the
  // script moved its placement.
  const geometry: GeometryProvider = {
    elementGeometry: async (modelIndex, offset) => {
      const m = models[modelIndex]!;
      const pieces = m.store.geometryIds().map((id) => {
        const moved = modelIndex === 1 && m.store.entity(id)!.globalId === changes.southWall;
        const shift = moved ? changes.moveMm.map((v) => v / 1000) : [0, 0, 0];
        const at: [number, number, number] = [id + shift[0]!, shift[1]!, shift[2]!];
        const positions = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]);
        const indices = new Uint32Array([0, 1, 2, 0, 1, 3, 0, 2, 3, 1, 2, 3]);
        return { positions, indices, origin: at, expressId: id + offset, modelIndex };
      });
      const out = new Map<number, ElementGeometry>();
      for (const [id, g] of await hashModelPieces(pieces, modelIndex, offset)) out.set(id, g);
      return out;
    },
  };

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'quovix-compare-tool-'));
    const run = spawnSync('python3', [SCRIPT, '--source', HOUSE, '--out', dir], {
      encoding: 'utf8',
    });
    expect(run.status, run.stderr).toBe(0);
    changes = JSON.parse(readFileSync(join(dir, 'changes.json'), 'utf8')) as typeof changes;
    const data = async (path: string) =>
      new ColumnarModelData(await storeOf(new Uint8Array(readFileSync(path))));
    models = [
      {
        id: 'a',
        name: 'IfcOpenHouse_IFC4.ifc',
        format: 'step',
        modelIndex: 0,
        offset: 0,
        store: await data(HOUSE),
      },
      {
        id: 'b',
        name: 'IfcOpenHouse_IFC4_revision.ifc',
        format: 'step',
        modelIndex: 1,
        offset: 100_000,
        store: await data(join(dir, 'IfcOpenHouse_IFC4_revision.ifc')),
      },
    ];
  });

  afterAll(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const changeOf = (reply: Json, key: string) =>
    (reply as { changes: { globalId: string; change: string }[] }).changes.find(
      (c) => c.globalId === key,
    )?.change ?? null;

  test.each<[string, string, string | null, string | null]>([
    ['both', 'southWall', 'geometry', 'data'],
    ['data', 'southWall', null, 'data'],
  ])(
    'scope "%s": the moved South wall and the renamed North wall',
    async (scope, _, south, north) => {
      const reply = await tool(models, geometry).run({
        base: 'IfcOpenHouse_IFC4.ifc',
        head: 'revision',
        scope,
      });
      expect(reply).toMatchObject({ ok: true, scope });
      expect(changeOf(reply, changes.southWall)).toBe(south);
      expect(changeOf(reply, changes.northWall)).toBe(north);
      expect(changeOf(reply, changes.door)).toBe('deleted');
      expect(changeOf(reply, changes.eastWall.base)).toBe('deleted');
      expect(changeOf(reply, changes.eastWall.revision)).toBe('added');
      const counts = reply.counts as { [k: string]: number };
      expect(reply.totalChanged).toBe(counts.added! + counts.deleted! + counts.modified!);
      expect(reply.shown).toBe(Math.min(COMPARE_CHANGES, reply.totalChanged as number));
    },
  );
});
