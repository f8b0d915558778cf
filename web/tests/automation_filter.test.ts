// filter_elements and the rules the tools take: loose rules made into the filter engine's, the
// actions on what they match through each desktop host, and, when nothing matches, which rule is
// at fault and what the house holds instead (its classes, storey and brick material).

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RULES_REQUIRED, executeTool, type ToolServices } from '../src/panels/assistant/executor';
import {
  closestNames,
  combinatorOf,
  diagnoseNoMatch,
  normaliseRules,
  ruleSummary,
  type RuleHints,
} from '../src/panels/assistant/rules';
import type { Json } from '../src/panels/assistant/schema';
import { TOOL_CATALOGUE } from '../src/panels/assistant/catalogue';
import { RULE_KINDS, operatorsOf } from '../src/data/filter/rules';
import { hiddenStore } from '../src/data/stores/hidden';
import { isolationGroups, isolationStore } from '../src/data/stores/isolation';
import { selectedIds, selectionStore } from '../src/data/stores/selection';
import { pageModels, type PageModel } from '../src/data/sync/models';
import { resetColorize } from '../src/panels/colorize/state';
import { resetHubKeys } from '../src/platform/hub_keys';
import { NATIVE_SERVICES } from '../src/shell/automation/native_host';
import { webServices, type WebView } from '../src/shell/automation/web_host';
import { showAll } from '../src/data/stores/show_all';
import { houseModel, openHouse } from './filter_house';
import { issue044 } from './properties_fixture';
import { haveRealModels, openNativeFixture } from './house_fixture';
import { pageModel } from './page_model';
import { installBridge, type FakeBridge } from './fake_bridge';

const WALLS = [40, 221, 268, 281];
const DOOR = 2441;
const DRAWN = [...WALLS, 189, 190, DOOR, 72];

function house(): PageModel {
  return houseModel(openHouse(), { meshIds: new Set(DRAWN), maxExpressId: 3000 });
}

const webView: WebView = {
  models: () => pageModels.peek(),
  modelBounds: () => null,
  viewCommand: () => true,
  fitCamera: () => {},
  capture: async () => null,
};

const HOSTS: [string, ToolServices][] = [
  ['native', NATIVE_SERVICES],
  ['web', webServices(() => pageModels.peek(), webView)],
];

let bridge: FakeBridge | null = null;

beforeEach(() => {
  pageModels.value = [house()];
  bridge = installBridge(() => null, 'native-renderer-left');
});

afterEach(() => {
  bridge?.uninstall();
  bridge = null;
  pageModels.value = [];
  showAll();
  isolationStore.clear();
  selectionStore.clear();
  resetColorize();
  resetHubKeys();
});

