import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test } from 'vitest';
import {
  nextPointSnaps,
  nextResult,
  readMeasureEvent,
  type MeasureResult,
  type SnapKind,
} from '../src/shell/tools/measure_window';
import { MEASURE_EVENT } from '../src/shell/tools/MeasureControls';
import { settle } from './fake_bridge';
import { bootPage, click, keyDown, type Page } from './surface_pages';

let page: Page | null = null;

afterEach(async () => {
  await page?.dispose();
  page = null;
  document.body.innerHTML = '';
});

const MARKUP_WINDOW = '?panel=tool&tool=markup&embedded=1';

const q = (sel: string) => page!.root.querySelector<HTMLElement>(sel);
const qa = (sel: string) => [...page!.root.querySelectorAll<HTMLElement>(sel)];
const kinds = () => qa('[data-native-measure-kind]').map((b) => b.dataset.nativeMeasureKind);
const pressedKinds = () =>
  qa('[data-native-measure-kind][aria-pressed="true"]').map((b) => b.dataset.nativeMeasureKind);

async function emit(payload: unknown): Promise<void> {
  await act(async () => {
    page!.bridge.emit(MEASURE_EVENT, payload);
    await settle();
  });
}

const ALL_KINDS = [
  'distance',
  'xyz',
  'angle',
  'plane',
  'bolt',
  'face',
  'axis',
  'project',
  'radius',
  'angle2',
];

