import { signal } from '@preact/signals';
import { describe, expect, test } from 'vitest';
import { Camera } from '../src/viewer/camera/camera';
import { AnnotationHistory } from '../src/viewer/measure/history';
import type { Vec3 } from '../src/viewer/math/vec3';
import {
  flatPathData,
  MarkupFrameBuilder,
  OFF_SCREEN_MARGIN_PX,
  type FrameShape,
} from '../src/viewer/markup/frame';
import { MarkupOverlay, pathData } from '../src/viewer/markup/overlay';
import {
  arrowHead,
  isClosed,
  matrixProjection,
  projectShapes,
  type Point2,
  type ScreenProjection,
} from '../src/viewer/markup/shapes';
import { DRAW_TOOLS, MARKUP_SIZES, MarkupStore, type MarkupItem } from '../src/viewer/markup/store';

const Z: Vec3 = [0, 0, 1];

function item(kind: MarkupItem['kind'], pts: Vec3[], extra: Partial<MarkupItem> = {}): MarkupItem {
  return {
    id: `${kind}-${Math.random()}`,
    kind,
    color: '#e03131',
    size: 'm',
    pts,
    normal: Z,
    ...extra,
  };
}

/** A small deterministic generator, so a failing layout can be run again. */
function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** Shapes of every kind and size scattered over a 60 m field, small and large, on z = const. */
function field(count: number, seed: number): MarkupItem[] {
  const rnd = seeded(seed);
  const out: MarkupItem[] = [];
  for (let i = 0; i < count; i++) {
    const kind = DRAW_TOOLS[i % DRAW_TOOLS.length]!;
    const size = MARKUP_SIZES[i % MARKUP_SIZES.length]!;
    const x = rnd() * 60 - 30;
    const y = rnd() * 20;
    const z = rnd() * 60 - 30;
    const w = 0.2 + rnd() * 6;
    const h = 0.2 + rnd() * 4;
    const corners: Vec3[] = [
      [x, y, z],
      [x + w, y, z],
      [x + w, y + h, z],
      [x, y + h, z],
    ];
    const pts: Vec3[] =
      kind === 'pen'
        ? Array.from({ length: 40 }, (_, k) => [x + k * 0.05, y + Math.sin(k / 3), z] as Vec3)
        : kind === 'line' || kind === 'arrow'
          ? [corners[0]!, corners[2]!]
          : kind === 'text'
            ? [corners[0]!]
            : corners;
    out.push(
      item(kind, pts, {
        size,
        ...(kind === 'cloud' ? { arc: 0.1 + rnd() * 0.5 } : {}),
        ...(kind === 'text' ? { text: `note ${i}` } : {}),
      }),
    );
  }
  return out;
}

/** What the shape looks like when projected point by point: the path text and head corners. */
function reference(item: MarkupItem, path: Point2[]): { d: string; head: Point2[] | null } {
  const h = item.kind === 'arrow' ? arrowHead(path[0]!, path[1]!, item.size) : null;
  if (h) return { d: pathData([path[0]!, h.shaftEnd]), head: [h.tip, h.left, h.right] };
  return { d: pathData(path, isClosed(item.kind)), head: null };
}

function offScreen(path: Point2[], width: number, height: number): boolean {
  const xs = path.map((p) => p[0]);
  const ys = path.map((p) => p[1]);
  const m = OFF_SCREEN_MARGIN_PX;
  return (
    Math.max(...xs) < -m ||
    Math.min(...xs) > width + m ||
    Math.max(...ys) < -m ||
    Math.min(...ys) > height + m
  );
}

/** An orthographic view of 100 px a metre onto a 800 × 600 viewport, origin at (400, 300). */
function flatView(
  width = 800,
  height = 600,
  map = (p: Vec3): Point2 | null => [400 + p[0] * 100, 300 - p[1] * 100],
): ScreenProjection {
  return {
    width,
    height,
    point: map,
    projectFlat(world, count, out) {
      for (let i = 0; i < count; i++) {
        const s = map([world[i * 3]!, world[i * 3 + 1]!, world[i * 3 + 2]!]);
        if (!s) return false;
        out[i * 2] = s[0];
        out[i * 2 + 1] = s[1];
      }
      return true;
    },
  };
}

