import { signal } from '@preact/signals';
import { describe, expect, test } from 'vitest';
import { AnnotationHistory } from '../src/viewer/measure/history';
import type { Vec3 } from '../src/viewer/math/vec3';
import { MarkupOverlay, noteColors, pathData } from '../src/viewer/markup/overlay';
import { paintMarkup } from '../src/viewer/markup/bake';
import { MarkupStore, type MarkupItem } from '../src/viewer/markup/store';

function setup(offset: { x: number } = { x: 0 }) {
  const cell = signal<unknown>(null);
  const data: Record<string, string> = {};
  const store = new MarkupStore(cell, new AnnotationHistory(), {
    read: (k) => data[k] ?? null,
    write: (k, v) => void (data[k] = v),
  });
  const root = document.createElement('div');
  const overlay = new MarkupOverlay(root, {
    store,
    projector: () => (p: Vec3) => (p[2] < -5 ? null : [p[0] * 100 + offset.x, p[1] * 100]),
  });
  return { store, root, overlay, offset };
}

const Z: Vec3 = [0, 0, 1];
const shape = (
  kind: MarkupItem['kind'],
  pts: Vec3[],
  extra: Partial<MarkupItem> = {},
): MarkupItem => ({
  id: `${kind}-${Math.random()}`,
  kind,
  color: '#1971c2',
  size: 'm',
  pts,
  normal: Z,
  ...extra,
});

describe('markup overlay', () => {
  test('note texts go in as text, never as markup', () => {
    const { store, root, overlay } = setup();
    store.add(shape('text', [[1, 1, 0]], { text: '<img src=x onerror=alert(1)>\n<b>bold</b>' }));
    overlay.draw();
    const note = root.querySelector('.markup-note')!;
    expect(note.textContent).toBe('<img src=x onerror=alert(1)>\n<b>bold</b>');
    expect(note.querySelector('img, b')).toBeNull();
    expect((note as HTMLElement).style.transform).toBe('translate(100px, 100px)');
  });

  test('shapes follow the projection each time they are drawn', () => {
    const { store, root, overlay, offset } = setup();
    store.add(
      shape('line', [
        [0, 0, 0],
        [1, 0, 0],
      ]),
    );
    overlay.draw();
    const path = () =>
      root.querySelector('[data-markup-kind="line"] .markup-stroke')!.getAttribute('d');
    expect(path()).toBe('M0 0L100 0');
    offset.x = 50;
    overlay.draw();
    expect(path()).toBe('M50 0L150 0');
    expect(root.querySelectorAll('[data-markup-kind]')).toHaveLength(1);
  });

  test('an arrow draws a shortened shaft and a filled head in its colour', () => {
    const { store, root, overlay } = setup();
    store.add(
      shape('arrow', [
        [0, 0, 0],
        [1, 0, 0],
      ]),
    );
    overlay.draw();
    const g = root.querySelector('[data-markup-kind="arrow"]')!;
    // A 100 px arrow of size "m": a 15 px head, the shaft ending 1 px past its base.
    expect(g.querySelector('.markup-stroke')!.getAttribute('d')).toBe('M0 0L86 0');
    expect(g.querySelector('.markup-head')!.getAttribute('points')).toBe('100,0 85,6.75 85,-6.75');
    expect(g.querySelector('.markup-head')!.getAttribute('fill')).toBe('#1971c2');
  });

  test('the draft is dashed except freehand, the selection has a halo 6 px wider', () => {
    const { store, root, overlay } = setup();
    const kept = shape(
      'rect',
      [
        [0, 0, 0],
        [1, 0, 0],
        [1, 1, 0],
        [0, 1, 0],
      ],
      { size: 'l' },
    );
    store.add(kept);
    store.select(kept.id);
    store.setDraft(
      shape('line', [
        [0, 0, 0],
        [0, 1, 0],
      ]),
    );
    overlay.draw();
    const rect = root.querySelector(`[data-markup-id="${kept.id}"]`)!;
    expect(rect.querySelector('.markup-halo')!.getAttribute('stroke-width')).toBe('12');
    expect((rect.querySelector('.markup-halo') as SVGElement).style.display).toBe('');
    expect(rect.querySelector('.markup-stroke')!.getAttribute('d')).toMatch(/Z$/);
    const line = root.querySelector('[data-markup-kind="line"] .markup-stroke')!;
    expect(line.getAttribute('stroke-dasharray')).toBe('6 4');
    store.setDraft(
      shape('pen', [
        [0, 0, 0],
        [0, 1, 0],
      ]),
    );
    overlay.draw();
    expect(
      root
        .querySelector('[data-markup-kind="pen"] .markup-stroke')!
        .getAttribute('stroke-dasharray'),
    ).toBe('none');
    expect(root.querySelector('[data-markup-kind="line"]')).toBeNull();
  });

  test('a shape partly behind the eye is not drawn, and a removed one goes', () => {
    const { store, root, overlay } = setup();
    const a = shape('line', [
      [0, 0, 0],
      [1, 0, -9],
    ]);
    const b = shape('line', [
      [0, 0, 0],
      [1, 0, 0],
    ]);
    store.add(a);
    store.add(b);
    overlay.draw();
    expect(
      [...root.querySelectorAll('[data-markup-id]')].map((e) => e.getAttribute('data-markup-id')),
    ).toEqual([b.id]);
    store.remove(b.id);
    overlay.draw();
    expect(root.querySelectorAll('[data-markup-id]')).toHaveLength(0);
  });

  test('the note editor finishes on Enter, keeps Shift+Enter and cancels on Escape', () => {
    const { store, root, overlay } = setup();
    store.startText([0, 0, 0], Z);
    overlay.draw();
    const ed = root.querySelector('textarea')!;
    expect(ed.placeholder).toBe('Type a note…');
    ed.value = 'first';
    ed.dispatchEvent(new Event('input'));
    ed.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true }));
    expect(store.doc.textEdit?.value).toBe('first');
    ed.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(store.doc.items.map((i) => i.text)).toEqual(['first']);
    overlay.draw();
    expect(root.querySelector('textarea')).toBeNull();
    store.startText([1, 0, 0], Z);
    overlay.draw();
    const second = root.querySelector('textarea')!;
    second.value = 'dropped';
    second.dispatchEvent(new Event('input'));
    second.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(store.doc.items).toHaveLength(1);
    expect(store.doc.textEdit).toBeNull();
  });

  test.each([
    ['#ffffff', { text: '#ffffff', background: 'rgba(33, 37, 41, 0.88)', border: '#ffffff' }],
    ['#2f9e44', { text: '#2f9e44', background: 'rgba(255, 255, 255, 0.92)', border: '#2f9e44' }],
  ])('a %s note has its colours', (color, want) => {
    expect(noteColors(color)).toEqual(want);
  });

  test('closed paths end with Z, open ones do not', () => {
    expect(
      pathData(
        [
          [0, 0],
          [1.04, 2],
          [3, 3],
        ],
        true,
      ),
    ).toBe('M0 0L1 2L3 3Z');
    expect(
      pathData(
        [
          [0, 0],
          [1, 2],
        ],
        true,
      ),
    ).toBe('M0 0L1 2');
  });
});

