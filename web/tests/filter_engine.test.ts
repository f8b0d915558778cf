import { afterEach, describe, expect, test, vi } from 'vitest';
import { evaluateFilter, type TraceEntry } from '../src/data/filter/evaluate';
import { guardRegex } from '../src/data/filter/regex_guard';
import { defaultRule, isValidRule, type FilterRule } from '../src/data/filter/rules';
import { editStore } from '../src/data/edit_store';
import { RelationshipType } from '../src/data/model_store';
import { HOUSE_MEMBERS, HOUSE_WALLS, compositeWall, houseModel, openHouse } from './filter_house';
import { fixtureStore } from './model_fixture';

afterEach(() => {
  vi.restoreAllMocks();
});

const ids = async (
  rules: FilterRule[],
  respectHierarchy = true,
  combinator: 'AND' | 'OR' = 'AND',
) =>
  (await evaluateFilter([houseModel(openHouse())], rules, combinator, { respectHierarchy })).map(
    (m) => m.expressId,
  );

const type = (...values: string[]): FilterRule => ({ kind: 'ifcType', values, op: 'in' });
const name = (op: string, value: string, regex = false): FilterRule =>
  ({ kind: 'name', op, value, ...(regex ? { regex } : {}) }) as FilterRule;

describe('the filter table on the sample house', () => {
  test.each<[string, FilterRule[], boolean, number[] | number]>([
    ['ifcType IfcWallStandardCase', [type('IfcWallStandardCase')], true, HOUSE_WALLS],
    ['abstract IfcBuildingElement', [type('IfcBuildingElement')], true, 40],
    ['IfcMember inside windows, hierarchy on', [type('IfcMember')], true, []],
    ['IfcMember inside windows, hierarchy off', [type('IfcMember')], false, HOUSE_MEMBERS],
    ['name contains "WALL"', [name('contains', 'WALL')], true, HOUSE_WALLS],
    ['name startsWith "south", hierarchy on', [name('startsWith', 'south')], true, [40]],
    ['name startsWith "south", hierarchy off', [name('startsWith', 'south')], false, [40, 189]],
    ['lower-case class names', [type('ifcwallstandardcase')], true, HOUSE_WALLS],
  ])('%s', async (_label, rules, hierarchy, expected) => {
    const got = await ids(rules, hierarchy);
    if (typeof expected === 'number') expect(got).toHaveLength(expected);
    else expect(got).toEqual(expected);
  });

  test('matches carry model, class, name and global id', async () => {
    const model = houseModel(openHouse(), { id: 'm7', offset: 5000 });
    const [first] = await evaluateFilter([model], [type('IfcWallStandardCase')], 'AND');
    expect(first).toEqual({
      modelId: 'm7',
      expressId: 40,
      ifcType: 'IfcWallStandardCase',
      name: 'South wall',
      globalId: 5040,
    });
  });

  test('an assembly that matches lets its parts through', async () => {
    // Windows and members are both building elements: the members' parents pass.
    const got = await ids([type('IfcWindow', 'IfcMember')]);
    expect(got).toHaveLength(25);
  });

  test('storey, material and elevation rules', async () => {
    const storey: FilterRule = { kind: 'storey', values: ['building storey'], op: 'in' };
    const all = await ids([storey, type('IfcSlab')]);
    expect(all).toEqual([]); // The roof is not a slab.
    expect(await ids([storey, type('IfcSlab')], false)).toEqual([189, 190]);
    const brick: FilterRule = { kind: 'material', op: 'eq', value: 'brick' };
    expect(await ids([brick])).toEqual(HOUSE_WALLS);
    const noBrick: FilterRule = { kind: 'material', op: 'notContains', value: 'bri' };
    expect(await ids([type('IfcWallStandardCase', 'IfcDoor'), noBrick])).toEqual([2441]);
    const layerSet: FilterRule = { kind: 'material', op: 'eq', value: 'Wall' };
    expect(await ids([layerSet])).toEqual(HOUSE_WALLS);
    const elevation: FilterRule = { kind: 'elevation', op: 'gte', value: 0 };
    expect(await ids([elevation, type('IfcDoor')])).toEqual([2441]);
    const above: FilterRule = { kind: 'elevation', op: 'gt', value: 0 };
    expect(await ids([above])).toEqual([]);
  });

  test('OR joins, notIn and empty groups', async () => {
    expect(await ids([type('IfcDoor'), type('IfcStairFlight')], true, 'OR')).toEqual([2357, 2441]);
    const notWalls: FilterRule = { kind: 'ifcType', values: ['IfcBuildingElement'], op: 'notIn' };
    const others = await ids([notWalls, type('IfcOpeningElement')]);
    expect(others).toEqual([119, 141, 311, 2380]);
    const group: FilterRule = { kind: 'group', combinator: 'OR', rules: [] };
    expect(await ids([group])).toEqual([]);
    const nested: FilterRule = {
      kind: 'group',
      combinator: 'OR',
      rules: [name('eq', 'north wall'), name('eq', 'east wall')],
    };
    expect(await ids([type('IfcWallStandardCase'), nested])).toEqual([221, 268]);
  });
});

