import { signal } from '@preact/signals';
import { describe, expect, test } from 'vitest';
import { AnnotationHistory } from '../src/viewer/measure/history';
import type { Vec3 } from '../src/viewer/math/vec3';
import {
  arrowHead,
  cloudOutline,
  ellipseOutline,
  hitShape,
  noteBox,
  outlineOf,
  projectShapes,
  viewpointLines,
} from '../src/viewer/markup/shapes';
import {
  MarkupStore,
  readDoc,
  savedItem,
  STORE_COLOR,
  STORE_ENABLED,
  STORE_SIZE,
  type MarkupItem,
  type MarkupStorage,
} from '../src/viewer/markup/store';
import { MarkupTool, rayPlane, type MarkupCamera } from '../src/viewer/markup/tool';
import { sanitizeAppState } from '../src/panels/bcf/app_state';

function memoryStorage(
  initial: Record<string, string> = {},
): MarkupStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, read: (k) => data[k] ?? null, write: (k, v) => void (data[k] = v) };
}

function setup(initial: unknown = null, stored: Record<string, string> = {}) {
  const cell = signal<unknown>(initial);
  const history = new AnnotationHistory();
  const storage = memoryStorage(stored);
  const store = new MarkupStore(cell, history, storage);
  return { cell, history, storage, store };
}

const Z: Vec3 = [0, 0, 1];

function item(kind: MarkupItem['kind'], pts: Vec3[], extra: Partial<MarkupItem> = {}): MarkupItem {
  return {
    id: `${kind}-${pts.length}-${Math.random()}`,
    kind,
    color: '#e03131',
    size: 'm',
    pts,
    normal: Z,
    ...extra,
  };
}

// Looks down −Z from z = 10: 100 px a metre, the world origin at pixel (400, 300).
const camera: MarkupCamera = {
  projectToScreen: (p) => ({ x: 400 + p[0] * 100, y: 300 - p[1] * 100 }),
  unprojectToRay: (x, y) => ({
    origin: [(x - 400) / 100, (300 - y) / 100, 10],
    direction: [0, 0, -1],
  }),
  getViewDirection: () => [0, 0, -1],
  getTarget: () => [0, 0, 0],
};

function toolSetup(tool: MarkupItem['kind'] | 'select') {
  const s = setup();
  s.store.setEnabled(true);
  s.store.setTool(tool);
  const markup = new MarkupTool({
    store: s.store,
    camera,
    size: () => ({ width: 800, height: 600 }),
  });
  return { ...s, markup };
}

function drag(markup: MarkupTool, from: [number, number], to: [number, number], steps = 5): void {
  markup.press(from[0], from[1]);
  for (let i = 1; i <= steps; i++)
    markup.move(
      from[0] + ((to[0] - from[0]) * i) / steps,
      from[1] + ((to[1] - from[1]) * i) / steps,
    );
  markup.release(to[0], to[1]);
}

const close = (a: readonly number[], b: readonly number[]) =>
  a.forEach((v, i) => expect(v).toBeCloseTo(b[i]!, 9));

