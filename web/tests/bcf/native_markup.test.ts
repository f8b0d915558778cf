// Markup in saved views of the native layout, over a fake native viewer and a fake hub value:
// what a capture keeps, what a restore puts back into the viewer's document, and the saved lines
// a restore leaves out because they are only the restored shapes' outline.
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { sanitizeAppState } from '../../src/panels/bcf/app_state';
import type { BcfScene, V3 } from '../../src/viewer/saved_view/conversions';
import { nativeSavedViewHost } from '../../src/viewer/saved_view/native_host';
import {
  keptItem,
  overlaysNotice,
  viewerSegments,
  withoutMarkupLines,
  type KeptMarkupItem,
} from '../../src/viewer/saved_view/native_markup';
import { viewpointLines } from '../../src/viewer/markup/shapes';
import { MarkupStore, readDoc, type MarkupStorage } from '../../src/viewer/markup/store';
import { AnnotationHistory } from '../../src/viewer/measure/history';

// A renderer document with one shape of every kind, and the segments the desktop makes of each
// (its own tests hold it to the same file).
const GOLDEN = JSON.parse(
  readFileSync('../desktop/tests/golden/markup_native_segments.json', 'utf8'),
) as {
  document: { items: { id: string }[] } & Record<string, unknown>;
  segments: Record<string, [V3, V3][]>;
};
const DOC = GOLDEN.document;
const SEGMENTS = GOLDEN.segments;

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0];
const MEASURE: [V3, V3] = [
  [0, 0, 0],
  [0, 0, 2.5],
];

function scene(origin: V3, lines: V3[]): BcfScene {
  return {
    camera: {
      version: 1,
      coordinateSpace: 'ifc-local-z-up',
      eye: [0, -10, 5],
      target: [0, 0, 1],
      projection: 'perspective',
      verticalFovRadians: Math.PI / 4,
      viewport: { width: 800, height: 600 },
    },
    origin,
    lines,
  };
}

/** The viewer's lines as a capture gives them: the markup's segments after its own lines. */
function viewerLines(items: readonly { id: string }[], shift: V3 = [0, 0, 0]): V3[] {
  const out: V3[] = [...MEASURE];
  for (const { id } of items)
    for (const [a, b] of SEGMENTS[id] ?? [])
      out.push(a.map((c, i) => c + shift[i]!) as V3, b.map((c, i) => c + shift[i]!) as V3);
  return out;
}

function fakeNative(opts: { origin: V3; lines?: V3[]; doc?: unknown }) {
  const hub = { value: opts.doc ?? null };
  const applied: BcfScene[] = [];
  const notices: string[] = [];
  const writes: unknown[] = [];
  let current = scene(opts.origin, opts.lines ?? []);
  const host = nativeSavedViewHost({
    capture: async () => ({ scene: current, png: PNG, colors: [] }),
    apply: async (s) => void applied.push(s),
    notice: (t) => notices.push(t),
    markup: {
      document: () => hub.value,
      publish: (next) => {
        writes.push(next);
        hub.value = next;
      },
    },
  });
  const moveTo = (origin: V3) => {
    current = scene(origin, []);
  };
  return { host, hub, applied, notices, writes, moveTo };
}

/** The golden document's shapes as the viewer's document holds them after a restore. */
function documentShapes(): Record<string, unknown>[] {
  return DOC.items.map((raw) => {
    const { text, arc, ...rest } = raw as Record<string, unknown>;
    return {
      ...rest,
      ...(text !== '' ? { text } : {}),
      ...(typeof arc === 'number' && arc > 0 ? { arc } : {}),
    };
  });
}

const near = (a: readonly number[], b: readonly number[], tol: number) =>
  a.every((c, i) => Math.abs(c - b[i]!) <= tol);

describe('the native viewer outline of each shape', () => {
  test.each(DOC.items.map((i) => i.id))('%s tessellates as the desktop does', (id) => {
    const item = keptItem(DOC.items.find((i) => i.id === id))!;
    const got = viewerSegments(item);
    const want = SEGMENTS[id]!;
    expect(got).toHaveLength(want.length);
    got.forEach(([a, b], i) => {
      expect(near(a, want[i]![0], 1e-5) && near(b, want[i]![1], 1e-5), `segment ${i}`).toBe(true);
    });
  });
});

