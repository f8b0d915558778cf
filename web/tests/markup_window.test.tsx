// The drafting window's markup tools in the native layout: the document they write is the one the
// renderer reads (points as {x, y, z}), strokes the renderer adds can be undone and redone from
// the window, and the text tool's note is typed, kept or dropped there.

import { readFileSync } from 'node:fs';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test } from 'vitest';
import { markupKeyAction, rendererDocument } from '../src/shell/tools/markup_window';
import { readDoc, readItem, readPoint, type MarkupStorage } from '../src/viewer/markup/store';
import { settle } from './fake_bridge';
import { bootPage, click, type Page } from './surface_pages';

// The same document the desktop's markup tests read: what this window writes must read there.
const FIXTURE = JSON.parse(
  readFileSync('../desktop/tests/golden/markup_window_document.json', 'utf8'),
) as Record<string, unknown>;

const NO_STORAGE: MarkupStorage = { read: () => null, write: () => {} };

describe('the document the renderer reads', () => {
  test('the shared document reads into the page and goes out again unchanged', () => {
    const doc = readDoc(FIXTURE, NO_STORAGE);
    expect(doc.items.map((i) => [i.id, i.kind])).toEqual([
      ['a1', 'arrow'],
      ['c1', 'cloud'],
      ['n1', 'text'],
    ]);
    expect(doc.items[0]!.pts).toEqual([
      [0, 0, 0],
      [1, 0.5, -2],
    ]);
    expect(doc.items[1]!.arc).toBe(0.25);
    expect(doc.selectedId).toBe('n1');
    expect(doc.textEdit).toEqual({
      itemId: 'n1',
      anchor: [0.25, 1, -0.5],
      normal: [0, 1, 0],
      value: 'Native review note, edited',
    });
    expect(rendererDocument(doc)).toEqual(FIXTURE);
  });

  test.each([
    [
      [1, 2, 3],
      [1, 2, 3],
    ],
    [{ x: 1, y: 2, z: 3 }, [1, 2, 3]],
    [{ x: -0.5, y: 0, z: 1e6, extra: 'kept out' }, [-0.5, 0, 1e6]],
    [{ x: 1, y: 2 }, null],
    [[1, 2], null],
    [[1, 2, 3, 4], null],
    [{ x: '1', y: 2, z: 3 }, null],
    [[1, Number.NaN, 3], null],
    [{ x: 1, y: 2, z: Number.POSITIVE_INFINITY }, null],
    [null, null],
    ['1,2,3', null],
  ])('the point %j reads as %j', (raw, want) => {
    expect(readPoint(raw)).toEqual(want);
  });

  test('an item with one point that does not read is left out whole', () => {
    const base = {
      id: 'x',
      kind: 'line',
      color: '#e03131',
      size: 'm',
      normal: { x: 0, y: 0, z: 1 },
    };
    expect(
      readItem({
        ...base,
        pts: [
          { x: 0, y: 0, z: 0 },
          { x: 1, y: 0, z: 0 },
        ],
      }),
    ).not.toBeNull();
    expect(
      readItem({
        ...base,
        pts: [
          { x: 0, y: 0, z: 0 },
          { x: 1, y: 0 },
        ],
      }),
    ).toBeNull();
    expect(readItem({ ...base, normal: { x: 0, y: 0 }, pts: [[0, 0, 0]] })).toBeNull();
  });
});

describe('viewport keys', () => {
  const Z = 0x5a;
  const Y = 0x59;
  test.each([
    [{ vk: Z, ctrl: true }, true, 'undo'],
    [{ vk: Z, ctrl: true, shift: true }, true, 'redo'],
    [{ vk: Y, ctrl: true }, true, 'redo'],
    [{ vk: Z }, true, null],
    [{ vk: Z, ctrl: true, alt: true }, true, null],
    [{ vk: 46, ctrl: true }, true, null],
    [{ vk: Z, ctrl: true }, false, null],
    [null, true, null],
  ])('%j with markup active %s: %s', (payload, active, want) => {
    expect(markupKeyAction(payload, active)).toBe(want);
  });
});

