// The browser build's clash host: a run over the drawn scene's pieces on the page's engine, and
// focus on the page's own canvas (colours, ghost, clip box, overlay, pivot) and its clearing.

import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { EntityListStore } from '../../src/data/sync/store';
import { pageModels } from '../../src/data/sync/models';
import { clearFocus } from '../../src/panels/clash/focus';
import { focusBox, SIDE_A_COLOR, SIDE_B_COLOR } from '../../src/panels/clash/focus';
import { bindPageClashEngine, hasClashExports } from '../../src/panels/clash/page_engine';
import { runMatrix } from '../../src/panels/clash/run';
import { createClashStore, type ClashStore } from '../../src/panels/clash/store';
import { focusInBrowser } from '../../src/shell/host/BrowserClash';
import {
  browserClashRunHost,
  browserFocusViewer,
  scenePieces,
  type ClashCanvas,
} from '../../src/shell/host/clash_host';
import { clashGhostIds, clashPivot } from '../../src/viewer/clash/focus_looks';
import { clashFocusBox, clashFocusLines } from '../../src/viewer/clash/overlap_box';
import { clipBoxStore } from '../../src/viewer/section/clip_box_store';
import type { MeshPiece, ViewerRenderer } from '../../src/viewer/types';
import type { Camera } from '../../src/viewer/camera/camera';
import { createWasiShim, WASI_MODULE } from '../../src/workers/wasi';
import { ENGINE_WASM_PATH, haveEngineModule } from '../workers_engine_fixtures';
import { entities, pageModel } from './clash_fixture';

const SCENES = resolve(__dirname, '../../../engine/clash/tests/fixtures/scenes');
const STATUS = ['hard', 'clearance', 'touch'];
// The scene is the second model, so its global ids differ from its express ids.
const OFFSET = 200_000;

interface SceneFile {
  elements: { expressId: number; positions: number[]; indices: number[] }[];
  expected: { a: number; b: number; status: number }[];
}

function pipesScene() {
  const doc = JSON.parse(readFileSync(`${SCENES}/pipes_through_walls.json`, 'utf8')) as SceneFile;
  const ifc = readFileSync(`${SCENES}/pipes_through_walls.ifc`, 'latin1');
  const infos = [...ifc.matchAll(/#(\d+)=(IFC[A-Z]+)\('([^']*)',\$,'([^']*)'/g)].map((m) => ({
    expressId: Number(m[1]),
    type: m[2]!,
    globalId: m[3]!,
    name: m[4]!,
    hasGeometry: true,
  }));
  const first = pageModel(entities([[5, 'IFCSLAB']]), { id: 'site', meshIds: [5] });
  const scene = pageModel(new EntityListStore('IFC4', infos), {
    id: 'pipes',
    index: 1,
    offset: OFFSET,
    sourcePath: '',
    meshIds: doc.elements.map((e) => e.expressId),
  });
  // The renderer's pieces carry global ids; the slab is far away from everything.
  const pieces: MeshPiece[] = doc.elements.map((e) => ({
    expressId: e.expressId + OFFSET,
    modelIndex: 1,
    positions: new Float32Array(e.positions),
    indices: new Uint32Array(e.indices),
  }));
  pieces.push({
    expressId: 5,
    modelIndex: 0,
    positions: new Float32Array([50, 0, 50, 51, 0, 50, 51, 0, 51]),
    indices: new Uint32Array([0, 1, 2]),
  });
  const gid = (i: number) =>
    infos.find((x) => x.expressId === doc.elements[i]!.expressId)!.globalId;
  return { doc, models: [first, scene], pieces, gid };
}

function fakeCanvas(pieces: MeshPiece[]) {
  const colors = new Map<number, unknown>();
  const framed: unknown[] = [];
  const renderer = {
    getScene: () => ({ pickPieces: () => pieces }),
    setEntityColor: (id: number, c: unknown) => {
      if (c === null) colors.delete(id);
      else colors.set(id, c);
    },
  } as unknown as ViewerRenderer;
  const camera = { frameBounds: (b: unknown) => framed.push(b) } as unknown as Camera;
  const canvas: ClashCanvas = { parts: () => ({ renderer, camera }), requestRender: () => {} };
  return { canvas, colors, framed };
}

test('scene pieces reach the gather with local express ids, unknown models left out', () => {
  const { models, pieces } = pipesScene();
  const stray: MeshPiece = { ...pieces[0]!, modelIndex: 7 };
  const out = scenePieces([...pieces, stray], models);
  expect(out.map((p) => [p.modelIndex, p.expressId])).toEqual([
    [1, 21],
    [1, 33],
    [1, 45],
    [1, 61],
    [0, 5],
  ]);
});

test('a crop, then restoring the earlier clip state, puts the user box back', () => {
  clipBoxStore.reset();
  clipBoxStore.toggle({ min: [0, 0, 0], max: [4, 4, 4] });
  clipBoxStore.setMargin(0.25);
  const before = clipBoxStore.state.peek();
  clipBoxStore.cropTo({ min: [1, 1, 1], max: [2, 2, 2] }, 1);
  expect(clipBoxStore.box()).toEqual({ min: [0, 0, 0], max: [3, 3, 3] });
  clipBoxStore.restore(before);
  const after = clipBoxStore.state.peek();
  expect({ ...after, rev: 0 }).toEqual({ ...before, rev: 0 });
  expect(after.rev).toBeGreaterThan(before.rev);
  clipBoxStore.reset();
});

