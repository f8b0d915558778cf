// Runs over the scene: refusals, cancellation, overtaking runs, scene changes mid-run and the
// edited-model route.

import { describe, expect, test, vi } from 'vitest';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { parseIds } from '../src/data/ids/parse';
import {
  FULL_PARSE_LIMIT,
  IdsRunner,
  NO_DOCUMENT,
  NO_MODEL,
  SCENE_CHANGED,
  type RunOutcome,
  type SceneModel,
} from '../src/data/ids/run';
import { entity, idsXml, spec, stepFile, WALLS } from './ids_fixture';

const named = '<attribute><name><simpleValue>Name</simpleValue></name></attribute>';
const doc = parseIds(
  idsXml(
    spec(entity('IFCDOOR'), named, 'name="Doors are named" ifcVersion="IFC4"') +
      spec(entity('IFCWALL'), named, 'name="Walls are named" ifcVersion="IFC4"'),
  ),
);

async function sceneModel(records = WALLS, extra: Partial<SceneModel> = {}): Promise<SceneModel> {
  const bytes = new TextEncoder().encode(stepFile(records));
  const store = await new IfcParser().parseColumnar(bytes, { disableWorkerScan: true });
  return {
    id: 'm1',
    name: 'House',
    offset: 100,
    store,
    sourceBytes: bytes.length,
    edited: false,
    ...extra,
  };
}

async function outcome(
  runner: IdsRunner,
  input: Parameters<IdsRunner['run']>[0],
): Promise<RunOutcome[]> {
  const published: RunOutcome[] = [];
  await runner.run(input, (o) => published.push(o));
  return published;
}

describe('runs over the scene', () => {
  test.each([
    ['no document', null, 1, NO_DOCUMENT],
    ['no model', doc, 0, NO_MODEL],
  ])('%s is refused', async (_what, d, count, message) => {
    const models = count ? [await sceneModel()] : [];
    expect(await outcome(new IdsRunner(), { doc: d, models, sceneKey: () => 'k' })).toEqual([
      { kind: 'failed', message },
    ]);
  });

  test('a run reports per specification with global ids', async () => {
    const [o] = await outcome(new IdsRunner(), {
      doc,
      models: [await sceneModel()],
      sceneKey: () => 'k',
    });
    expect(o!.kind).toBe('done');
    const report = (o as Extract<RunOutcome, { kind: 'done' }>).report;
    expect(report.specs.map((s) => [s.name, s.status, s.passed, s.failed])).toEqual([
      ['Doors are named', 'fail', 0, 1],
      ['Walls are named', 'pass', 2, 0],
    ]);
    expect(report.specs[0]!.entities[0]).toMatchObject({
      globalId: 113,
      failures: ['Attribute Name is missing'],
    });
    expect(report.summary).toMatchObject({
      totalEntities: 3,
      passedEntities: 2,
      failedEntities: 1,
      passRate: 67,
    });
  });

  test('a cancelled run stops at its next turn and publishes nothing', async () => {
    const runner = new IdsRunner();
    const phases: string[] = [];
    const published = outcome(runner, {
      doc,
      models: [await sceneModel()],
      sceneKey: () => 'k',
      yieldEveryMs: 0,
      onProgress: (_m, p) => {
        phases.push(p.phase);
        if (phases.length === 1) runner.cancel();
      },
    });
    expect(await published).toEqual([]);
    expect(phases).toEqual(['filtering']);
    expect(runner.running).toBe(false);
  });

  test('a run overtaken by a newer one publishes nothing', async () => {
    const runner = new IdsRunner();
    const model = await sceneModel();
    const first: RunOutcome[] = [];
    const a = runner.run({ doc, models: [model], sceneKey: () => 'k', yieldEveryMs: 0 }, (o) =>
      first.push(o),
    );
    const second = outcome(runner, { doc, models: [model], sceneKey: () => 'k' });
    await a;
    expect(first).toEqual([]);
    expect((await second).map((o) => o.kind)).toEqual(['done']);
  });

  test('a model added mid-run gives the scene-changed message', async () => {
    let key = 'one model';
    const published = await outcome(new IdsRunner(), {
      doc,
      models: [await sceneModel()],
      sceneKey: () => key,
      onProgress: () => {
        key = 'two models';
      },
    });
    expect(published).toEqual([{ kind: 'failed', message: SCENE_CHANGED }]);
  });
});

describe('edited models', () => {
  test('an edited model is checked as written, and counted', async () => {
    const fixed = WALLS.map((r) =>
      r.replace("IFCDOOR('door-a',$,$,", "IFCDOOR('door-a',$,'Front door',"),
    );
    const writeEdited = vi.fn(async () => new TextEncoder().encode(stepFile(fixed)));
    const [o] = await outcome(new IdsRunner(), {
      doc,
      models: [await sceneModel(WALLS, { edited: true })],
      sceneKey: () => 'k',
      writeEdited,
    });
    expect(writeEdited).toHaveBeenCalledTimes(1);
    const done = o as Extract<RunOutcome, { kind: 'done' }>;
    expect([done.editedModels, done.report.specs.map((s) => s.status)]).toEqual([
      1,
      ['pass', 'pass'],
    ]);
  });

  test('an edited model too large to parse again is refused before anything runs, naming the size', async () => {
    const writeEdited = vi.fn(async () => new Uint8Array());
    const model = await sceneModel(WALLS, { edited: true, sourceBytes: FULL_PARSE_LIMIT + 1 });
    const [o] = await outcome(new IdsRunner(), {
      doc,
      models: [model],
      sceneKey: () => 'k',
      writeEdited,
    });
    expect(writeEdited).not.toHaveBeenCalled();
    expect(o).toEqual({
      kind: 'failed',
      message:
        'House: checking unsaved edits means parsing the edited model again in memory (1,610,612,737 bytes), over the 1,610,612,736 bytes limit. Save or undo the edits and validate again.',
    });
  });
});