describe('rule normalisation', () => {
  it('starts each rule from its kind and drops what is no rule', () => {
    const cases: [Json, Json][] = [
      // A text for values becomes a list; a missing one an empty list.
      [
        [{ kind: 'ifcType', values: 'IfcWall' }],
        [{ kind: 'ifcType', op: 'in', values: ['IfcWall'] }],
      ],
      [[{ kind: 'storey' }], [{ kind: 'storey', op: 'in', values: [] }]],
      // Numeric kinds take the value as a number; null fields keep the default.
      [
        [{ kind: 'quantity', quantityName: 'NetVolume', value: '0.2', op: null }],
        [{ kind: 'quantity', setName: '', quantityName: 'NetVolume', op: 'gt', value: 0.2 }],
      ],
      [[{ kind: 'elevation', value: '3' }], [{ kind: 'elevation', op: 'gte', value: 3 }]],
      [
        [{ kind: 'property', propertyName: 'LoadBearing', value: 'true' }],
        [{ kind: 'property', setName: '', propertyName: 'LoadBearing', op: 'eq', value: 'true' }],
      ],
      // Not objects, no kind or an unknown kind: dropped.
      [[null, 'name', [], { op: 'eq' }, { kind: 'colour' }], []],
      // A group's rules and combinator are made the same way, at any depth.
      [
        [{ kind: 'group', combinator: 'any', rules: [{ kind: 'name', value: 'wall' }, 7] }],
        [
          {
            kind: 'group',
            combinator: 'OR',
            rules: [{ kind: 'name', op: 'contains', value: 'wall' }],
          },
        ],
      ],
    ];
    for (const [given, made] of cases)
      expect(normaliseRules(given), JSON.stringify(given)).toEqual(made);
    expect(normaliseRules('rules' as Json)).toEqual([]);
  });

  it('reads OR only from "or" or "any" in any case', () => {
    const cases: [Json | undefined, string][] = [
      ['or', 'OR'],
      ['ANY', 'OR'],
      [' Or ', 'OR'],
      ['and', 'AND'],
      ['either', 'AND'],
      [undefined, 'AND'],
      [1, 'AND'],
    ];
    for (const [given, made] of cases) expect(combinatorOf(given), String(given)).toBe(made);
  });

  it('names rules back by their kind', () => {
    const cases: [Json, Json][] = [
      [
        { kind: 'storey', op: 'in', values: ['L1'] },
        { kind: 'storey', op: 'in', values: ['L1'] },
      ],
      [
        { kind: 'property', setName: '', propertyName: 'FireRating', op: 'eq', value: 'EI60' },
        { kind: 'property', set: '(any)', name: 'FireRating', op: 'eq', value: 'EI60' },
      ],
      [
        { kind: 'quantity', setName: 'Qto', quantityName: 'Width', op: 'gt', value: 1 },
        { kind: 'quantity', set: 'Qto', name: 'Width', op: 'gt', value: 1 },
      ],
      [
        { kind: 'classification', system: 'Uniclass', op: 'contains', value: 'Ss' },
        { kind: 'classification', system: 'Uniclass', op: 'contains', value: 'Ss' },
      ],
      [
        { kind: 'ids', status: 'failed', specId: 's' },
        { kind: 'ids', status: 'failed' },
      ],
      [
        { kind: 'name', op: 'contains', value: 'wall', regex: false },
        { kind: 'name', op: 'contains', value: 'wall' },
      ],
    ];
    for (const [rule, summary] of cases)
      expect(ruleSummary(rule as { [key: string]: Json })).toEqual(summary);
  });
});

describe('the filter_elements description', () => {
  it('names every rule kind the engine takes with its operators, and how to read perRule', () => {
    const text = TOOL_CATALOGUE.find((t) => t.name === 'filter_elements')!.description;
    for (const kind of RULE_KINDS) {
      // The kinds a line is about stand before its colon.
      const line = text.split('\n').find(
        (l) =>
          l.startsWith('- ') &&
          l
            .slice(2, l.indexOf(':'))
            .split(/[ ,()]+/)
            .includes(kind),
      );
      expect(line, kind).toBeDefined();
      for (const op of operatorsOf(kind))
        if (!line!.includes('op as for'))
          expect(line!.split(/[ ,:|.()]+/), `${kind} ${op}`).toContain(op);
    }
    expect(text).toContain('"perRule"');
    expect(text).toContain('"matched"');
  });
});

