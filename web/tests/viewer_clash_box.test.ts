import { afterEach, describe, expect, test } from 'vitest';
import { CanvasTools } from '../src/shell/host/canvas_tools';
import { Camera } from '../src/viewer/camera/camera';
import {
  CLASH_BOX_OVERLAY_KEY,
  CLASH_REGION_OVERLAY_KEY,
  showClashLines,
  showClashOverlay,
  clashBoxOverlay,
  clearClashBox,
  showClashBox,
  type ClashBox,
} from '../src/viewer/clash/overlap_box';
import { clipBoxStore } from '../src/viewer/section/clip_box_store';
import type { LineOverlay } from '../src/viewer/types';
import type { Vec3 } from '../src/viewer/math/vec3';
import { fakeRenderer } from './viewer_host_fakes';

let detach: (() => void) | null = null;
let tools: CanvasTools | null = null;

afterEach(() => {
  detach?.();
  detach = null;
  tools?.dispose();
  tools = null;
  clearClashBox();
  clipBoxStore.reset();
});

const BOX: ClashBox = { min: [1, 2, 3], max: [1.5, 2.25, 4] };

const key = (p: Vec3) => p.join(',');

/** Each undirected edge once, as "a|b" with the ends in text order. */
function edgeSet(segments: Vec3[]): string[] {
  const out: string[] = [];
  for (let i = 0; i < segments.length; i += 2) {
    const ends = [key(segments[i]!), key(segments[i + 1]!)].sort();
    out.push(ends.join('|'));
  }
  return out.sort();
}

describe('the clash box overlay', () => {
  test('is the 12 edges of the box, each joining two corners one axis apart, drawn on top', () => {
    const o = clashBoxOverlay(BOX)!;
    expect(o.onTop).toBe(true);
    expect(o.segments).toHaveLength(24);
    const edges = edgeSet(o.segments);
    expect(new Set(edges).size).toBe(12);
    for (let i = 0; i < 24; i += 2) {
      const [a, b] = [o.segments[i]!, o.segments[i + 1]!];
      const differ = [0, 1, 2].filter((k) => a[k] !== b[k]);
      expect(differ).toHaveLength(1);
      for (const p of [a, b])
        for (let k = 0; k < 3; k++) expect([BOX.min[k], BOX.max[k]]).toContain(p[k]);
    }
  });

  test('a box given max-first draws the same edges', () => {
    const swapped = clashBoxOverlay({ min: BOX.max, max: BOX.min })!;
    expect(edgeSet(swapped.segments)).toEqual(edgeSet(clashBoxOverlay(BOX)!.segments));
  });

  test.each([
    ['NaN', { min: [Number.NaN, 0, 0], max: [1, 1, 1] }],
    ['infinite', { min: [0, 0, 0], max: [1, Number.POSITIVE_INFINITY, 1] }],
  ] as [string, ClashBox][])('a %s coordinate draws nothing', (_, box) => {
    expect(clashBoxOverlay(box)).toBeNull();
  });
});

describe('the canvas follows the focused clash box', () => {
  function attached() {
    const overlays = new Map<string, LineOverlay>();
    const calls: string[] = [];
    const renderer = fakeRenderer();
    const camera = new Camera({ now: () => 0 });
    renderer.getCamera = () => camera;
    renderer.setLineOverlay = (k, o) => {
      calls.push(`${k}:${o ? 'set' : 'clear'}`);
      if (o) overlays.set(k, o);
      else overlays.delete(k);
    };
    tools = new CanvasTools(() => []);
    const canvas = document.createElement('canvas');
    document.body.append(canvas);
    detach = tools.attach(canvas, renderer, { requestRender: () => {}, modelBounds: () => null });
    return { overlays, calls };
  }

  test('showing a box draws it under its own key beside the clip box; clearing takes only it', () => {
    clipBoxStore.toggle({ min: [0, 0, 0], max: [10, 10, 10] });
    const { overlays, calls } = attached();
    expect(overlays.has('clip-box')).toBe(true);
    const clip = overlays.get('clip-box');
    calls.length = 0;

    showClashBox(BOX);
    expect(calls).toEqual([`${CLASH_BOX_OVERLAY_KEY}:set`]);
    expect(overlays.get(CLASH_BOX_OVERLAY_KEY)).toEqual(clashBoxOverlay(BOX));

    clearClashBox();
    expect(calls).toEqual([`${CLASH_BOX_OVERLAY_KEY}:set`, `${CLASH_BOX_OVERLAY_KEY}:clear`]);
    expect(overlays.has(CLASH_BOX_OVERLAY_KEY)).toBe(false);
    expect(overlays.get('clip-box')).toBe(clip);
  });

  test('a box with a non-finite coordinate clears the one shown', () => {
    const { overlays } = attached();
    showClashBox(BOX);
    showClashBox({ min: [0, 0, 0], max: [Number.NaN, 1, 1] });
    expect(overlays.has(CLASH_BOX_OVERLAY_KEY)).toBe(false);
  });

  test('a box focused before the canvas starts is drawn when it does; detaching removes it', () => {
    showClashBox(BOX);
    const { overlays } = attached();
    expect(overlays.get(CLASH_BOX_OVERLAY_KEY)?.segments).toHaveLength(24);
    detach!();
    detach = null;
    expect(overlays.has(CLASH_BOX_OVERLAY_KEY)).toBe(false);
  });

  test('region lines draw under their own key; clearing the focus takes box and lines', () => {
    const { overlays } = attached();
    showClashBox(BOX);
    showClashLines([
      [0, 0, 0],
      [1, 0, 0],
      [0, 0, 0],
      [0, Number.NaN, 0],
      [5, 5, 5],
    ]);
    expect(overlays.get(CLASH_REGION_OVERLAY_KEY)).toMatchObject({
      segments: [
        [0, 0, 0],
        [1, 0, 0],
      ],
      onTop: true,
    });
    clearClashBox();
    expect(overlays.has(CLASH_REGION_OVERLAY_KEY)).toBe(false);
    expect(overlays.has(CLASH_BOX_OVERLAY_KEY)).toBe(false);
  });

  test('lines with no whole finite piece draw nothing', () => {
    const { overlays } = attached();
    showClashLines([[0, 0, 0]]);
    expect(overlays.has(CLASH_REGION_OVERLAY_KEY)).toBe(false);
  });

  test('a focus overlay of lines replaces the box, a box replaces the lines, null clears', () => {
    const { overlays } = attached();
    const has = () => [CLASH_BOX_OVERLAY_KEY, CLASH_REGION_OVERLAY_KEY].map((k) => overlays.has(k));
    showClashOverlay(BOX);
    expect(has()).toEqual([true, false]);
    showClashOverlay([
      [0, 0, 0],
      [1, 1, 1],
    ]);
    expect(has()).toEqual([false, true]);
    showClashOverlay(BOX);
    expect(has()).toEqual([true, false]);
    showClashOverlay(null);
    expect(has()).toEqual([false, false]);
  });
});