describe('the markup window while measuring', () => {
  // Measuring comes from the renderer's mode (what the top bar's and the strip's Measure ask
  // for), never from precise measuring alone; markup from the markup document.
  test.each([
    ['measure mode alone', { 'native.navMode': 'measure' }, 'Measure', true, false],
    ['precise alone', { precise: true }, 'Markup', false, false],
    [
      'measuring and markup',
      { 'native.navMode': 'measure', markup: { enabled: true } },
      'Measure / Markup',
      true,
      true,
    ],
    ['markup alone', { markup: { enabled: true } }, 'Markup', false, true],
  ])(
    '%s: titled %j, measuring controls %s, markup tools %s',
    async (_c, hub, title, meas, draw) => {
      page = await bootPage(MARKUP_WINDOW, hub);
      expect(q('.tool-window h1')?.textContent).toBe(title);
      expect(q('[data-tool-controls="measure"]') !== null).toBe(meas);
      expect(q('[data-native-measure-tools]') !== null).toBe(meas);
      expect(q('[data-tool-controls="markup"]') !== null).toBe(draw);
      expect(q('[data-markup-tool="line"]') !== null).toBe(draw);
      const body = q('.tool-window-body')!;
      expect(q('[data-stand-in]')).toBeNull();
      expect(body.textContent).not.toContain('not available');
      if (meas && draw) {
        // The drawing tools come below the measuring controls.
        const [first, second] = [...body.children];
        expect(first?.getAttribute('data-tool-controls')).toBe('measure');
        expect(second?.getAttribute('data-tool-controls')).toBe('markup');
      }
    },
  );

  test('measuring turned off by another view takes the controls away and closes the window', async () => {
    page = await bootPage(MARKUP_WINDOW, {
      'native.navMode': 'measure',
      'native.toolWindows': { markup: true },
    });
    expect(kinds()).toEqual(ALL_KINDS);
    await page.change('native.navMode', 'select');
    expect(q('[data-tool-controls="measure"]')).toBeNull();
    expect(page.sent('native_tool_window_close')).toEqual([{ tool: 'markup' }]);
  });

  test('each kind button asks the renderer for its kind; the reported kind is marked', async () => {
    page = await bootPage(MARKUP_WINDOW, {
      'native.navMode': 'measure',
      markup: { enabled: false, tool: 'pen' },
    });
    // Until the renderer reports one, its start kind (distance) is the current one.
    expect(pressedKinds()).toEqual(['distance']);
    for (const kind of ALL_KINDS) await click(q(`[data-native-measure-kind="${kind}"]`));
    expect(page.sent('native_spike_tool')).toEqual(
      ALL_KINDS.map((k) => ({ action: 'measure_' + k })),
    );
    // Measuring takes the clicks: the markup drawing tool is put down.
    expect(page.written('markup').at(-1)).toEqual({ enabled: false, tool: null, draft: null });
    // The window marks what the renderer says is current, not what was pressed last.
    expect(pressedKinds()).toEqual(['distance']);
    await page.change('native.measureType', 'angle2');
    expect(pressedKinds()).toEqual(['angle2']);
    expect(q('[data-native-measure-kind="angle2"]')?.classList.contains('active')).toBe(true);
    await page.change('native.measureType', 'no-such-kind');
    expect(pressedKinds()).toEqual(['distance']);
  });

  test.each([
    // action, hub, enabled
    ['finish_measure', { 'native.navMode': 'measure' }, true],
    ['finish_measure', { 'native.navMode': 'measure_distance' }, false],
    ['selection_dimensions', { 'native.navMode': 'measure' }, false],
    ['selection_dimensions', { 'native.navMode': 'measure', selection: { selectedId: 7 } }, true],
    [
      'selection_dimensions',
      { 'native.navMode': 'measure', selection: { selectedId: null, multi: [3, 4] } },
      true,
    ],
    ['clear_measure', { 'native.navMode': 'measure' }, true],
  ])('%s with %j: enabled %s, and a press sends it', async (action, hub, enabled) => {
    page = await bootPage(MARKUP_WINDOW, hub);
    const button = q(`[data-measure-action="${action}"]`) as HTMLButtonElement | null;
    expect(button?.disabled).toBe(!enabled);
    await click(button);
    expect(page.sent('native_spike_tool')).toEqual(enabled ? [{ action }] : []);
  });

  test('the renderer reports a two-point distance: shown in millimetres with its legs', async () => {
    page = await bootPage(MARKUP_WINDOW, { 'native.navMode': 'measure' });
    expect(q('[data-measure-distance]')).toBeNull();
    await emit({ mode: 'measure', points: 1, type: 'distance', complete: 0, hover: 'vertex' });
    expect(q('[data-measure-points] .tool-value')?.textContent).toBe('1');
    expect(q('[data-measure-distance]')).toBeNull();
    await emit({
      mode: 'measure',
      points: 2,
      type: 'distance',
      complete: 0,
      hover: null,
      distance: 10.3605,
      delta: [10.36, -0.1, 0],
    });
    expect(q('[data-measure-distance] .tool-value')?.textContent).toBe('10,360.5 mm');
    expect(q('[data-measure-legs] .tool-value')?.textContent).toBe(
      'ΔX 10,360.0 mm · ΔY -100.0 mm · ΔZ 0.0 mm',
    );
    // Finished (Enter), the result stays shown; the kept count follows the renderer.
    await emit({ mode: 'measure', points: 0, type: 'distance', complete: 1, hover: null });
    expect(q('[data-measure-distance] .tool-value')?.textContent).toBe('10,360.5 mm');
    expect(q('[data-measure-kept] .tool-value')?.textContent).toBe('1');
    // Cleared, it goes.
    await emit({ mode: 'measure', points: 0, type: 'distance', complete: 0, hover: null });
    expect(q('[data-measure-distance]')).toBeNull();
    // A payload that is not the renderer's record changes nothing.
    await emit('garbage');
    expect(q('[data-measure-kept] .tool-value')?.textContent).toBe('0');
  });

  test('what the cursor would snap to is shown, and what each point of a result snapped to', async () => {
    page = await bootPage(MARKUP_WINDOW, { 'native.navMode': 'measure' });
    const snap = () => q('[data-measure-snap] .tool-value')?.textContent;
    const snapped = () => q('[data-measure-snapped] .tool-value')?.textContent ?? null;
    const at = (points: number, hover: string | null, more: Record<string, unknown> = {}) =>
      emit({ mode: 'measure', points, type: 'distance', complete: 0, hover, ...more });
    await at(0, null);
    expect(snap()).toBe('No surface under the cursor');
    await at(0, 'face');
    expect(snap()).toBe('Face');
    // The first point taken on a corner, the second on a face: a reading that is not
    // corner to corner says so.
    await at(0, 'vertex');
    await at(1, 'vertex');
    expect(snap()).toBe('Vertex');
    await at(1, 'face');
    await at(2, 'face', { distance: 11.9098, delta: [11.9098, 0, 0] });
    expect(q('[data-measure-distance] .tool-value')?.textContent).toBe('11,909.8 mm');
    expect(snapped()).toBe('Vertex · Face');
    // Finished, the result keeps its kinds while new points are placed.
    await at(0, 'edge', { complete: 1 });
    await at(1, 'edge', { complete: 1 });
    expect(snapped()).toBe('Vertex · Face');
    expect(snap()).toBe('Edge');
    await at(2, 'vertex', { complete: 1, distance: 12, delta: [12, 0, 0] });
    expect(snapped()).toBe('Edge · Vertex');
    // A kind the window does not know reads as nothing under the cursor.
    await at(2, 'corner', { complete: 1, distance: 12, delta: [12, 0, 0] });
    expect(snap()).toBe('No surface under the cursor');
    expect(snapped()).toBe('Edge · Vertex');
  });

  test.each([
    ['Enter in measure mode finishes', { 'native.navMode': 'measure' }, 'Enter', 1],
    ['Enter with precise on but select mode does not', { precise: true }, 'Enter', 0],
    [
      'Enter while a markup note is edited does not',
      { 'native.navMode': 'measure', markup: { enabled: true, textEdit: { itemId: 'a' } } },
      'Enter',
      0,
    ],
    ['another key does not', { 'native.navMode': 'measure' }, 'a', 0],
  ])('%s', async (_c, hub, key, finishes) => {
    page = await bootPage(MARKUP_WINDOW, hub);
    keyDown(key);
    await settle();
    expect(page.sent('native_spike_tool')).toEqual(finishes ? [{ action: 'finish_measure' }] : []);
  });

  test('Enter on a focused control of the window still finishes, and only once', async () => {
    page = await bootPage(MARKUP_WINDOW, { 'native.navMode': 'measure' });
    const kind = q('[data-native-measure-kind="xyz"]')!;
    kind.focus();
    kind.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
    );
    await settle();
    expect(page.sent('native_spike_tool')).toEqual([{ action: 'finish_measure' }]);
  });
});