describe('edge cases', () => {
  test('a quantity rule eq 3 matches a value within 1e-9 of 3; further apart it does not', async () => {
    const store = (value: number) =>
      fixtureStore({
        entities: [{ id: 5, type: 'IfcSlab', name: 'S' }],
        quantities: {
          5: [{ name: 'Qto_SlabBaseQuantities', quantities: [{ name: 'Width', value, type: 0 }] }],
        },
      });
    const rule: FilterRule = { kind: 'quantity', quantityName: 'width', op: 'eq', value: 3 };
    const run = async (value: number) =>
      (await evaluateFilter([houseModel(store(value))], [rule])).length;
    expect(await run(3 + 5e-10)).toBe(1);
    expect(await run(3 - 5e-10)).toBe(1);
    expect(await run(3 + 5e-9)).toBe(0);
    const ne: FilterRule = { ...rule, op: 'ne' };
    expect(await evaluateFilter([houseModel(store(3 + 5e-10))], [ne])).toEqual([]);
  });

  test('NetVolume eq 0.249286723059 + 1e-10 matches #280; the property set reads too', async () => {
    const model = houseModel(compositeWall());
    const volume: FilterRule = {
      kind: 'quantity',
      setName: 'BaseQuantities',
      quantityName: 'NetVolume',
      op: 'eq',
      value: 0.249286723059 + 1e-10,
    };
    expect((await evaluateFilter([model], [volume])).map((m) => m.expressId)).toEqual([280]);
    const wrongSet: FilterRule = { ...volume, setName: 'Other' };
    expect(await evaluateFilter([model], [wrongSet])).toEqual([]);
    const cases: [FilterRule, number][] = [
      [{ kind: 'property', propertyName: 'LoadBearing', op: 'eq', value: 'FALSE' }, 1],
      [{ kind: 'property', propertyName: 'LoadBearing', op: 'ne', value: 'false' }, 0],
      [{ kind: 'property', propertyName: 'Fire', op: 'ne', value: 'x' }, 1],
      [{ kind: 'property', propertyName: 'loadbearing', op: 'isSet', value: '' }, 1],
      [{ kind: 'property', propertyName: 'Fire', op: 'isNotSet', value: '' }, 1],
      [{ kind: 'property', propertyName: 'Reference', op: 'contains', value: 'mur' }, 1],
      [{ kind: 'property', propertyName: 'Reference', op: 'notContains', value: 'mur' }, 0],
      [{ kind: 'property', propertyName: 'Reference', op: 'gt', value: '1' }, 0],
      [{ kind: 'property', propertyName: 'Height', op: 'gt', value: '2.2' }, 1],
      [{ kind: 'property', propertyName: 'Height', op: 'eq', value: '2.240' }, 1],
      [{ kind: 'property', propertyName: 'Reference', op: 'eq', value: '^mur', regex: true }, 1],
    ];
    for (const [rule, count] of cases)
      expect([rule, (await evaluateFilter([model], [type('IfcWall'), rule])).length]).toEqual([
        rule,
        count,
      ]);
  });

  test('a NaN or infinite value, a wrong type or an unknown kind gives "Invalid filter rule"', async () => {
    const model = houseModel(compositeWall());
    const bad: unknown[] = [
      { kind: 'quantity', quantityName: 'NetVolume', op: 'eq', value: NaN },
      { kind: 'elevation', op: 'gte', value: Infinity },
      { kind: 'name', op: 'gt', value: 'x' },
      { kind: 'ifcType', values: 'IfcWall', op: 'in' },
      { kind: 'ifcType', values: ['IfcWall'], op: 'in', regex: true },
      { kind: 'property', propertyName: 'A', op: 'gt', value: 'x', regex: true },
      { kind: 'name', op: 'eq', value: '(', regex: true },
      { kind: 'colour', op: 'eq', value: 'red' },
      { kind: 'classification', op: 'startsWith', value: 'x' },
      { kind: 'group', combinator: 'AND', rules: [{ kind: 'triangles', op: 'gt', value: NaN }] },
    ];
    for (const rule of bad)
      await expect(evaluateFilter([model], [type('IfcWall'), rule as FilterRule])).rejects.toThrow(
        'Invalid filter rule',
      );
  });

  test('every kind starts valid', () => {
    for (const kind of [
      'group',
      'ifcType',
      'predefinedType',
      'storey',
      'name',
      'description',
      'tag',
      'material',
      'property',
      'quantity',
      'classification',
      'elevation',
      'dimension',
      'worldCoord',
      'triangles',
      'ids',
    ] as const)
      expect(isValidRule(defaultRule(kind))).toBe(true);
  });

  test('an AND filter with an ifcType rule on IfcWall tests only walls', async () => {
    const store = openHouse();
    const tested = new Set<number>();
    const getName = store.entities.getName.bind(store.entities);
    store.entities.getName = (id: number) => {
      tested.add(id);
      return getName(id);
    };
    const progress: [number, number][] = [];
    const rules: FilterRule[] = [name('contains', 'wall'), type('IfcWallStandardCase')];
    const matches = await evaluateFilter([houseModel(store)], rules, 'AND', {
      onProgress: (done, total) => progress.push([done, total]),
    });
    expect(matches).toHaveLength(4);
    expect([...tested].sort((a, b) => a - b)).toEqual(HOUSE_WALLS);
    expect(progress).toEqual([[4, 4]]);
  });

  test('deleted elements and id 0 are skipped', async () => {
    vi.spyOn(editStore, 'isDeleted').mockImplementation((gid) => gid === 221);
    expect(await ids([type('IfcWallStandardCase')])).toEqual([40, 268, 281]);
    const zero = fixtureStore({
      entities: [
        { id: 0, type: 'IfcWall' },
        { id: 3, type: 'IfcWall' },
      ],
    });
    const got = await evaluateFilter([houseModel(zero)], [type('IfcWall')]);
    expect(got.map((m) => m.expressId)).toEqual([3]);
  });

  test('a parent is evaluated once for all its parts', async () => {
    const store = openHouse();
    const calls: number[] = [];
    const getName = store.entities.getName.bind(store.entities);
    store.entities.getName = (id: number) => {
      calls.push(id);
      return getName(id);
    };
    await evaluateFilter([houseModel(store)], [name('eq', '')], 'AND');
    // Each window is judged once as a parent (and once itself), not once per part.
    expect(calls.filter((id) => id === 2511)).toHaveLength(3);
  });
});