describe('the no-match diagnosis', () => {
  const hints: RuleHints = {
    types: () => ['IfcSlab', 'IfcWallStandardCase', 'IfcDoor'],
    storeys: () => ['Ground', 'Level 1'],
    materials: () => ['Brick', 'Concrete'],
    key: (name) =>
      name === 'Volum'
        ? {
            likelyMeant: 'BaseQuantities.NetVolume',
            similarKeys: [{ key: 'BaseQuantities.NetVolume', elements: 1 }],
          }
        : { likelyMeant: null, similarKeys: [] },
  };
  const counts: { [kind: string]: number } = { name: 3, elevation: 5 };
  const count = async (rule: { [key: string]: Json }) => counts[String(rule.kind)] ?? 0;

  it('tells which rules match nothing alone and what exists instead', async () => {
    const rules = normaliseRules([
      { kind: 'ifcType', values: ['IfcWall'] },
      { kind: 'name', value: 'x' },
      { kind: 'quantity', quantityName: 'Volum' },
      { kind: 'property', propertyName: 'Nothing' },
    ]);
    const reply = (await diagnoseNoMatch(rules, 'AND', count, hints)) as any;
    expect(reply.note).toBe(
      '3 rules match nothing on its own — see "matched" below and fix that rule, leaving the others alone.',
    );
    expect(reply.perRule).toEqual([
      {
        kind: 'ifcType',
        op: 'in',
        values: ['IfcWall'],
        matched: 0,
        existingTypes: ['IfcWallStandardCase', 'IfcSlab', 'IfcDoor'].filter((t) =>
          closestNames(['IfcWall'], hints.types()).includes(t),
        ),
      },
      { kind: 'name', op: 'contains', value: 'x', matched: 3 },
      {
        kind: 'quantity',
        set: '(any)',
        name: 'Volum',
        op: 'gt',
        value: 0,
        matched: 0,
        likelyMeant: 'BaseQuantities.NetVolume',
        similarKeys: [{ key: 'BaseQuantities.NetVolume', elements: 1 }],
      },
      // No similar key: nothing is added.
      { kind: 'property', set: '(any)', name: 'Nothing', op: 'eq', value: '', matched: 0 },
    ]);
    expect(reply.perRule[0].existingTypes[0]).toBe('IfcWallStandardCase');
    expect(reply).not.toHaveProperty('note2');
  });

  it('says one rule, or that only the combination fails, and diagnoses six rules at most', async () => {
    const one = await diagnoseNoMatch(
      normaliseRules([
        { kind: 'name', value: 'a' },
        { kind: 'storey', values: 'Roof' },
      ]),
      'AND',
      count,
      hints,
    );
    expect(one.note).toBe(
      'One rule matches nothing on its own — see "matched" below and fix that rule, leaving the others alone.',
    );
    expect((one.perRule as any[])[1].existingStoreys).toEqual(['Ground', 'Level 1']);
    const seven = normaliseRules(
      Array.from({ length: 7 }, (_, i) => ({ kind: i % 2 ? 'name' : 'elevation', value: i })),
    );
    const all = await diagnoseNoMatch(seven, 'AND', count, hints);
    expect(all.note).toBe(
      'Every rule matches something on its own, but no element satisfies all of them at once (AND). Drop or relax one, or pass combinator "OR".',
    );
    expect((all.perRule as any[]).length).toBe(6);
    expect(all.note2).toBe('Only the first 6 rules were diagnosed.');
  });

  it('lists the closest existing names, or the first ones when none is close', () => {
    const many = Array.from({ length: 20 }, (_, i) => `Zone ${i}`);
    expect(closestNames(['Brik'], ['Concrete', 'Brick', 'Glass'])).toEqual(['Brick']);
    expect(closestNames(['Qqq'], many)).toEqual(many.slice(0, 12));
    expect(closestNames(['Zone 1'], ['Zone 1', 'Zone 10', 'Glass'])[0]).toBe('Zone 1');
  });
});

const isolated = () =>
  isolationGroups.peek().map((g) => [g.key, g.label, [...g.ids].sort((a, b) => a - b)]);