describe('the result the window keeps between events', () => {
  const shown: MeasureResult = { distance: 2, delta: [2, 0, 0] };
  const event = (over: Record<string, unknown>) =>
    readMeasureEvent({ mode: 'measure', points: 0, complete: 0, type: 'distance', ...over })!;

  test.each([
    [
      'a new two-point distance replaces it',
      { points: 2, distance: 3, delta: [0, 3, 0] },
      { distance: 3, delta: [0, 3, 0] },
    ],
    ['a third point drops it: the polyline has no length in the event', { points: 3 }, null],
    ['a finish keeps it', { complete: 1 }, shown],
    ['a new first point keeps it', { points: 1, complete: 1 }, shown],
    ['clearing drops it', {}, null],
    [
      'a distance that is not finite is no result',
      { points: 2, distance: null, delta: [null, 0, 0] },
      shown,
    ],
    [
      'distance keys beside another point count are ignored',
      { points: 1, distance: 5, delta: [5, 0, 0] },
      shown,
    ],
  ])('%s', (_c, over, expected) => {
    expect(nextResult(shown, event(over))).toEqual(expected);
  });

  test.each([[null], [[]], ['x'], [3]])('%j is no event', (payload) => {
    expect(readMeasureEvent(payload)).toBeNull();
  });
});

describe('what the placed points snapped to', () => {
  const event = (points: number, hover: SnapKind | null) =>
    readMeasureEvent({ mode: 'measure', points, complete: 0, type: 'distance', hover })!;

  test.each([
    ['a placed point takes the hover kind', [], event(1, 'vertex'), ['vertex']],
    ['the next one its own', ['vertex'], event(2, 'edge'), ['vertex', 'edge']],
    ['hovering keeps the placed ones', ['vertex'], event(1, 'face'), ['vertex']],
    ['a finish or clear drops them', ['vertex', 'edge'], event(0, 'face'), []],
    ['over nothing the point has no kind', [], event(1, null), [null]],
  ] as [string, (SnapKind | null)[], ReturnType<typeof event>, (SnapKind | null)[]][])(
    '%s',
    (_c, before, e, after) => {
      expect(nextPointSnaps(before, e)).toEqual(after);
    },
  );

  test.each([
    ['vertex', 'vertex'],
    ['edge', 'edge'],
    ['face', 'face'],
    [null, null],
    ['Vertex', null],
    [3, null],
  ])('hover %j reads as %j', (hover, kind) => {
    expect(readMeasureEvent({ mode: 'measure', points: 0, complete: 0, hover })?.hover).toBe(kind);
  });
});