const MARKUP_WINDOW = '?panel=tool&tool=markup&embedded=1';

// A document as the renderer publishes it: every key, points as records.
function rendererDoc(items: unknown[], extra: Record<string, unknown> = {}) {
  return {
    enabled: true,
    tool: 'line',
    color: '#e03131',
    size: 'm',
    items,
    draft: null,
    selectedId: null,
    textEdit: null,
    ...extra,
  };
}

const STROKE = {
  id: 'r1',
  kind: 'line',
  color: '#e03131',
  size: 'm',
  pts: [
    { x: 0, y: 0, z: 0 },
    { x: 1.5, y: 0, z: -0.25 },
  ],
  normal: { x: 0, y: 0, z: 1 },
  text: '',
  arc: 0,
};

const NOTE_REQUEST = {
  itemId: null,
  anchor: { x: 0, y: 0, z: 0 },
  normal: { x: 0, y: 0, z: 1 },
  value: '',
};

let page: Page | null = null;

afterEach(async () => {
  await page?.dispose();
  page = null;
  document.body.innerHTML = '';
});

const q = <T extends HTMLElement = HTMLElement>(sel: string) => page!.root.querySelector<T>(sel);

type Written = { items: { id: string; kind: string; pts: unknown[]; text?: string }[] } & Record<
  string,
  unknown
>;

function lastWritten(): Written {
  const all = page!.written('markup');
  expect(all.length).toBeGreaterThan(0);
  return all.at(-1) as Written;
}

/** Every point of every document the page wrote is a record the renderer reads. */
function everyPointIsARecord(): boolean {
  const record = (p: unknown) =>
    typeof p === 'object' && p !== null && !Array.isArray(p) && 'x' in p && 'y' in p && 'z' in p;
  return page!.written('markup').every((raw) => {
    const d = raw as Written & { draft: Written['items'][0] | null };
    const items = [...d.items, ...(d.draft ? [d.draft] : [])];
    return items.every((i) => i.pts.every(record) && record((i as { normal?: unknown }).normal));
  });
}

async function type(text: string): Promise<void> {
  const area = q<HTMLTextAreaElement>('textarea')!;
  await act(async () => {
    area.value = text;
    area.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
  });
}

async function keyInNote(key: string, init: KeyboardEventInit = {}): Promise<KeyboardEvent> {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  await act(async () => {
    q('textarea')!.dispatchEvent(e);
    await settle();
  });
  return e;
}

const undoButton = () => q<HTMLButtonElement>('[data-native-markup-undo]')!;
const redoButton = () => q<HTMLButtonElement>('[data-native-markup-redo]')!;