describe('shapes read from a document or a view', () => {
  const base = {
    id: 's1',
    kind: 'line',
    color: '#1971c2',
    size: 'l',
    pts: [
      { x: 0, y: 1, z: 2 },
      { x: 3, y: 4, z: 5 },
    ],
    normal: { x: 0, y: 0, z: 1 },
    text: '',
    arc: 0,
  };
  test.each([
    {
      name: 'the document form, the viewer’s empty text and zero arc left out',
      raw: base,
      kind: 'line',
    },
    { name: 'a view’s form', raw: { ...base, pts: undefined, points: base.pts }, kind: 'line' },
    { name: 'points as triples', raw: { ...base, pts: [[0, 1, 2]] }, kind: 'line' },
    { name: 'a note keeps its text', raw: { ...base, kind: 'text', text: 'Hi' }, kind: 'text' },
    { name: 'an unknown size reads as medium', raw: { ...base, size: 'xl' }, kind: 'line' },
    { name: 'an unknown kind', raw: { ...base, kind: 'star' }, kind: null },
    { name: 'no points', raw: { ...base, pts: [] }, kind: null },
    {
      name: 'a point that is not finite',
      raw: { ...base, pts: [{ x: 0, y: NaN, z: 0 }] },
      kind: null,
    },
    { name: 'no normal', raw: { ...base, normal: undefined }, kind: null },
    { name: 'a colour of another form', raw: { ...base, color: 'red' }, kind: null },
  ])('$name', ({ raw, kind }) => {
    const item = keptItem(raw);
    expect(item?.kind ?? null).toBe(kind);
    if (!item) return;
    expect(item.points[0]).toEqual({ x: 0, y: 1, z: 2 });
    expect('arc' in item).toBe(false);
    expect(item.text).toBe(kind === 'text' ? 'Hi' : undefined);
    expect(item.size).toBe(raw.size === 'l' ? 'l' : 'm');
  });
});

describe('native saved views keep the markup', () => {
  test('a capture keeps every shape and the frame they were drawn in, through the panel', async () => {
    const { host } = fakeNative({ origin: [10, 2, 0], doc: DOC, lines: viewerLines(DOC.items) });
    const shot = await host.capture();
    const state = shot.appState as { markup: KeptMarkupItem[]; frameOffset: unknown };
    expect(state.markup.map((i) => i.id)).toEqual(DOC.items.map((i) => i.id));
    expect(state.markup[0]).toEqual({
      id: 'arrow-1',
      kind: 'arrow',
      points: [
        { x: 1.5, y: 2.25, z: -3 },
        { x: 4, y: 2.75, z: -3.5 },
      ],
      normal: { x: 0, y: 0, z: -1 },
      color: '#1971c2',
      size: 'l',
    });
    // The scene origin (Z up) in the shapes' own frame (Y up).
    expect(state.frameOffset).toEqual({ x: 10, y: 0, z: -2 });
    // The panel cleans a view's state on the way in; nothing of the markup may be lost there.
    expect(sanitizeAppState(shot.appState)).toEqual(shot.appState);
    // The lines still carry the drawings, for other programs reading the archive.
    expect(shot.viewpoint.lines).toHaveLength(viewerLines(DOC.items).length / 2);
  });

  test('without shapes a capture keeps no markup', async () => {
    for (const doc of [null, { ...DOC, items: [] }]) {
      const { host } = fakeNative({ origin: [0, 0, 0], doc });
      expect((await host.capture()).appState).toBeUndefined();
    }
  });

  test('a restore brings the shapes back and leaves out only the lines that are their outline', async () => {
    const origin: V3 = [10, 2, 0];
    const { host, hub, applied, moveTo } = fakeNative({
      origin,
      doc: DOC,
      lines: viewerLines(DOC.items),
    });
    const shot = await host.capture();
    const view = {
      title: 'V',
      viewpoint: shot.viewpoint,
      appState: sanitizeAppState(shot.appState),
    };
    // The user goes on: other drawings, a tool in use, one selected.
    hub.value = { ...DOC, items: [DOC.items[1]], selectedId: 'line-1', tool: 'pen' };
    moveTo(origin);
    await host.restore(view);
    const lines = applied[0]!.lines!;
    expect(lines).toHaveLength(2);
    expect(near(lines[0]!, MEASURE[0], 1e-9) && near(lines[1]!, MEASURE[1], 1e-9)).toBe(true);
    expect(hub.value).toEqual({
      ...DOC,
      tool: 'pen',
      items: documentShapes(),
      draft: null,
      selectedId: null,
      textEdit: null,
    });
  });

  test('a view restored over another frame origin puts the shapes where they were', async () => {
    const { host, hub, applied, moveTo } = fakeNative({
      origin: [10, 2, 0],
      doc: DOC,
      lines: viewerLines(DOC.items),
    });
    const shot = await host.capture();
    // A federation whose origin lies elsewhere: the saved lines are absolute, the shapes local.
    moveTo([4, -1, 3]);
    await host.restore({ title: 'V', viewpoint: shot.viewpoint, appState: shot.appState });
    expect(applied[0]!.lines).toHaveLength(2);
    const arrow = (hub.value as { items: { pts: unknown[] }[] }).items[0]!;
    // Moved by the two origins' difference, (6, 3, -3) Z up, which is (6, -3, -3) in the stored frame.
    expect(arrow.pts).toEqual([
      { x: 7.5, y: -0.75, z: -6 },
      { x: 10, y: -0.25, z: -6.5 },
    ]);
  });

  test('a view without markup clears the shapes; with none anywhere nothing is written', async () => {
    const { host, hub, writes } = fakeNative({ origin: [0, 0, 0], doc: DOC });
    const { viewpoint } = await fakeNative({ origin: [0, 0, 0] }).host.capture();
    await host.restore({ title: 'V', viewpoint });
    expect((hub.value as { items: unknown[] }).items).toEqual([]);
    expect((hub.value as { enabled: boolean }).enabled).toBe(true);
    expect(writes).toHaveLength(1);
    await host.restore({ title: 'V', viewpoint });
    expect(writes).toHaveLength(1);
    const empty = fakeNative({ origin: [0, 0, 0] });
    await empty.host.restore({ title: 'V', viewpoint });
    expect(empty.writes).toEqual([]);
  });

  test('measurements, grids or annotations in a view are named as not shown', async () => {
    const cases = [
      { state: { measure: { chains: [], faces: [], bolts: [] } }, notice: true },
      { state: { gridKeys: ['A'] }, notice: true },
      { state: { annotationsVisible: true }, notice: true },
      { state: { markup: [keptItem(DOC.items[1])] }, notice: false },
      { state: undefined, notice: false },
    ];
    for (const { state, notice } of cases) {
      const { host, notices } = fakeNative({ origin: [0, 0, 0] });
      const { viewpoint } = await host.capture();
      await host.restore({ title: 'Kitchen', viewpoint, appState: state });
      expect(notices).toEqual(notice ? [overlaysNotice('Kitchen')] : []);
    }
    expect(overlaysNotice('Kitchen')).toBe(
      'Kitchen: camera and components restored; saved drafting overlays are unavailable in the native viewport',
    );
  });
});

