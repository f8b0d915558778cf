import { describe, expect, test } from 'vitest';
import type { Baseline } from '../../src/panels/clash/baseline';
import { compareWithBaseline } from '../../src/panels/clash/compare';
import type { ClashRecord, RuleCoverage } from '../../src/panels/clash/types';
import { clash, result } from './fixtures';

const MODELS = { m1: 'arch.ifc', m2: 'mep.ifc' };

/** Wall W1 of arch.ifc against pipe P1 of mep.ifc, by rule r1, with the given id. */
const wallPipe = (id: string, extra: Partial<ClashRecord> = {}, pipeModel = 'm2') =>
  clash(id, { a: { key: 'W1', model: 'm1' }, b: { key: 'P1', model: pipeModel }, ...extra });
const wall2Pipe = (id: string, pipeModel = 'm2') =>
  clash(id, { a: { key: 'W2', model: 'm1' }, b: { key: 'P1', model: pipeModel } });

const cover = (extra: Partial<RuleCoverage> = {}): RuleCoverage => ({
  rule: 'r1',
  countA: 2,
  countB: 1,
  keysA: ['W1', 'W2'],
  keysB: ['P1'],
  memberA: false,
  memberB: false,
  ...extra,
});

function base(clashes: ClashRecord[]): Baseline {
  return { savedAt: 1, result: result(clashes), modelNames: { ...MODELS } };
}

interface Case {
  name: string;
  then: ClashRecord[];
  now: ClashRecord[];
  models?: Record<string, string>;
  rulesRun?: string[];
  coverage?: RuleCoverage[];
  want: Record<'added' | 'persistent' | 'resolved' | 'unretested', string[]>;
  reasons?: Partial<{ skippedRules: string[]; emptyRules: string[]; missingModels: string[] }>;
}

const none = { added: [], persistent: [], resolved: [], unretested: [] };

const cases: Case[] = [
  {
    name: 'the same clash id in both runs is persistent',
    then: [wallPipe('x')],
    now: [wallPipe('x')],
    want: { ...none, persistent: ['x'] },
  },
  {
    name: 'a clash gone with its models still loaded and its rule run is resolved',
    then: [wallPipe('x')],
    now: [],
    want: { ...none, resolved: ['x'] },
  },
  {
    name: 'a clash only in the current run is added',
    then: [],
    now: [wallPipe('y')],
    want: { ...none, added: ['y'] },
  },
  {
    name: 'a baseline clash whose model is gone is unretested, not resolved',
    then: [wallPipe('x')],
    now: [],
    models: { m1: 'arch.ifc' },
    coverage: [cover({ countB: 0, keysB: [] })],
    want: { ...none, unretested: ['x'] },
    reasons: { missingModels: ['mep.ifc'], emptyRules: ['r1'] },
  },
  {
    name: 'a clash of a rule not run now is unretested',
    then: [wallPipe('x')],
    now: [],
    rulesRun: ['r2'],
    coverage: [],
    want: { ...none, unretested: ['x'] },
    reasons: { skippedRules: ['r1'] },
  },
  {
    name: 'a clash whose rule now matched nothing on one side is unretested',
    then: [wallPipe('x')],
    now: [],
    coverage: [cover({ countA: 0, keysA: [] })],
    want: { ...none, unretested: ['x'] },
    reasons: { emptyRules: ['r1'] },
  },
  {
    name: 'a clash whose elements the rule no longer matched is unretested',
    then: [wallPipe('x')],
    now: [],
    coverage: [cover({ keysA: ['W2'] })],
    want: { ...none, unretested: ['x'] },
  },
  {
    name: 'after a reload (new model id, same name) the clash of the same elements persists',
    then: [wallPipe('old')],
    now: [wallPipe('new', {}, 'm3')],
    models: { m1: 'arch.ifc', m3: 'mep.ifc' },
    want: { ...none, persistent: ['new'] },
  },
  {
    name: 'an id that changed while both models stayed loaded is one resolved and one added',
    then: [wallPipe('old')],
    now: [wallPipe('new')],
    want: { ...none, added: ['new'], resolved: ['old'] },
  },
  {
    name: 'after a reload, extra baseline clashes of a key are resolved, others pair in order',
    then: [wallPipe('o1'), wallPipe('o2', { rule: 'r1' }), wall2Pipe('o3')],
    now: [wallPipe('n1', {}, 'm3')],
    models: { m1: 'arch.ifc', m3: 'mep.ifc' },
    want: { ...none, persistent: ['n1'], resolved: ['o2', 'o3'] },
  },
];

describe('a run compared with the baseline', () => {
  test.each(cases)('$name', (c) => {
    const models = c.models ?? MODELS;
    const now = {
      ...result(c.now, c.rulesRun ?? ['r1']),
      coverage: c.coverage ?? [cover()],
    };
    const r = compareWithBaseline(now, models, base(c.then));
    const ids = (l: ClashRecord[]) => l.map((x) => x.id).sort();
    expect({
      added: ids(r.added),
      persistent: ids(r.persistent.map((p) => p.current)),
      resolved: ids(r.resolved),
      unretested: ids(r.unretested),
    }).toEqual(c.want);
    expect(r.reasons).toEqual({
      skippedRules: [],
      emptyRules: [],
      missingModels: [],
      ...c.reasons,
    });
    for (const id of c.want.added) expect(r.byId.get(id)).toBe('added');
    for (const id of c.want.persistent) expect(r.byId.get(id)).toBe('persistent');
  });
});