describe('markup pointer handling', () => {
  test.each([
    ['rect', [1, 1]],
    ['ellipse', [2, 0]],
    ['cloud', [0, 3]],
    ['line', [3, 0]],
    ['arrow', [2, 2]],
    ['pen', [0, 0]],
    ['pen', [1, 0]],
  ] as const)('a %s press that moves %j pixels adds nothing', (tool, [dx, dy]) => {
    const { store, markup } = toolSetup(tool);
    drag(markup, [200, 200], [200 + dx, 200 + dy], 1);
    expect(store.doc.items).toEqual([]);
    expect(store.doc.draft).toBeNull();
    expect(store.canUndo).toBe(false);
  });

  test('a rectangle dragged on screen keeps its four corners on the facing plane', () => {
    const { store, markup } = toolSetup('rect');
    drag(markup, [400, 300], [500, 200]);
    const [r] = store.doc.items;
    expect(r?.kind).toBe('rect');
    expect(r!.pts).toEqual([
      [0, 0, 0],
      [1, 0, 0],
      [1, 1, 0],
      [0, 1, 0],
    ]);
    expect(r!.normal).toEqual([0, 0, -1]);
  });

  test('freehand adds a point only after 2 pixels of travel', () => {
    const { store, markup } = toolSetup('pen');
    markup.press(400, 300);
    markup.move(401, 300);
    markup.move(402, 300);
    markup.move(403, 300);
    markup.move(410, 300);
    markup.release(410, 300);
    expect(store.doc.items[0]!.pts.map((p) => Math.round(p[0] * 100))).toEqual([0, 2, 10]);
  });

  test('a cloud takes 18 pixels at its start as its scallop length', () => {
    const { store, markup } = toolSetup('cloud');
    drag(markup, [400, 300], [500, 400]);
    expect(store.doc.items[0]!.arc).toBeCloseTo(0.18, 9);
  });

  test('select drags a shape along its plane as one undo step', () => {
    const { store, markup, history } = toolSetup('line');
    drag(markup, [400, 300], [500, 300]);
    store.setTool('select');
    const depth = history.depth;
    drag(markup, [450, 302], [450, 202], 4);
    const moved = store.doc.items[0]!;
    close(moved.pts[0]!, [0, 1, 0]);
    close(moved.pts[1]!, [1, 1, 0]);
    expect(store.doc.selectedId).toBe(moved.id);
    expect(history.depth).toBe(depth + 1);
    history.undo();
    close(store.doc.items[0]!.pts[0]!, [0, 0, 0]);
  });

  test('select on empty space clears the selection and leaves the press to the camera', () => {
    const { store, markup } = toolSetup('line');
    drag(markup, [400, 300], [500, 300]);
    store.setTool('select');
    expect(markup.press(450, 300)).toBe(true);
    markup.release(450, 300);
    expect(store.doc.selectedId).not.toBeNull();
    expect(markup.press(450, 320)).toBe(false);
    expect(store.doc.selectedId).toBeNull();
  });

  test('the text tool places a note, and a press on a note edits it', () => {
    const { store, markup } = toolSetup('text');
    expect(markup.press(400, 300)).toBe(true);
    store.editText('Check this  \n');
    // The next press only finishes the open note.
    expect(markup.press(600, 500)).toBe(true);
    const [note] = store.doc.items;
    expect(note).toMatchObject({ kind: 'text', text: 'Check this', pts: [[0, 0, 0]] });
    expect(store.doc.textEdit).toBeNull();
    markup.press(405, 305);
    expect(store.doc.textEdit).toMatchObject({ itemId: note!.id, value: 'Check this' });
  });

  test('double clicks: a note opens its editor, a drawing tool consumes them, no tool does not', () => {
    const { store, markup } = toolSetup('text');
    markup.press(400, 300);
    store.editText('A');
    store.finishText();
    store.setTool('pen');
    expect(markup.doubleClick(402, 302)).toBe(true);
    expect(store.doc.textEdit?.itemId).toBe(store.doc.items[0]!.id);
    store.cancelText();
    expect(markup.doubleClick(100, 100)).toBe(true);
    store.setTool(null);
    expect(markup.doubleClick(100, 100)).toBe(false);
  });

  test('a second finger drops the draft', () => {
    const { store, markup } = toolSetup('line');
    markup.press(400, 300);
    markup.move(450, 300);
    expect(store.doc.draft).not.toBeNull();
    markup.cancel();
    markup.release(500, 300);
    expect(store.doc.draft).toBeNull();
    expect(store.doc.items).toEqual([]);
  });

  test('rays parallel to the plane or meeting it behind give no point', () => {
    const plane = { point: [0, 0, 0] as Vec3, normal: Z };
    expect(rayPlane({ origin: [0, 0, 5], direction: [1, 0, 0] }, plane)).toBeNull();
    expect(rayPlane({ origin: [0, 0, 5], direction: [0, 0, 1] }, plane)).toBeNull();
    expect(rayPlane({ origin: [0, 0, 5], direction: [0, 0, -1] }, plane)).toEqual([0, 0, 0]);
  });
});