describe('records', () => {
  const classified = () =>
    fixtureStore({
      entities: [
        {
          id: 50,
          type: 'IfcWall',
          name: 'W',
          description: 'Load-bearing brick',
          attrs: ['g', null, 'W', 'Load-bearing brick', null, null, null, 'TAG-7', null],
        },
        {
          id: 51,
          type: 'IfcWall',
          name: 'V',
          attrs: ['h', null, 'V', null, null, null, null, null],
        },
        { id: 60, type: 'IfcClassificationReference', attrs: [null, 'Ss_25_10', 'Walls', 61] },
        { id: 61, type: 'IfcClassification', attrs: ['NBS', null, null, 'Uniclass'] },
      ],
      edges: [{ from: 60, kind: RelationshipType.AssociatesClassification, rel: 70, to: [50] }],
    });
  test.each<[FilterRule, number[]]>([
    [{ kind: 'description', op: 'contains', value: 'BRICK' }, [50]],
    [{ kind: 'tag', op: 'eq', value: 'tag-7' }, [50]],
    [{ kind: 'tag', op: 'ne', value: 'tag-7' }, [51]],
    [{ kind: 'classification', op: 'isSet', value: '' }, [50]],
    [{ kind: 'classification', op: 'isNotSet', value: '' }, [51]],
    [{ kind: 'classification', op: 'eq', value: 'ss_25_10', system: 'uniclass' }, [50]],
    [{ kind: 'classification', op: 'contains', value: 'wall', system: 'OmniClass' }, []],
    [{ kind: 'classification', op: 'notContains', value: 'wall' }, [51]],
    [{ kind: 'classification', op: 'isSet', value: '', system: 'OmniClass' }, []],
  ])('%j', async (rule, expected) => {
    const run = await evaluateFilter([houseModel(classified())], [type('IfcWall'), rule]);
    expect(run.map((m) => m.expressId)).toEqual(expected);
  });
});