describe('markup frame', () => {
  test.each([
    // Far off: everything on screen, clouds and ellipses drawn coarse.
    ['far', [30, 40, 90], [0, 5, 0]],
    // Close in: many shapes past the edges, large clouds drawn fine.
    ['close', [2, 6, 14], [0, 4, 0]],
    // Inside the field: shapes behind the eye and crossing its plane.
    ['inside', [0, 8, 0], [10, 6, -10]],
    // Looking down from above.
    ['above', [0.1, 80, 0.1], [0, 0, 0]],
  ] as const)('the %s view draws what point-by-point projection draws', (_name, eye, target) => {
    const camera = new Camera();
    camera.setAspect(1600 / 900);
    camera.setPose([...eye], [...target]);
    const projection = matrixProjection(
      camera.getRelativeViewProjection(),
      camera.getPosition(),
      1600,
      900,
    );
    const items = field(700, 7);
    const frame = new MarkupFrameBuilder().build(items, projection);
    const want = projectShapes(items, projection.point);

    // The same shapes are left out (a point that does not project) and notes sit where they did.
    const stroked = want.filter((s) => s.item.kind !== 'text');
    expect(frame.shapes.map((s) => s.item)).toEqual(stroked.map((s) => s.item));
    expect(frame.notes.map((n) => [n.item, n.x, n.y])).toEqual(
      want.filter((s) => s.item.kind === 'text').map((s) => [s.item, ...s.path[0]!]),
    );
    let chars = 0;
    for (let i = 0; i < stroked.length; i++) {
      const got: FrameShape = frame.shapes[i]!;
      const { item, path } = stroked[i]!;
      expect(got.onScreen, `${item.kind} ${item.id}`).toBe(!offScreen(path, 1600, 900));
      if (!got.onScreen) {
        expect(got.d).toBe('');
        continue;
      }
      const ref = reference(item, path);
      expect(got.d, `${item.kind} ${item.id}`).toBe(ref.d);
      chars += got.d.length;
      if (!ref.head) {
        expect(got.head).toBeNull();
        continue;
      }
      const corners = got.head!.split(' ').map((p) => p.split(',').map(Number));
      corners.forEach((c, k) => {
        expect(Math.abs(c[0]! - ref.head![k]![0])).toBeLessThanOrEqual(0.005);
        expect(Math.abs(c[1]! - ref.head![k]![1])).toBeLessThanOrEqual(0.005);
      });
    }
    // Enough text that the frame's text is taken in several chunks.
    if (_name !== 'inside') expect(chars).toBeGreaterThan(40_000);
  });

  test.each([
    ['wholly left, past the margin', false, [-4.5, 0], [-4.3, 1]],
    ['left, within the margin', true, [-4.5, 0], [-4.1, 1]],
    ['wholly below', false, [0, -3.5], [1, -3.3]],
    ['wholly right', false, [4.3, 0], [5, 1]],
    ['crossing the whole viewport, both ends outside', true, [-9, 0], [9, 0.5]],
    ['inside', true, [0, 0], [1, 1]],
  ] as const)('a line %s is drawn: %s', (_name, drawn, a, b) => {
    const line = item('line', [
      [a[0], a[1], 0],
      [b[0], b[1], 0],
    ]);
    const [shape] = new MarkupFrameBuilder().build([line], flatView()).shapes;
    expect(shape!.onScreen).toBe(drawn);
    expect(shape!.d === '').toBe(!drawn);
  });

  test('a viewport that is not known leaves nothing off screen', () => {
    const far = item('rect', [
      [-90, 0, 0],
      [-89, 0, 0],
      [-89, 1, 0],
      [-90, 1, 0],
    ]);
    const unknown = flatView(Infinity, Infinity);
    const [shape] = new MarkupFrameBuilder().build([far], unknown).shapes;
    expect(shape!.onScreen).toBe(true);
    expect(shape!.d).toBe('M-8600 300L-8500 300L-8500 200L-8600 200L-8600 300Z');
  });

  test('a point that lands at infinity leaves the shape out instead of writing a broken path', () => {
    const view = flatView(800, 600, (p) => (p[0] > 5 ? [Infinity, 0] : [p[0] * 100, p[1] * 100]));
    const bad = item('line', [
      [0, 0, 0],
      [6, 0, 0],
    ]);
    const good = item('line', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    const frame = new MarkupFrameBuilder().build([bad, good], view);
    expect(frame.shapes.map((s) => [s.item, s.d])).toEqual([[good, 'M0 0L100 0']]);
  });

  test('under the same camera a known shape is taken as it was, a changed one worked out', () => {
    const camera = new Camera();
    camera.setAspect(1600 / 900);
    camera.setPose([30, 40, 90], [0, 5, 0]);
    const view = () =>
      matrixProjection(camera.getRelativeViewProjection(), camera.getPosition(), 1600, 900);
    const items = field(50, 3);
    const builder = new MarkupFrameBuilder();
    const first = builder.build(items, view());
    // One shape moved (a new object), the camera still.
    const moved = { ...items[8]!, pts: items[8]!.pts.map((p) => [p[0] + 1, p[1], p[2]] as Vec3) };
    const next = [...items.slice(0, 8), moved, ...items.slice(9)];
    const second = builder.build(next, view());
    const byItem = new Map(first.shapes.map((s) => [s.item, s]));
    for (const s of second.shapes) {
      if (s.item === moved)
        expect(s.d).toBe(reference(moved, projectShapes([moved], view().point)[0]!.path).d);
      else expect(s).toBe(byItem.get(s.item));
    }
    // The camera moved: every shape is worked out again, as point-by-point projection puts it.
    camera.orbit(0.3, 0);
    const third = builder.build(next, view());
    const want = projectShapes(next, view().point).filter((s) => s.item.kind !== 'text');
    expect(third.shapes.map((s) => s.d)).toEqual(
      want.map((s, i) => (third.shapes[i]!.onScreen ? reference(s.item, s.path).d : '')),
    );
    expect(third.shapes.some((s, i) => s.d !== second.shapes[i]!.d)).toBe(true);
  });

  test('a projection that cannot tell it is unchanged is never taken for the last one', () => {
    const offset = { x: 0 };
    const view = flatView(800, 600, (p) => [p[0] * 100 + offset.x, p[1] * 100]);
    const line = item('line', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    const builder = new MarkupFrameBuilder();
    expect(builder.build([line], view).shapes[0]!.d).toBe('M0 0L100 0');
    offset.x = 50;
    expect(builder.build([line], view).shapes[0]!.d).toBe('M50 0L150 0');
  });

  test.each([
    [0, 0],
    [-0.4, 0.5],
    [-0.5, -0.6],
    [9.5, 99.49],
    [999.5, 9999.4],
    [10000, -10000.5],
    [123456.7, -9876543.2],
    [2 ** 31 + 0.6, -(2 ** 33)],
    [4e15, -3e21],
  ])('the point (%d, %d) is written as the engine writes its whole pixels', (x, y) => {
    const path: Point2[] = [
      [1, 2],
      [x, y],
      [x + 0.2, y - 0.2],
      [7, 3],
    ];
    const xy = new Float64Array(path.flat());
    expect(flatPathData(xy, 4, false)).toBe(pathData(path));
    expect(flatPathData(xy, 4, true)).toBe(pathData(path, true));
  });
});

describe('markup overlay over a moving view', () => {
  function setup() {
    const cell = signal<unknown>(null);
    const data: Record<string, string> = {};
    const store = new MarkupStore(cell, new AnnotationHistory(), {
      read: (k) => data[k] ?? null,
      write: (k, v) => void (data[k] = v),
    });
    const view = { dx: 0 };
    const root = document.createElement('div');
    const overlay = new MarkupOverlay(root, {
      store,
      projector: () => flatView(800, 600, (p) => [400 + p[0] * 100 + view.dx, 300 - p[1] * 100]),
    });
    return { store, root, overlay, view };
  }

  test('a shape panned off screen is hidden with its nodes kept, and comes back', () => {
    const { store, root, overlay, view } = setup();
    const arrow = item('arrow', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    store.add(arrow);
    overlay.draw();
    const group = root.querySelector<SVGGElement>(`[data-markup-id="${arrow.id}"]`)!;
    expect(group.style.display).toBe('');
    expect(group.querySelector('.markup-stroke')!.getAttribute('d')).toBe('M400 300L486 300');

    view.dx = -2000;
    overlay.draw();
    expect(root.querySelector(`[data-markup-id="${arrow.id}"]`)).toBe(group);
    expect(group.style.display).toBe('none');

    view.dx = 100;
    overlay.draw();
    expect(root.querySelector(`[data-markup-id="${arrow.id}"]`)).toBe(group);
    expect(group.style.display).toBe('');
    expect(group.querySelector('.markup-stroke')!.getAttribute('d')).toBe('M500 300L586 300');
    expect(group.querySelector('.markup-head')!.getAttribute('points')).toBe(
      '600,300 585,306.75 585,293.25',
    );
  });

  test('a redraw under a still view writes nothing, a selection still gets its halo', () => {
    const { store, root, overlay } = setup();
    const rect = item('rect', [
      [0, 0, 0],
      [1, 0, 0],
      [1, 1, 0],
      [0, 1, 0],
    ]);
    const arrow = item('arrow', [
      [0, 0, 0],
      [1, 1, 0],
    ]);
    store.add(rect);
    store.add(arrow);
    store.add(item('text', [[1, 1, 0]], { text: 'note' }));
    overlay.draw();
    const seen = new MutationObserver(() => {});
    seen.observe(root, { attributes: true, subtree: true, childList: true, characterData: true });
    overlay.draw();
    overlay.draw();
    expect(seen.takeRecords()).toEqual([]);

    store.select(rect.id);
    overlay.draw();
    const g = root.querySelector(`[data-markup-id="${rect.id}"]`)!;
    const halo = g.querySelector<SVGPathElement>('.markup-halo')!;
    expect(halo.style.display).toBe('');
    expect(halo.getAttribute('d')).toBe(g.querySelector('.markup-stroke')!.getAttribute('d'));
    expect(halo.getAttribute('d')).toBe('M400 300L500 300L500 200L400 200L400 300Z');
    const head = root.querySelector<SVGPolygonElement>(
      `[data-markup-id="${arrow.id}"] .markup-head`,
    )!;
    expect(head.style.display).toBe('');
    expect(
      (root.querySelector(`[data-markup-id="${rect.id}"] .markup-head`) as SVGElement).style
        .display,
    ).toBe('none');
    seen.disconnect();
  });

  test('a note follows the view and takes a new colour, size and text', () => {
    const { store, root, overlay, view } = setup();
    const note = item('text', [[1, 1, 0]], { text: 'first' });
    store.add(note);
    overlay.draw();
    const el = root.querySelector<HTMLElement>('.markup-note')!;
    expect(el.style.transform).toBe('translate(500px, 200px)');
    expect(el.style.fontSize).toBe('16px');

    view.dx = 30;
    store.select(note.id);
    store.setColor('#2f9e44');
    store.setSize('l');
    overlay.draw();
    const now = root.querySelector<HTMLElement>('.markup-note')!;
    expect(now.style.transform).toBe('translate(530px, 200px)');
    expect(now.style.color).toBe('rgb(47, 158, 68)');
    expect(now.style.fontSize).toBe('22px');
    expect(now.classList.contains('is-selected')).toBe(true);

    store.startText(note.pts[0]!, Z, note.id);
    store.editText('second');
    store.finishText();
    overlay.draw();
    expect(root.querySelector('.markup-note')!.textContent).toBe('second');
  });
});

describe('markup document read after each change', () => {
  function storeWith(items: MarkupItem[]) {
    const cell = signal<unknown>({ enabled: true, tool: 'line', items });
    const history = new AnnotationHistory();
    const store = new MarkupStore(cell, history, { read: () => null, write: () => {} });
    return { cell, history, store };
  }

  test('a draft moving keeps every other shape the same object', () => {
    const { store } = storeWith(field(30, 5));
    const before = store.doc.items;
    for (let k = 0; k < 3; k++) {
      store.setDraft(
        item('line', [
          [0, 0, 0],
          [k, 1, 0],
        ]),
      );
      const now = store.doc.items;
      expect(now).toHaveLength(before.length);
      now.forEach((it, i) => expect(it).toBe(before[i]));
    }
  });

  test.each([
    ['the same shapes', (items: MarkupItem[]) => items, false],
    ['an equal copy of them', (items: MarkupItem[]) => JSON.parse(JSON.stringify(items)), false],
    [
      'a copy with one shape recoloured',
      (items: MarkupItem[]) => {
        const copy = JSON.parse(JSON.stringify(items)) as MarkupItem[];
        copy[2]!.color = '#2f9e44';
        return copy;
      },
      true,
    ],
  ] as const)('another view writing %s records a change: %s', (_name, remote, changed) => {
    const { cell, store, history } = storeWith(field(10, 9));
    const mine = store.doc.items;
    cell.value = { ...(cell.value as object), items: remote(mine) };
    expect(store.observe()).toBe(changed);
    expect(history.canUndo).toBe(changed);
    if (changed) {
      expect(store.doc.items[2]!.color).toBe('#2f9e44');
      history.undo();
      expect(store.doc.items.map((i) => i.color)).toEqual(mine.map((i) => i.color));
    }
  });
});