describe.each(HOSTS)('filter_elements in the %s host', (_name, services) => {
  const run = (args: { [key: string]: Json }) =>
    executeTool('filter_elements', args, {}, services) as Promise<any>;
  const WALL_RULE = { kind: 'ifcType', values: 'IfcWallStandardCase' };

  it('finds, isolates, hides and selects what the rules match', async () => {
    const found = await run({ rules: [WALL_RULE] });
    expect(found.count).toBe(4);
    expect(found.sample.map((e: any) => e.id).sort((a: number, b: number) => a - b)).toEqual(WALLS);
    expect(found.sample[0]).toHaveProperty('type', 'IfcWallStandardCase');

    const steps: [Json, Json, () => Json, Json][] = [
      ['isolate', { isolated: 4 }, isolated, [['ai-assistant', 'Filter (4)', WALLS]]],
      ['hide', { hidden: 4 }, () => DRAWN.filter((id) => hiddenStore.isHidden(id)), WALLS],
      ['select', { selected: 4 }, () => [...selectedIds()].sort((a, b) => a - b), WALLS],
    ];
    for (const [action, reply, read, after] of steps) {
      expect(await run({ rules: [WALL_RULE], action }), String(action)).toEqual(reply);
      expect(read(), String(action)).toEqual(after);
    }
  });

  it('joins the rules as the combinator asks', async () => {
    const rules = [
      { kind: 'ifcType', values: ['IfcDoor'] },
      { kind: 'name', op: 'contains', value: 'South' },
    ];
    expect((await run({ rules, combinator: 'any' })).count).toBe(2);
    const none = await run({ rules, combinator: 'AND' });
    expect(none.count).toBe(0);
    expect(none.perRule.map((r: any) => r.matched)).toEqual([1, 1]);
    expect(none.note).toContain('no element satisfies all of them at once (AND)');
  });

  it('refuses without rules and diagnoses rules matching nothing', async () => {
    for (const args of [{}, { rules: [] }, { rules: [{ kind: 'colour' }, 3] }, { rules: 'x' }])
      expect(await run(args as { [key: string]: Json }), JSON.stringify(args)).toEqual({
        error: RULES_REQUIRED,
      });
    const reply = await run({
      rules: [
        { kind: 'ifcType', values: 'IfcWal' },
        { kind: 'storey', values: ['Building Storey'] },
        { kind: 'material', value: 'Brik' },
      ],
      action: 'isolate',
    });
    expect(reply.count).toBe(0);
    expect(reply.note).toBe(
      '2 rules match nothing on its own — see "matched" below and fix that rule, leaving the others alone.',
    );
    const [type, storey, material] = reply.perRule;
    expect(type).toMatchObject({ kind: 'ifcType', op: 'in', values: ['IfcWal'], matched: 0 });
    expect(type.existingTypes[0]).toBe('IfcWallStandardCase');
    expect(type.existingTypes).toEqual(expect.arrayContaining(['IfcSlab', 'IfcDoor']));
    expect(storey.matched).toBeGreaterThan(0);
    expect(storey).not.toHaveProperty('existingStoreys');
    expect(material).toEqual({
      kind: 'material',
      op: 'contains',
      value: 'Brik',
      matched: 0,
      existingMaterials: ['Brick'],
    });
    // Nothing matched, so nothing was isolated.
    expect(isolated()).toEqual([]);
  });

  it('gives color_elements the same diagnosis when its rules match nothing', async () => {
    const reply = (await executeTool(
      'color_elements',
      { color: 'red', rules: [{ kind: 'storey', values: 'Roof level' }] },
      {},
      services,
    )) as any;
    expect(reply).toMatchObject({ colored: 0, perRule: [{ kind: 'storey', matched: 0 }] });
    expect(reply.perRule[0].existingStoreys).toEqual(['Building Storey']);
    expect(reply.note).toContain('One rule matches nothing on its own');
    // A selector matching nothing keeps its short answer.
    expect(
      await executeTool('color_elements', { color: 'red', type: 'IfcBeam' }, {}, services),
    ).toEqual({ colored: 0, note: 'Nothing matched.' });
  });

  it('groups what loose rules match in aggregate_elements, or diagnoses them', async () => {
    const agg = (args: { [key: string]: Json }) =>
      executeTool('aggregate_elements', args, {}, services) as Promise<any>;
    const either = await agg({
      rules: [
        { kind: 'ifcType', values: 'IfcDoor' },
        { kind: 'ifcType', values: 'IfcWallStandardCase' },
      ],
      combinator: 'Any',
      groupBy: 'ifcType',
    });
    expect([either.total, either.rows]).toEqual([
      5,
      [
        { group: 'IfcWallStandardCase', count: 4 },
        { group: 'IfcDoor', count: 1 },
      ],
    ]);
    const attic = [{ kind: 'storey', values: 'Attic' }];
    const none = await agg({ rules: attic });
    expect(none).toMatchObject({
      totalCount: 0,
      perRule: [{ kind: 'storey', values: ['Attic'], matched: 0 }],
    });
    expect(none.perRule[0].existingStoreys).toEqual(['Building Storey']);
    // A refusal of the grouping still comes first.
    expect(await agg({ rules: attic, groupBy: 'property' })).toEqual({
      error: 'groupProperty is required when groupBy is "property".',
    });
  });

  it('names the key a property or quantity rule likely meant on ISSUE_044', async () => {
    pageModels.value = [houseModel(issue044(), { id: 'walls', meshIds: new Set([280]) })];
    const cases: [Json, Json][] = [
      [
        { kind: 'quantity', quantityName: 'Volume', op: 'gt', value: 1 },
        {
          likelyMeant: 'BaseQuantities.NetVolume',
          similarKeys: [{ key: 'BaseQuantities.NetVolume', elements: 1, kind: 'quantity' }],
        },
      ],
      [
        { kind: 'property', propertyName: 'LoadBearin', value: 'yes' },
        {
          likelyMeant: 'Pset_WallCommon.LoadBearing',
          // A yes/no value is carried but not numeric.
          similarKeys: [
            { key: 'Pset_WallCommon.LoadBearing', elements: 1, numericValues: 0, kind: 'property' },
          ],
        },
      ],
      // Nothing like it: no hint at all.
      [{ kind: 'quantity', quantityName: 'Zzz', value: 1 }, {}],
    ];
    for (const [rule, hint] of cases) {
      const reply = await run({ rules: [rule] });
      expect(reply.count, JSON.stringify(rule)).toBe(0);
      const { kind, set, name, op, value, matched, ...rest } = reply.perRule[0];
      expect([kind, set, matched], JSON.stringify(rule)).toEqual([(rule as any).kind, '(any)', 0]);
      expect(rest, JSON.stringify(rule)).toEqual(hint);
      void [name, op, value];
    }
  });
});

