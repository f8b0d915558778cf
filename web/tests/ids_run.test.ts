// Runs over the scene: refusals, cancellation, overtaking runs, scene changes mid-run and the
// edited-model route.

import { describe, expect, test, vi } from 'vitest';
import { IfcParser } from '../src/data/parser/ifc_parser';
import { nativeSourceSize, readNativeSource, SOURCE_CHUNK } from '../src/data/ids/native_source';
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
import { installBridge } from './fake_bridge';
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

describe('natively opened models', () => {
  // A store that holds only some records, as the native data reader's does.
  async function partial(extra: Partial<SceneModel> = {}): Promise<SceneModel> {
    const m = await sceneModel();
    const store = {
      ...m.store,
      source: { ...m.store.source, isResident: false },
    } as unknown as SceneModel['store'];
    return { ...m, store, ...extra };
  }

  test('the whole source is read and parsed in the page', async () => {
    const loadSource = vi.fn(async () => new TextEncoder().encode(stepFile(WALLS)));
    const [o] = await outcome(new IdsRunner(), {
      doc,
      models: [await partial({ loadSource })],
      sceneKey: () => 'k',
    });
    expect(loadSource).toHaveBeenCalledTimes(1);
    expect(o!.kind).toBe('done');
  });

  test('without a way to read the source the run fails with a reason', async () => {
    const [o] = await outcome(new IdsRunner(), {
      doc,
      models: [await partial()],
      sceneKey: () => 'k',
    });
    expect(o).toEqual({
      kind: 'failed',
      message: "this model's records are not held in the page, so it cannot be checked here",
    });
  });

  test('a source over the full-parse limit is refused before it is read', async () => {
    const loadSource = vi.fn(async () => new Uint8Array());
    const [o] = await outcome(new IdsRunner(), {
      doc,
      models: [await partial({ loadSource, sourceBytes: FULL_PARSE_LIMIT + 1 })],
      sceneKey: () => 'k',
    });
    expect(loadSource).not.toHaveBeenCalled();
    expect(o!.kind === 'failed' && o!.message).toMatch(
      /^House: checking this model means parsing its source in the page \(1,610,612,737 bytes\)/,
    );
  });

  test('the source is read in chunks, and a short chunk fails', async () => {
    const source = new Uint8Array(SOURCE_CHUNK + 10).map((_, i) => i % 251);
    const bridge = installBridge((cmd, args) => {
      if (cmd === 'ifc_file_size') return source.length;
      const { offset, len } = args as { offset: number; len: number };
      return source.slice(offset, offset + len).buffer;
    });
    try {
      const size = await nativeSourceSize('/m.ifc');
      const read = await readNativeSource('/m.ifc', size);
      expect(read.length).toBe(source.length);
      expect(read.every((b, i) => b === source[i])).toBe(true);
      expect(bridge.calls.filter((c) => c.cmd === 'read_ifc_chunk').map((c) => c.args)).toEqual([
        { path: '/m.ifc', offset: 0, len: SOURCE_CHUNK },
        { path: '/m.ifc', offset: SOURCE_CHUNK, len: 10 },
      ]);
      await expect(readNativeSource('/m.ifc', size + 5)).rejects.toThrow(
        'The source file changed or could not be read completely. Reopen it and retry.',
      );
    } finally {
      bridge.uninstall();
    }
  });
});
