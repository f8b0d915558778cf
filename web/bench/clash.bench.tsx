// The clash client's and panel's own share of a run, beside the engine: a building of 60,000
// walls and windows (every window filling an opening of its wall), a wall × wall and a
// wall × window pair whose engine answers are given, not computed. Also the visible list's order
// and first paint with 10,000 clashes, and the contact region of two dense meshes.
import { test } from 'vitest';
import { render } from 'preact';
import { EntityListStore, type EntityInfo } from '../src/data/sync/store';
import { RelationshipType } from '../src/data/model_store';
import {
  clashCandidates,
  clashElement,
  computeExclusions,
  NativeClashSession,
} from '../src/panels/clash/client';
import { contactRegion } from '../src/panels/clash/contact';
import { visibleClashes } from '../src/panels/clash/list';
import { ClashPanel } from '../src/panels/clash/ClashPanel';
import { runMatrix, type RunHost } from '../src/panels/clash/run';
import { createClashStore } from '../src/panels/clash/store';
import type { ClashElement } from '../src/panels/clash/types';
import { fixtureStore, type FixtureEdge, type FixtureEntity } from '../tests/model_fixture';
import { boxTriangles, pageModel, runReply, type RecordSpec } from '../tests/clash/clash_fixture';

const WALLS = 40_000;
const WINDOWS = 20_000;

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(1)} ${unit}`);
}

function building() {
  const entities: FixtureEntity[] = [];
  const edges: FixtureEdge[] = [];
  let rel = 10_000_000;
  for (let i = 0; i < WALLS; i++) entities.push({ id: 1 + i, type: 'IfcWall', globalId: `W${i}` });
  for (let i = 0; i < WINDOWS; i++) {
    const win = 100_000 + i;
    const opening = 200_000 + i;
    entities.push({ id: win, type: 'IfcWindow', globalId: `N${i}` });
    entities.push({ id: opening, type: 'IfcOpeningElement', globalId: `O${i}` });
    edges.push({
      from: 1 + (i % WALLS),
      kind: RelationshipType.VoidsElement,
      rel: rel++,
      to: [opening],
    });
    edges.push({ from: opening, kind: RelationshipType.FillsElement, rel: rel++, to: [win] });
  }
  const store = fixtureStore({ entities, edges });
  const infos: EntityInfo[] = entities.map((e) => ({
    expressId: e.id,
    type: e.type,
    name: '',
    globalId: e.globalId ?? '',
    hasGeometry: true,
  }));
  const data = Object.assign(new EntityListStore('IFC4', infos), { modelStore: () => store });
  return pageModel(data, {});
}

test('clash benchmarks', async () => {
  const info = console.info;
  console.info = () => {};
  try {
    const model = building();
    let t = performance.now();
    const ids = clashCandidates(model);
    report('clash candidates of 60000 elements', performance.now() - t);
    const elements: ClashElement[] = ids.map((id) =>
      clashElement(
        model,
        id,
        [id % 100, 0, Math.floor(id / 100)],
        [(id % 100) + 1, 3, Math.floor(id / 100) + 0.2],
      ),
    );
    t = performance.now();
    const exclusions = computeExclusions([model], elements);
    report(`clash exclusions (${exclusions.size} pairs)`, performance.now() - t);

    // Engine answers: 100,000 wall-wall records and 20,000 wall-window records of which every
    // one names a window in its own wall's opening (all excluded).
    const walls = elements.flatMap((e, i) => (e.tag === 'IfcWall' ? [i] : []));
    const windows = elements.flatMap((e, i) => (e.tag === 'IfcWindow' ? [i] : []));
    const wallWall: RecordSpec[] = [];
    for (let k = 0; wallWall.length < 100_000; k++)
      wallWall.push({
        a: walls[k % walls.length]!,
        b: walls[(k * 7 + 1) % walls.length]!,
        distance: -0.05,
      });
    const wallWindow: RecordSpec[] = windows.map((w, i) => ({
      a: walls[i % walls.length]!,
      b: w,
      distance: -0.05,
    }));
    const replies = new Map([
      ['IfcWall', runReply(wallWall)],
      ['IfcWindow', runReply(wallWindow)],
    ]);
    let engineMs = 0;
    const host: RunHost = {
      models: () => [model],
      originShift: () => null,
      prepareNative: async () => null,
      sceneGather: async () => ({
        elements,
        exclusions,
        native: false,
        session: new NativeClashSession(1, elements, {
          runRule: async (r) => {
            const s = performance.now();
            const other = r.groupB.length > 0 && elements[r.groupB[0]!]!.tag === 'IfcWindow';
            const reply = replies.get(other ? 'IfcWindow' : 'IfcWall')!;
            engineMs += performance.now() - s;
            return reply;
          },
          release: async () => {},
        }),
      }),
      resolveFilter: async () => null,
      nextFrame: async () => {},
    };
    {
      const direct = new NativeClashSession(2, elements, {
        runRule: async (r) =>
          replies.get(
            r.groupB.length > 0 && elements[r.groupB[0]!]!.tag === 'IfcWindow'
              ? 'IfcWindow'
              : 'IfcWall',
          )!,
        release: async () => {},
      });
      t = performance.now();
      await direct.run(
        elements,
        [
          { id: 'w|w', a: 'IfcWall', mode: 'hard' },
          { id: 'n|w', a: 'IfcWall', b: 'IfcWindow', mode: 'hard' },
        ],
        { exclusions },
      );
      report(
        'clash client run of 120000 records (ids, exclusions, sorting, summary)',
        performance.now() - t,
      );
    }
    const store = createClashStore();
    store.matrix.value = {
      sections: [
        { id: 'w', name: 'Walls', source: 'types', selector: 'IfcWall' },
        { id: 'n', name: 'Windows', source: 'types', selector: 'IfcWindow' },
      ],
      pairs: [
        { a: 'w', b: 'w', severity: 'major' },
        { a: 'w', b: 'n', severity: 'minor' },
      ],
    };
    t = performance.now();
    const out = await runMatrix(store, host);
    report(
      `clash panel run of 120000 records (${out.result?.clashes.length ?? 0} clashes kept)`,
      performance.now() - t - engineMs,
    );

    const ten = out.result!.clashes.slice(0, 10_000);
    t = performance.now();
    visibleClashes(ten, { order: 'severity', hideTouching: true, statuses: new Set(['open']) });
    report('clash list order of 10000 clashes', performance.now() - t);
    store.result.value = { ...out.result!, clashes: ten };
    const root = document.createElement('div');
    document.body.appendChild(root);
    t = performance.now();
    render(
      <ClashPanel
        store={store}
        models={[model]}
        filters={[]}
        run={() => {}}
        runDuplicates={() => {}}
        cancel={() => {}}
        focus={() => {}}
        clearFocus={() => {}}
      />,
      root,
    );
    report('clash list first paint of 10000 clashes (jsdom)', performance.now() - t);
    render(null, root);
    root.remove();

    // Two meshes of 2,000 triangles each crossing.
    const grid = (z0: number, n: number) => {
      const pos: number[] = [];
      const idx: number[] = [];
      for (let i = 0; i <= n; i++)
        for (let j = 0; j <= n; j++) pos.push(i / n, j / n, z0 + 0.1 * Math.sin(i + j));
      for (let i = 0; i < n; i++)
        for (let j = 0; j < n; j++) {
          const a = i * (n + 1) + j;
          idx.push(a, a + 1, a + n + 1, a + 1, a + n + 2, a + n + 1);
        }
      return { positions: new Float32Array(pos), indices: new Uint32Array(idx) };
    };
    const box = boxTriangles([0.3, 0.3, -1], [0.7, 0.7, 1]);
    t = performance.now();
    const region = contactRegion(grid(0, 32), box);
    report(
      `clash contact region 2048 x 12 triangles (${region.segments.length / 2} pieces)`,
      performance.now() - t,
    );
    t = performance.now();
    contactRegion(grid(0, 32), grid(0.05, 32));
    report('clash contact region 2048 x 2048 triangles', performance.now() - t);
  } finally {
    console.info = info;
  }
});