describe.skipIf(!haveRealModels).each(HOSTS)(
  'filter_elements on the real house, %s host',
  (_n, services) => {
    it('finds the walls and names the classes a mistyped class could mean', async () => {
      vi.spyOn(console, 'info').mockImplementation(() => {});
      const house = await openNativeFixture('IfcOpenHouse_IFC4');
      try {
        const ids = Array.from(house.store.entities.expressId);
        const drawn = ids.filter((id) => house.store.entities.hasGeometry(id));
        pageModels.value = [
          pageModel({
            id: 'house',
            name: 'IfcOpenHouse_IFC4.ifc',
            offset: 0,
            store: house.data,
            meshIds: new Set(drawn),
            maxExpressId: Math.max(...ids),
          }),
        ];
        const run = (args: { [key: string]: Json }) =>
          executeTool('filter_elements', args, {}, services) as Promise<any>;
        const cases: [{ [key: string]: Json }, (reply: any) => void][] = [
          [
            { rules: [{ kind: 'ifcType', values: 'IfcWallStandardCase' }] },
            (r) =>
              expect(r.sample.map((e: any) => e.id).sort((a: number, b: number) => a - b)).toEqual(
                WALLS,
              ),
          ],
          [
            { rules: [{ kind: 'name', op: 'contains', value: 'WALL' }], action: 'isolate' },
            (r) => {
              expect(r).toEqual({ isolated: 4 });
              expect(isolationGroups.peek()[0]!.label).toBe('Filter (4)');
            },
          ],
          [
            {
              rules: [
                { kind: 'ifcType', values: 'IfcWal' },
                { kind: 'name', value: 'wall' },
              ],
            },
            (r) => {
              expect(r.count).toBe(0);
              expect(r.perRule.map((p: any) => p.matched)).toEqual([0, 4]);
              expect(r.perRule[0].existingTypes[0]).toBe('IfcWallStandardCase');
            },
          ],
        ];
        for (const [args, check] of cases) check(await run(args));
      } finally {
        house.close();
      }
    });
  },
);
