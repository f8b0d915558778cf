// The canvas's paint layer over the elements' own colours, against a fake renderer that keeps the
// colour map the way the scene does.
import { signal } from '@preact/signals';
import { afterEach, describe, expect, test } from 'vitest';
import { hubValue, resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import { startColorLayers, VIEW_COLORS_KEY } from '../src/shell/host/saved_views';
import { ColorPaint, paintGroups, winningLayer } from '../src/viewer/selection/color_paint';
import type { Rgba } from '../src/viewer/types';

function fakeRenderer(own: [number, Rgba][] = []) {
  const colors = new Map<number, Rgba>(own);
  return {
    colors,
    setEntityColor(id: number, c: Rgba | null) {
      if (c === null) colors.delete(id);
      else colors.set(id, c);
    },
    entityColor: (id: number) => colors.get(id) ?? null,
  };
}

const STYLE: Rgba = [0.5, 0.4, 0.3, 1];
const RED: Rgba = [1, 0, 0, 1];

describe('paint groups', () => {
  test.each([
    { name: 'not a list', groups: { 1: [2] }, want: [] },
    { name: 'rgb without ids', groups: [[0xff0000]], want: [] },
    { name: 'alpha absent is opaque', groups: [[0xff0000, [4]]], want: [[4, 0xff0000, 255]] },
    {
      name: 'alpha kept, clamped to a byte',
      groups: [
        [0x00ff00, [5], 128],
        [0x0000ff, [6], 900],
      ],
      want: [
        [5, 0x00ff00, 128],
        [6, 0x0000ff, 255],
      ],
    },
    {
      name: 'ids that are not integers are skipped',
      groups: [[0x112233, [7, '8', 1.5, null]]],
      want: [[7, 0x112233, 255]],
    },
    {
      name: 'an element in two groups takes the later',
      groups: [
        [0x111111, [9]],
        [0x222222, [9]],
      ],
      want: [[9, 0x222222, 255]],
    },
  ])('$name', ({ groups, want }) => {
    expect([...paintGroups(groups)].map(([id, c]) => [id, c.rgb, c.alpha])).toEqual(want);
  });
});

describe('colour paint', () => {
  test('a paint covers an element’s own colour and gives it back when it leaves', () => {
    const r = fakeRenderer([[1, STYLE]]);
    const paint = new ColorPaint(() => r);
    paint.paint([
      [0xff0000, [1, 2]],
      [0x0000ff, [3], 51],
    ]);
    expect(r.colors.get(1)).toEqual(RED);
    expect(r.colors.get(2)).toEqual(RED);
    expect(r.colors.get(3)).toEqual([0, 0, 1, 0.2]);
    expect(paint.colors()).toEqual([
      [1, 0xff0000, 255],
      [2, 0xff0000, 255],
      [3, 0x0000ff, 51],
    ]);
    // Repainting 1 in another colour still remembers its style, not the red.
    paint.paint([[0x00ff00, [1]]]);
    expect(r.colors.get(1)).toEqual([0, 1, 0, 1]);
    expect(r.colors.has(2)).toBe(false);
    expect(r.colors.has(3)).toBe(false);
    paint.paint(null);
    expect([...r.colors]).toEqual([[1, STYLE]]);
    expect(paint.colors()).toEqual([]);
  });

  test('a new renderer starts clean and takes the last paint on refresh', () => {
    let r = fakeRenderer();
    const paint = new ColorPaint(() => r);
    paint.paint([[0xff0000, [1]]]);
    r = fakeRenderer([[1, STYLE]]);
    paint.refresh();
    expect(r.colors.get(1)).toEqual(RED);
    paint.paint(null);
    expect(r.colors.get(1)).toEqual(STYLE);
  });

  test('without a renderer nothing is painted until one comes', () => {
    let r: ReturnType<typeof fakeRenderer> | null = null;
    const paint = new ColorPaint(() => r);
    paint.paint([[0xff0000, [1]]]);
    expect(paint.colors()).toEqual([]);
    r = fakeRenderer();
    paint.refresh();
    expect(r.colors.get(1)).toEqual(RED);
  });

  test('after the scene is emptied, a leaving paint does not put back old colours', () => {
    const r = fakeRenderer([[1, STYLE]]);
    const paint = new ColorPaint(() => r);
    paint.paint([[0xff0000, [1]]]);
    r.colors.clear();
    paint.forget();
    r.setEntityColor(1, [0, 0, 0, 1]);
    paint.paint(null);
    expect(r.colors.get(1)).toEqual([0, 0, 0, 1]);
    paint.refresh();
    expect(r.colors.get(1)).toEqual([0, 0, 0, 1]);
  });
});

describe('view colours on the canvas', () => {
  afterEach(() => {
    resetHubKeys();
    sharedState.reset();
  });

  test('the hub value is painted, followed across a renderer rebuild, and taken away', () => {
    let current = fakeRenderer([[2, STYLE]]);
    let frames = 0;
    const host = {
      get current() {
        return current as never;
      },
      rebuilds: signal(0),
      gpuReady: signal(true),
      invalidate: () => void frames++,
    };
    const { paint, stop } = startColorLayers(host);
    hubValue<unknown>(VIEW_COLORS_KEY).value = [[0xff0000, [2], 255]];
    expect(current.colors.get(2)).toEqual(RED);
    expect(frames).toBeGreaterThan(0);
    current = fakeRenderer([[2, STYLE]]);
    host.rebuilds.value++;
    expect(current.colors.get(2)).toEqual(RED);
    expect(paint.colors()).toEqual([[2, 0xff0000, 255]]);
    hubValue<unknown>(VIEW_COLORS_KEY).value = null;
    expect(current.colors.get(2)).toEqual(STYLE);
    stop();
    hubValue<unknown>(VIEW_COLORS_KEY).value = [[0xff0000, [2], 255]];
    expect(current.colors.get(2)).toEqual(STYLE);
  });
});

describe('colour layers on the canvas', () => {
  afterEach(() => {
    resetHubKeys();
    sharedState.reset();
  });

  const GREEN: Rgba = [0, 1, 0, 1];
  const BLUE: Rgba = [0, 0, 1, 1];

  test.each([
    { name: 'none set', values: [null, null, null, null], want: null },
    {
      name: 'an empty clash layer gives way to the colour panel',
      values: [[], null, [[0x00ff00, [1]]], [[0xff0000, [1]]]],
      want: [[0x00ff00, [1]]],
    },
    {
      name: 'clash beats IDS, colour panel and view colours',
      values: [[[0x0000ff, [1]]], [[0x00ff00, [1]]], [[0x00ff00, [1]]], [[0xff0000, [1]]]],
      want: [[0x0000ff, [1]]],
    },
    {
      name: 'a layer whose groups hold no id does not win',
      values: [null, [[0x0000ff, []]], null, [[0xff0000, [1]]]],
      want: [[0xff0000, [1]]],
    },
  ])('winning layer: $name', ({ values, want }) => {
    expect(winningLayer(values)).toEqual(want);
  });

  test('the colour panel paints over a view, and its clear brings the view colours back', () => {
    const current = fakeRenderer([[3, STYLE]]);
    const host = {
      current: current as never,
      rebuilds: signal(0),
      gpuReady: signal(true),
      invalidate: () => {},
    };
    const { stop } = startColorLayers(host);
    hubValue<unknown>(VIEW_COLORS_KEY).value = [[0xff0000, [2, 3]]];
    hubValue<unknown>('colors.colorize').value = [[0x00ff00, [3]]];
    // Only the winning layer shows: element 2 is not coloured by the view under it.
    expect(current.colors.get(3)).toEqual(GREEN);
    expect(current.colors.has(2)).toBe(false);
    hubValue<unknown>('colors.clash').value = [[0x0000ff, [3]]];
    expect(current.colors.get(3)).toEqual(BLUE);
    hubValue<unknown>('colors.clash').value = null;
    hubValue<unknown>('colors.colorize').value = null;
    expect(current.colors.get(2)).toEqual(RED);
    expect(current.colors.get(3)).toEqual(RED);
    hubValue<unknown>(VIEW_COLORS_KEY).value = null;
    expect(current.colors.get(3)).toEqual(STYLE);
    expect(current.colors.has(2)).toBe(false);
    stop();
  });
});