describe('hierarchy', () => {
  const A = RelationshipType.Aggregates;
  const C = RelationshipType.ContainsElements;
  // A chain assembly → sub-assembly → part under a storey, and a loop between two parts.
  const chain = () =>
    fixtureStore({
      entities: [
        { id: 1, type: 'IfcProject', name: 'P' },
        { id: 2, type: 'IfcBuildingStorey', name: 'Level' },
        { id: 10, type: 'IfcElementAssembly', name: 'Truss A' },
        { id: 11, type: 'IfcElementAssembly', name: 'Truss B' },
        { id: 12, type: 'IfcMember', name: 'Truss C' },
        { id: 20, type: 'IfcMember', name: 'Loop 1' },
        { id: 21, type: 'IfcMember', name: 'Loop 2' },
      ],
      edges: [
        { from: 1, kind: A, rel: 100, to: [2] },
        { from: 2, kind: C, rel: 101, to: [10] },
        { from: 10, kind: A, rel: 102, to: [11] },
        { from: 11, kind: A, rel: 103, to: [12] },
        { from: 20, kind: A, rel: 104, to: [21] },
        { from: 21, kind: A, rel: 105, to: [20] },
      ],
    });
  const run = async (rules: FilterRule[], hierarchy = true) =>
    (
      await evaluateFilter([houseModel(chain())], rules, 'AND', { respectHierarchy: hierarchy })
    ).map((m) => m.expressId);

  test('every parent up to the storey must pass; the walk stops at spatial elements', async () => {
    expect(await run([name('startsWith', 'truss')])).toEqual([10, 11, 12]);
    expect(await run([name('contains', 'truss'), type('IfcMember')])).toEqual([]);
    expect(await run([name('contains', 'truss'), type('IfcMember')], false)).toEqual([12]);
    expect(await run([name('contains', 'level')])).toEqual([2]);
  });

  test('a loop of parents ends the walk', async () => {
    expect(await run([name('startsWith', 'loop')])).toEqual([20, 21]);
  });

  test('the trace of an inspected part lists the part, then each parent evaluated', async () => {
    const trace: TraceEntry[] = [];
    const rules = [name('contains', 'truss'), type('IfcMember')];
    const model = houseModel(chain(), { offset: 1000 });
    const matches = await evaluateFilter([model], rules, 'AND', { inspectId: 1012, trace });
    expect(matches).toEqual([]);
    expect(trace.map((e) => [e.id, e.rule.kind, e.passed, e.actual])).toEqual([
      [1012, 'name', true, 'Truss C'],
      [1012, 'ifcType', true, 'IfcMember'],
      [1011, 'name', true, 'Truss B'],
      [1011, 'ifcType', false, 'IfcElementAssembly'],
    ]);
  });
});