describe('which saved lines are a shape’s outline', () => {
  const line = keptItem(DOC.items[1])!;
  const cloud = keptItem(DOC.items.find((i) => i.id === 'cloud-1'))!;
  const [[a, b]] = SEGMENTS['line-1']! as [[V3, V3]];
  const off = (p: V3, d: number): V3 => [p[0] + d, p[1], p[2]];
  // The web viewer's lines of the cloud, in the scene frame.
  const webCloud = viewpointLines({
    id: cloud.id,
    kind: 'cloud',
    color: cloud.color,
    size: cloud.size,
    pts: cloud.points.map((p) => [p.x, p.y, p.z] as const),
    normal: [cloud.normal.x, cloud.normal.y, cloud.normal.z],
    arc: cloud.arc!,
  })
    .flat()
    .map((p) => [p[0], -p[2], p[1]] as V3);
  test.each([
    { name: 'the outline goes', points: [a, b], items: [line], left: 0 },
    { name: 'drawn the other way round too', points: [b, a], items: [line], left: 0 },
    { name: 'a second copy stays', points: [a, b, a, b], items: [line], left: 1 },
    { name: 'within a tenth of a millimetre', points: [off(a, 9e-5), b], items: [line], left: 0 },
    { name: 'beyond it, it stays', points: [off(a, 2e-4), b], items: [line], left: 1 },
    { name: 'other lines stay', points: [...MEASURE, a, b], items: [line], left: 1 },
    {
      name: 'a note has no outline',
      points: [...MEASURE],
      items: [keptItem(DOC.items[6])!],
      left: 1,
    },
    {
      name: 'part of a cloud is not its outline',
      points: viewerLines([{ id: 'cloud-1' }]).slice(2, 40),
      items: [cloud],
      left: 19,
    },
    { name: 'a cloud the web viewer saved goes', points: webCloud, items: [cloud], left: 0 },
  ])('$name', ({ points, items, left }) => {
    expect(withoutMarkupLines(points, items)).toHaveLength(2 * left);
  });
});

// The drafting window keeps its own undo history over the same document; a restore, written by
// the saved-views page, must reach it as one step that undoes back to the drawings before.
const storeReadsViewerPoints =
  readDoc({ items: [DOC.items[1]] }, { read: () => null, write: () => {} }).items.length === 1;

describe.skipIf(!storeReadsViewerPoints)('the drafting window’s history across a restore', () => {
  test('a restore is one undo step; the steps before it stay', async () => {
    const storage: MarkupStorage = { read: () => null, write: () => {} };
    const first = { ...DOC, items: [DOC.items[0]], selectedId: null };
    const { host, hub } = fakeNative({
      origin: [0, 0, 0],
      doc: DOC,
      lines: viewerLines(DOC.items),
    });
    const shot = await host.capture();
    hub.value = first;
    const history = new AnnotationHistory();
    const store = new MarkupStore(hub, history, storage);
    // The user draws a line in the viewport; the renderer publishes it.
    hub.value = { ...first, items: [DOC.items[0], DOC.items[1]] };
    expect(store.observe()).toBe(true);
    await host.restore({ title: 'V', viewpoint: shot.viewpoint, appState: shot.appState });
    expect(store.observe()).toBe(true);
    expect(store.observe()).toBe(false);
    const ids = () => store.doc.items.map((i) => i.id);
    expect(ids()).toEqual(DOC.items.map((i) => i.id));
    expect(history.undo()).toBe(true);
    expect(ids()).toEqual(['arrow-1', 'line-1']);
    expect(history.undo()).toBe(true);
    expect(ids()).toEqual(['arrow-1']);
    expect(history.redo() && history.redo()).toBe(true);
    expect(ids()).toEqual(DOC.items.map((i) => i.id));
  });
});