describe('the drafting window', () => {
  test('a stroke the renderer adds can be undone and redone, each step sent back to it', async () => {
    page = await bootPage(MARKUP_WINDOW, { markup: rendererDoc([]) });
    expect([undoButton().disabled, redoButton().disabled]).toEqual([true, true]);

    await page.change('markup', rendererDoc([STROKE]));
    expect([undoButton().disabled, redoButton().disabled]).toEqual([false, true]);

    await click(undoButton());
    expect(lastWritten().items).toEqual([]);
    expect([undoButton().disabled, redoButton().disabled]).toEqual([true, false]);

    await click(redoButton());
    const back = lastWritten().items;
    expect(back.map((i) => i.id)).toEqual(['r1']);
    expect(back[0]!.pts).toEqual(STROKE.pts);
    expect(everyPointIsARecord()).toBe(true);
  });

  test('the drawings found when the window opens are not offered for undo', async () => {
    page = await bootPage(MARKUP_WINDOW, { markup: rendererDoc([STROKE]) });
    expect(q('[data-markup-tool="line"]')).not.toBeNull();
    expect(undoButton().disabled).toBe(true);
    expect(page.written('markup')).toEqual([]);
  });

  test('a drawing kept in the page’s own point form goes to the renderer as records', async () => {
    const old = {
      ...STROKE,
      pts: [
        [0, 0, 0],
        [1, 1, 1],
      ],
      normal: [0, 0, 1],
    };
    page = await bootPage(MARKUP_WINDOW, { markup: rendererDoc([old]) });
    await click(q('[data-markup-tool="arrow"]'));
    const doc = lastWritten();
    expect(doc.tool).toBe('arrow');
    expect(doc.items[0]!.pts).toEqual([
      { x: 0, y: 0, z: 0 },
      { x: 1, y: 1, z: 1 },
    ]);
    expect(everyPointIsARecord()).toBe(true);
  });

  test('the note the text tool opens takes the focus, and saving it adds a text item', async () => {
    page = await bootPage(MARKUP_WINDOW, { markup: rendererDoc([STROKE]) });
    expect(q('textarea')).toBeNull();
    await page.change('markup', rendererDoc([STROKE], { textEdit: NOTE_REQUEST }));
    await act(() => settle(2));
    expect(page.sent('native_tool_window_open')).toContainEqual({ tool: 'markup' });
    expect(document.activeElement?.tagName).toBe('TEXTAREA');

    await type('Native review note');
    await click(q('[data-native-markup-text-apply]'));
    const doc = lastWritten();
    expect(doc.textEdit).toBeNull();
    expect(doc.items.map((i) => i.kind)).toEqual(['line', 'text']);
    expect(doc.items[1]).toMatchObject({
      text: 'Native review note',
      pts: [{ x: 0, y: 0, z: 0 }],
      normal: { x: 0, y: 0, z: 1 },
    });
    expect(q('textarea')).toBeNull();
    expect(everyPointIsARecord()).toBe(true);

    // The note is one undo step of its own.
    await click(undoButton());
    expect(lastWritten().items.map((i) => i.id)).toEqual(['r1']);
  });

  test.each([
    // key, modifiers, note kept, editor still open
    ['Enter', {}, true, false],
    ['Enter', { shiftKey: true }, false, true],
    ['Escape', {}, false, false],
  ])('%s %j in the note: kept %s, editor open %s', async (key, init, kept, open) => {
    page = await bootPage(MARKUP_WINDOW, { markup: rendererDoc([], { textEdit: NOTE_REQUEST }) });
    await type('Check the lintel');
    const e = await keyInNote(key, init);
    const doc = lastWritten();
    expect(doc.items.length).toBe(kept ? 1 : 0);
    expect(doc.textEdit !== null).toBe(open);
    expect(q('textarea') !== null).toBe(open);
    // The note's own keys stay away from the window: Escape drops the note, not the window.
    if (!open) expect(e.defaultPrevented).toBe(true);
    expect(page.sent('native_tool_window_close')).toEqual([]);
  });

  test('the viewport’s Ctrl+Z and Ctrl+Y step the drawings only while a markup tool is in use', async () => {
    page = await bootPage(MARKUP_WINDOW, { markup: rendererDoc([]) });
    await page.change('markup', rendererDoc([STROKE]));
    const key = async (vk: number) =>
      act(async () => {
        page!.bridge.emit('native-key', { vk, ctrl: true, shift: false, alt: false });
        await settle();
      });
    await key(0x5a);
    expect(lastWritten().items).toEqual([]);
    await key(0x59);
    expect(lastWritten().items.map((i) => i.id)).toEqual(['r1']);

    // Walking, or markup on without a tool (measuring took the clicks): the renderer undoes the
    // model's edits with these keys, so the drawings stay as they are.
    await page.change('walk', { active: true });
    const before = page.written('markup').length;
    await key(0x5a);
    await page.change('walk', { active: false });
    await page.change('markup', rendererDoc([STROKE], { tool: null }));
    await key(0x5a);
    expect(page.written('markup').length).toBe(before);
    await page.change('markup', rendererDoc([STROKE]));
    await key(0x5a);
    expect(lastWritten().items).toEqual([]);
  });
});