describe('the regex guard', () => {
  const long = 'a'.repeat(257);
  test.each([
    [long, `unsafe regex pattern rejected (exceeds 256-character limit): "${long}"`],
    ['(a+)+', 'unsafe regex pattern rejected (catastrophic-backtracking shape): "(a+)+"'],
    ['(x|y*){2,}', 'unsafe regex pattern rejected (catastrophic-backtracking shape): "(x|y*){2,}"'],
  ])('%s is refused, the rule is invalid and the refusal logged', async (pattern, text) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(guardRegex(pattern)).toMatchObject({ ok: false, message: text });
    await expect(
      evaluateFilter([houseModel(openHouse())], [name('contains', pattern, true)]),
    ).rejects.toThrow('Invalid filter rule');
    expect(warn).toHaveBeenCalledWith(text);
  });

  test.each(['a'.repeat(256), '(a+)?', '(?:ab)+', '[(a+)]+', '\\(a+\\)+', '((a+))'])(
    '%s passes the guard',
    (pattern) => {
      expect(guardRegex(pattern)).toEqual({ ok: true });
    },
  );

  test('a safe regex matches case-insensitively; startsWith anchors it; negatives negate', async () => {
    expect(await ids([name('eq', '(south|north) w', true)], false)).toEqual([40, 221]);
    expect(await ids([name('startsWith', 'roof|wall', true)], false)).toEqual([188]);
    expect(await ids([name('contains', 'roof|wall', true)], false)).toEqual([
      40, 188, 189, 190, 221, 268, 281,
    ]);
    const notRoof = await ids([type('IfcSlab', 'IfcRoof'), name('notStartsWith', 'n|s', true)]);
    expect(notRoof).toEqual([188]);
  });
});

describe('limits and cancelling', () => {
  test('stops at the limit and works in chunks, reporting progress', async () => {
    const progress: number[] = [];
    const matches = await evaluateFilter(
      [houseModel(openHouse())],
      [type('IfcBuildingElement')],
      'AND',
      { limit: 7, chunkSize: 3, onProgress: (done) => progress.push(done) },
    );
    expect(matches).toHaveLength(7);
    expect(progress).toEqual([3, 6, 7]);
  });

  test('a class of 150,000 elements narrows the candidates in one piece', async () => {
    const entities = Array.from({ length: 150_000 }, (_, i) => ({ id: i + 1, type: 'IfcWall' }));
    const found = await evaluateFilter([houseModel(fixtureStore({ entities }))], [type('IfcWall')]);
    expect(found).toHaveLength(150_000);
  });

  test('an abort between chunks rejects with the abort error', async () => {
    const controller = new AbortController();
    const run = evaluateFilter([houseModel(openHouse())], [type('IfcBuildingElement')], 'AND', {
      chunkSize: 5,
      signal: controller.signal,
      onProgress: (done) => {
        if (done === 5) controller.abort();
      },
    });
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    const aborted = new AbortController();
    aborted.abort();
    await expect(
      evaluateFilter([houseModel(openHouse())], [type('IfcWall')], 'AND', {
        signal: aborted.signal,
      }),
    ).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('host accessors', () => {
  test('dimension, world coordinates, triangles, IDS verdicts and predefined types', async () => {
    const model = houseModel(openHouse());
    const walls = [type('IfcWallStandardCase')];
    const run = async (rule: FilterRule, host: object) =>
      (await evaluateFilter([model], [...walls, rule], 'AND', host)).map((m) => m.expressId);
    const bounds = (gid: number) =>
      gid === 40 ? { min: [0, 0, 0] as const, max: [10, 3, 0.36] as const } : null;
    const height: FilterRule = { kind: 'dimension', measure: 'height', op: 'gt', value: 2 };
    expect(await run(height, { boundsOf: bounds })).toEqual([40]);
    expect(await run(height, {})).toEqual([]);
    const east: FilterRule = { kind: 'worldCoord', axis: 'E', op: 'lt', value: 0 };
    expect(
      await run(east, { worldCoordOf: (gid: number) => ({ E: gid === 221 ? -1 : 1 }) }),
    ).toEqual([221]);
    const tris: FilterRule = { kind: 'triangles', op: 'gt', value: 100 };
    expect(await run(tris, { triangleCountOf: (gid: number) => gid })).toEqual([221, 268, 281]);
    const unchecked: FilterRule = { kind: 'ids', status: 'notChecked', specId: 's' };
    expect(
      await run(unchecked, { idsVerdictOf: (gid: number) => (gid === 40 ? 'failed' : null) }),
    ).toEqual([221, 268, 281]);
    expect(await run(unchecked, {})).toEqual([]);
    const standard: FilterRule = { kind: 'predefinedType', values: ['standard'], op: 'in' };
    expect(await run(standard, { predefinedTypeOf: () => 'STANDARD' })).toEqual(HOUSE_WALLS);
  });
});