describe.skipIf(!haveEngineModule)('the browser build on a generated scene', () => {
  let store: ClashStore;
  let scene: ReturnType<typeof pipesScene>;
  let canvas: ReturnType<typeof fakeCanvas>;

  beforeAll(async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const wasi = createWasiShim({ log: () => {} });
    const { instance } = (await WebAssembly.instantiate(readFileSync(ENGINE_WASM_PATH), {
      [WASI_MODULE]: wasi.imports,
    })) as unknown as { instance: WebAssembly.Instance };
    const ex = instance.exports as unknown as { memory: WebAssembly.Memory; _initialize(): void };
    wasi.bind(ex.memory);
    ex._initialize();
    if (!hasClashExports(ex)) throw new Error('engine without clash entry points');
    const engine = bindPageClashEngine(ex);
    scene = pipesScene();
    pageModels.value = scene.models;
    canvas = fakeCanvas(scene.pieces);
    store = createClashStore();
    store.matrix.value = {
      sections: [
        { id: 'p', name: 'Pipes', source: 'types', selector: 'IfcPipeSegment' },
        { id: 'w', name: 'Walls', source: 'types', selector: 'IfcWall' },
      ],
      pairs: [{ a: 'p', b: 'w', severity: 'major' }],
    };
    const out = await runMatrix(
      store,
      browserClashRunHost(canvas.canvas, async () => engine),
    );
    expect(out.error).toBeUndefined();
  });

  afterEach(() => {
    clearFocus(store, browserFocusViewer(canvas.canvas));
    clipBoxStore.reset();
  });

  test('the run over the drawn pieces finds the scene answers by GlobalId and status', () => {
    const got = store.result
      .peek()!
      .clashes.map((c) => [[c.a.key, c.b.key].sort().join(' '), c.status, c.a.model])
      .sort();
    const want = scene.doc.expected
      .map((x) => [[scene.gid(x.a), scene.gid(x.b)].sort().join(' '), STATUS[x.status], 'pipes'])
      .sort();
    expect(got).toEqual(want);
    // Global ids, so the canvas colours the drawn elements.
    for (const c of store.result.peek()!.clashes) expect(c.a.ref).toBeGreaterThan(OFFSET);
  });

  test('focus with the region box: box overlay, crop, ghost, both colours and pivot; clear undoes it', () => {
    clipBoxStore.toggle({ min: [-9, -9, -9], max: [9, 9, 9] });
    const before = clipBoxStore.state.peek();
    store.settings.value = { ...store.settings.peek(), showRegionBox: true, cropMargin: 0.75 };
    const clash = store.result.peek()!.clashes[0]!;
    focusInBrowser(store, canvas.canvas, clash);

    // The engine's box of this estimated clash is flat; the one drawn is the overlap of the
    // 0.25 m pipe and the 0.25 m wall, found in the triangles, and holds the engine's box.
    const drawn = clashFocusBox.value!;
    for (let k = 0; k < 3; k++) {
      expect(drawn.max[k]! - drawn.min[k]!).toBeCloseTo(0.25, 3);
      expect(drawn.min[k]!).toBeLessThanOrEqual(clash.bounds.min[k]! + 1e-6);
      expect(drawn.max[k]!).toBeGreaterThanOrEqual(clash.bounds.max[k]! - 1e-6);
    }
    expect(clashFocusLines.value).toBeNull();
    const grown = focusBox(clash.bounds);
    const clip = clipBoxStore.state.peek();
    expect(clip.enabled).toBe(true);
    expect(clip.base?.min[0]).toBeCloseTo(grown.min[0], 6);
    expect(clip.base?.max[2]).toBeCloseTo(grown.max[2], 6);
    expect(clip.margin).toBe(0.75);
    expect([...(clashGhostIds.value ?? [])].sort()).toEqual([clash.a.ref, clash.b.ref].sort());
    expect(canvas.colors.get(clash.a.ref)).toEqual(SIDE_A_COLOR);
    expect(canvas.colors.get(clash.b.ref)).toEqual(SIDE_B_COLOR);
    expect(clashPivot.value).toEqual(clash.point);

    // A second clash moves the colours: the first one's elements lose theirs.
    const other = store.result
      .peek()!
      .clashes.find((c) => c.a.ref !== clash.a.ref && c.b.ref !== clash.b.ref)!;
    focusInBrowser(store, canvas.canvas, other);
    expect([...canvas.colors.keys()].sort()).toEqual([other.a.ref, other.b.ref].sort());

    clearFocus(store, browserFocusViewer(canvas.canvas));
    expect(clashFocusBox.value).toBeNull();
    expect(clashGhostIds.value).toBeNull();
    expect(clashPivot.value).toBeNull();
    expect(canvas.colors.size).toBe(0);
    expect({ ...clipBoxStore.state.peek(), rev: 0 }).toEqual({ ...before, rev: 0 });
  });

  test('focus without the region box draws the contact outlines from the page triangles', () => {
    store.settings.value = { ...store.settings.peek(), showRegionBox: false };
    const clash = store.result.peek()!.clashes[0]!;
    focusInBrowser(store, canvas.canvas, clash);
    expect(clashFocusBox.value).toBeNull();
    const lines = clashFocusLines.value ?? [];
    expect(lines.length).toBeGreaterThan(0);
    expect(lines.length % 2).toBe(0);
    // Every outline point lies inside the crop, so none is cut away.
    const b = focusBox(clash.bounds);
    for (const p of lines)
      for (let k = 0; k < 3; k++) {
        expect(p[k]!).toBeGreaterThanOrEqual(b.min[k]! - 0.01);
        expect(p[k]!).toBeLessThanOrEqual(b.max[k]! + 0.01);
      }
  });
});