describe('markup in snapshots', () => {
  /** A 2D context that writes down what is drawn. */
  function recorder() {
    const calls: string[] = [];
    const ctx = new Proxy(
      {},
      {
        get: (_t, key) =>
          typeof key === 'string' &&
          /^(moveTo|lineTo|fillText|fillRect|strokeRect|stroke|fill|beginPath|closePath)$/.test(key)
            ? (...a: unknown[]) =>
                void calls.push(
                  `${key}(${a.map((v) => (typeof v === 'number' ? Math.round(v * 100) / 100 : v)).join(',')})`,
                )
            : undefined,
        set: (_t, key, v) => {
          calls.push(`${String(key)}=${v}`);
          return true;
        },
      },
    ) as unknown as CanvasRenderingContext2D;
    return { ctx, calls };
  }

  test('shapes are painted at the snapshot scale, an arrow with its head, a note with its text', () => {
    const { ctx, calls } = recorder();
    const arrow = shape(
      'arrow',
      [
        [0, 0, 0],
        [1, 0, 0],
      ],
      { size: 'l' },
    );
    const note = shape('text', [[0, 0, 0]], { text: '<b>x</b>\ny', color: '#ffffff' });
    paintMarkup(
      ctx,
      [
        {
          item: arrow,
          path: [
            [0, 0],
            [100, 0],
          ],
        },
        { item: note, path: [[10, 20]] },
      ],
      2,
    );
    // Stroke 6 px on screen is 12 in a snapshot twice as wide; the 22 px head ends the shaft at 79.
    expect(calls).toContain('lineWidth=12');
    expect(calls).toContain('lineTo(158,0)');
    expect(calls).toContain('moveTo(200,0)');
    expect(calls.filter((c) => c === 'fill()')).toHaveLength(1);
    expect(calls).toContain('fillStyle=rgba(33, 37, 41, 0.88)');
    expect(calls).toContain('fillText(<b>x</b>,32,48)');
    expect(calls.some((c) => c.startsWith('fillText(y,'))).toBe(true);
  });
});