describe('markup store', () => {
  test('three Escapes cancel the note, then the selection, then the tool', () => {
    const { store } = setup();
    store.setEnabled(true);
    const a = item('arrow', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    store.add(a);
    store.setTool('text');
    store.select(a.id);
    store.startText([0, 0, 0], Z);
    store.editText('draft');
    expect(store.escape()).toBe(true);
    expect(store.doc).toMatchObject({ textEdit: null, selectedId: a.id, tool: 'text' });
    expect(store.escape()).toBe(true);
    expect(store.doc).toMatchObject({ selectedId: null, tool: 'text' });
    expect(store.escape()).toBe(true);
    expect(store.doc.tool).toBeNull();
    expect(store.escape()).toBe(false);
    expect(store.doc.items).toHaveLength(1);
  });

  test('Escape drops a draft before the selection', () => {
    const { store } = setup();
    const a = item('line', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    store.add(a);
    store.select(a.id);
    store.setDraft(
      item('line', [
        [0, 0, 0],
        [0, 1, 0],
      ]),
    );
    store.escape();
    expect(store.doc.draft).toBeNull();
    expect(store.doc.selectedId).toBe(a.id);
  });

  test('selecting a blue thick arrow makes blue and thick current', () => {
    const { store, storage } = setup();
    const a = item(
      'arrow',
      [
        [0, 0, 0],
        [1, 0, 0],
      ],
      { color: '#1971c2', size: 'l' },
    );
    store.add(a);
    expect(store.doc).toMatchObject({ color: '#e03131', size: 'm' });
    store.select(a.id);
    expect(store.doc).toMatchObject({ color: '#1971c2', size: 'l', selectedId: a.id });
    expect(storage.data[STORE_COLOR]).toBe('#1971c2');
    expect(storage.data[STORE_SIZE]).toBe('l');
  });

  test('colour and size apply to the selected shape as one change each', () => {
    const { store, history } = setup();
    const a = item('rect', [
      [0, 0, 0],
      [1, 0, 0],
      [1, 1, 0],
      [0, 1, 0],
    ]);
    store.add(a);
    store.select(a.id);
    store.setColor('#2f9e44');
    store.setSize('s');
    expect(store.doc.items[0]).toMatchObject({ color: '#2f9e44', size: 's' });
    expect(history.depth).toBe(3);
    history.undo();
    expect(store.doc.items[0]).toMatchObject({ color: '#2f9e44', size: 'm' });
    // A colour that is no "#rrggbb" changes nothing.
    store.setColor('red');
    expect(store.doc.color).toBe('#2f9e44');
  });

  test.each([
    ['#1971c2', 'l', '#1971c2', 'l'],
    ['blue', 'xl', '#e03131', 'm'],
    ['#12345', 's', '#e03131', 's'],
  ])('stored colour %s and size %s read as %s and %s', (color, size, wantColor, wantSize) => {
    const doc = readDoc(null, memoryStorage({ [STORE_COLOR]: color, [STORE_SIZE]: size }));
    expect(doc.color).toBe(wantColor);
    expect(doc.size).toBe(wantSize);
  });

  test.each([
    ['a new note with text is added, trailing spaces trimmed', null, '  hello \n\n', ['  hello']],
    ['a new note of spaces adds nothing', null, '   \n', []],
    ['an edited note takes its new text', 'old', 'new ', ['new']],
    ['a note edited to spaces is removed', 'old', '    ', []],
  ] as const)('%s', (_name, existing, typed, texts) => {
    const { store, history } = setup();
    let id: string | null = null;
    if (existing !== null) {
      const n = item('text', [[0, 0, 0]], { text: existing });
      store.add(n);
      id = n.id;
    }
    const before = history.depth;
    store.startText([0, 0, 0], Z, id);
    store.editText(typed);
    store.finishText();
    expect(store.doc.items.map((i) => i.text)).toEqual(texts);
    expect(store.doc.textEdit).toBeNull();
    const changed = existing === null ? texts.length > 0 : true;
    expect(history.depth).toBe(before + (changed ? 1 : 0));
  });

  test('finishing an edited note with the same text records nothing', () => {
    const { store, history } = setup();
    const n = item('text', [[0, 0, 0]], { text: 'same' });
    store.add(n);
    store.startText([0, 0, 0], Z, n.id);
    store.editText('same  ');
    store.finishText();
    expect(history.depth).toBe(1);
  });

  test('the 101st change drops the oldest undo step', () => {
    const { store } = setup();
    for (let i = 0; i < 101; i++)
      store.add(
        item('pen', [
          [i, 0, 0],
          [i, 1, 0],
        ]),
      );
    let undone = 0;
    while (store.undo()) undone++;
    expect(undone).toBe(100);
    expect(store.doc.items).toHaveLength(1);
    expect(store.doc.items[0]!.pts[0]).toEqual([0, 0, 0]);
  });

  test('a new change after undo ends the redo chain', () => {
    const { store } = setup();
    store.add(
      item('pen', [
        [0, 0, 0],
        [1, 0, 0],
      ]),
    );
    store.undo();
    expect(store.canRedo).toBe(true);
    store.add(
      item('pen', [
        [2, 0, 0],
        [3, 0, 0],
      ]),
    );
    expect(store.redo()).toBe(false);
  });

  test('turning markup off finishes the note and clears tool, draft and selection; on picks the pen', () => {
    const { store, storage } = setup();
    store.setEnabled(true);
    expect(store.doc.tool).toBe('pen');
    expect(storage.data[STORE_ENABLED]).toBe('1');
    const a = item('line', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    store.add(a);
    store.setTool('select');
    store.select(a.id);
    store.startText([0, 0, 0], Z);
    store.editText('kept');
    store.setEnabled(false);
    expect(store.doc).toMatchObject({
      enabled: false,
      tool: null,
      draft: null,
      selectedId: null,
      textEdit: null,
    });
    expect(store.doc.items.map((i) => i.text ?? i.kind)).toEqual(['line', 'kept']);
    expect(storage.data[STORE_ENABLED]).toBe('0');
  });

  test('a drawing tool clears the selection, select keeps it', () => {
    const { store } = setup();
    const a = item('line', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    store.add(a);
    store.select(a.id);
    store.setTool('select');
    expect(store.doc.selectedId).toBe(a.id);
    store.setTool('ellipse');
    expect(store.doc.selectedId).toBeNull();
  });

  test('items changed by another view are recorded in the shared history and undo', () => {
    const { store, cell, history } = setup();
    const remote = item('pen', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    cell.value = { ...(cell.value as object), items: [remote] };
    expect(store.observe()).toBe(true);
    expect(store.observe()).toBe(false);
    expect(history.canUndo).toBe(true);
    history.undo();
    expect(store.doc.items).toEqual([]);
  });

  test('restore replaces every shape and forgets both histories', () => {
    const { store, history } = setup();
    store.add(
      item('pen', [
        [0, 0, 0],
        [1, 0, 0],
      ]),
    );
    store.undo();
    store.add(
      item('pen', [
        [0, 0, 0],
        [1, 0, 0],
      ]),
    );
    store.restore([
      item('line', [
        [0, 0, 0],
        [1, 0, 0],
      ]),
      { id: 'broken' },
    ]);
    expect(store.doc.items.map((i) => i.kind)).toEqual(['line']);
    expect(store.canUndo || store.canRedo || history.canUndo).toBe(false);
  });

  test('delete removes only the selected shape', () => {
    const { store } = setup();
    const a = item('line', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    const b = item('line', [
      [0, 1, 0],
      [1, 1, 0],
    ]);
    store.add(a);
    store.add(b);
    expect(store.deleteSelected()).toBe(false);
    store.select(a.id);
    expect(store.deleteSelected()).toBe(true);
    expect(store.doc.items.map((i) => i.id)).toEqual([b.id]);
  });
});

describe('markup shapes', () => {
  test('a 1 m square cloud with arc 0.2 has 5 scallops per side, bulging outwards', () => {
    const square: Vec3[] = [
      [0, 0, 0],
      [1, 0, 0],
      [1, 1, 0],
      [0, 1, 0],
    ];
    const pts = cloudOutline(square, 0.2, Z);
    expect(pts).toHaveLength(1 + 4 * 5 * 8);
    // The apex of each scallop of the bottom side lies 0.1 below it, at the piece's middle.
    const apexes = [0, 1, 2, 3, 4].map((k) => pts[1 + k * 8 + 3]!);
    apexes.forEach((p, k) => close(p, [0.1 + 0.2 * k, -0.1, 0]));
    close(pts[pts.length - 1]!, [0, 0, 0]);
    // The right side bulges towards +x.
    close(pts[1 + 40 + 3]!, [1.1, 0.1, 0]);
  });

  test.each([
    [1, 0.3, 3],
    [1, 2, 1],
    [1, 0.22, 5],
  ])('a side of %s with arc %s has %s scallops', (side, arc, count) => {
    const sq: Vec3[] = [
      [0, 0, 0],
      [side, 0, 0],
      [side, side, 0],
      [0, side, 0],
    ];
    expect(cloudOutline(sq, arc, Z)).toHaveLength(1 + 4 * count * 8);
  });

  test('an ellipse has 72 points around the centre of its corners', () => {
    const e = ellipseOutline([
      [0, 0, 0],
      [4, 0, 0],
      [4, 2, 0],
      [0, 2, 0],
    ]);
    expect(e).toHaveLength(72);
    close(e[0]!, [4, 1, 0]);
    close(e[18]!, [2, 2, 0]);
  });

  test('an arrow exports its segment and two barbs 0.2 back and 0.1 aside', () => {
    const a = item('arrow', [
      [0, 0, 0],
      [2, 0, 0],
    ]);
    const lines = viewpointLines(a);
    expect(lines).toHaveLength(3);
    expect(lines[0]).toEqual([
      [0, 0, 0],
      [2, 0, 0],
    ]);
    close(lines[1]![1], [1.6, -0.2, 0]);
    close(lines[2]![1], [1.6, 0.2, 0]);
    expect(lines[1]![0]).toEqual([2, 0, 0]);
  });

  test('closed outlines export their closing segment, notes export nothing', () => {
    const r = item('rect', [
      [0, 0, 0],
      [1, 0, 0],
      [1, 1, 0],
      [0, 1, 0],
    ]);
    const lines = viewpointLines(r);
    expect(lines).toHaveLength(4);
    expect(lines[3]).toEqual([
      [0, 1, 0],
      [0, 0, 0],
    ]);
    expect(viewpointLines(item('text', [[0, 0, 0]], { text: 'x' }))).toEqual([]);
    expect(
      outlineOf(
        item('ellipse', [
          [0, 0, 0],
          [1, 0, 0],
          [1, 1, 0],
          [0, 1, 0],
        ]),
      ),
    ).toHaveLength(73);
  });

  test.each([
    ['a long arrow takes the size head', [0, 0], [100, 0], 'm', 15],
    ['a short arrow takes 0.6 of its length', [0, 0], [10, 0], 'l', 6],
  ] as const)('%s', (_n, from, to, size, head) => {
    const h = arrowHead(from, to, size)!;
    expect(h.tip).toEqual(to);
    expect(to[0] - h.shaftEnd[0]).toBeCloseTo(head - 1, 9);
    expect(Math.abs(h.left[1] - h.right[1])).toBeCloseTo(2 * 0.45 * head, 9);
    expect(h.left[0]).toBeCloseTo(to[0] - head, 9);
  });

  test('a segment shorter than a thousandth of a pixel has no head', () => {
    expect(arrowHead([5, 5], [5.0005, 5], 'm')).toBeNull();
  });

  test('the note box follows the longest line and the line count', () => {
    expect(noteBox('abcd\nab', 'm')).toEqual({
      width: 4 * 16 * 0.56 + 12,
      height: 2 * 16 * 1.25 + 8,
    });
  });

  test('hits take the topmost shape within 7 px plus half the stroke, and notes by their box', () => {
    const low = item(
      'line',
      [
        [0, 0, 0],
        [1, 0, 0],
      ],
      { size: 'l' },
    );
    const high = item(
      'line',
      [
        [0, 0, 0],
        [1, 0, 0],
      ],
      { size: 's' },
    );
    const note = item('text', [[3, 0, 0]], { text: 'abc' });
    const project = (p: Vec3) => [400 + p[0] * 100, 300 - p[1] * 100] as const;
    const shapes = projectShapes([low, high, note], project);
    expect(hitShape(shapes, [450, 307])?.item).toBe(high);
    // 9 px away: only the thick line (7 + 3) reaches.
    expect(hitShape(shapes, [450, 309.5])?.item).toBe(low);
    expect(hitShape(shapes, [450, 311])).toBeNull();
    expect(hitShape(shapes, [710, 310])?.item).toBe(note);
  });

  test('a shape with a point that does not project is skipped', () => {
    const a = item('line', [
      [0, 0, 0],
      [1, 0, -20],
    ]);
    const b = item('line', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    const shapes = projectShapes([a, b], (p) => (p[2] < -10 ? null : [p[0], p[1]]));
    expect(shapes.map((s) => s.item)).toEqual([b]);
  });
});

describe('markup detail on screen', () => {
  const square: Vec3[] = [
    [0, 0, 0],
    [1, 0, 0],
    [1, 1, 0],
    [0, 1, 0],
  ];
  const at = (pxPerMetre: number) => (p: Vec3) => [p[0] * pxPerMetre, p[1] * pxPerMetre] as const;

  test.each([
    // 20 scallops over a 400 px perimeter: 20 px each, drawn fine.
    ['cloud', 100, 1 + 4 * 5 * 8],
    // 4 px scallops: 2 steps each still show them.
    ['cloud', 20, 1 + 4 * 5 * 2],
    // 72 points over 400 px: fine.
    ['ellipse', 100, 73],
    // Under 3 px between points: 24 of them.
    ['ellipse', 20, 25],
  ] as const)('a %s at %i px a metre is drawn from %i points', (kind, px, points) => {
    const shape = item(kind, square, kind === 'cloud' ? { arc: 0.2 } : {});
    const [drawn] = projectShapes([shape], at(px));
    expect(drawn!.path).toHaveLength(points);
    // The saved view keeps the full outline whatever the screen shows.
    expect(outlineOf(shape)).toHaveLength(kind === 'cloud' ? 161 : 73);
  });
});

describe('saved views', () => {
  // A view's state is cleaned on every way in; the drawings must come through that whole.
  test('the drawings a view saves come back in full when it is restored', () => {
    const { store } = setup();
    const shapes = [
      item('arrow', [
        [0, 0, 0],
        [1, 2, -3],
      ]),
      item(
        'cloud',
        [
          [0, 0, 0],
          [2, 0, 0],
          [2, 1, 0],
          [0, 1, 0],
        ],
        { arc: 0.25, size: 'l' },
      ),
      item('text', [[0.5, 0.5, 0.5]], { text: 'Check the lintel', color: '#1971c2' }),
    ];
    for (const s of shapes) store.add(s);
    const kept = sanitizeAppState({ markup: store.doc.items.map(savedItem) });
    expect(kept?.markup).toHaveLength(3);

    const later = setup().store;
    later.restore(kept!.markup!);
    expect(later.doc.items).toEqual(shapes);
  });

  test('a saved shape without a usable point is left out, the others stay', () => {
    const good = savedItem(
      item('line', [
        [0, 0, 0],
        [1, 0, 0],
      ]),
    );
    const bad = { ...good, id: 'bad', points: [{ x: 0, y: 0 }] };
    const { store } = setup();
    store.restore([good, bad]);
    expect(store.doc.items.map((i) => i.kind)).toEqual(['line']);
    expect(store.doc.items[0]!.pts).toEqual([
      [0, 0, 0],
      [1, 0, 0],
    ]);
  });
});
