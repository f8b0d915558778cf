import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Vec3 } from '../src/viewer/math/vec3';
import { AnnotationHistory } from '../src/viewer/measure/history';
import { MeasureLayer } from '../src/viewer/measure/canvas_layer';
import { measureBarText } from '../src/viewer/measure/MeasureBar';
import {
  buildOverlay,
  type OverlayView,
  type SnapShown,
} from '../src/viewer/measure/overlay_model';
import { MeasureOverlayView } from '../src/viewer/measure/overlay_view';
import { MeasureStore, type MeasureState } from '../src/viewer/measure/store';
import { MeasureTool } from '../src/viewer/measure/tool';
import type { LineOverlay } from '../src/viewer/types';

/** Top view at 100 px per metre: world (x, ·, z) at pixel (100 x, 100 z). */
const view: OverlayView = {
  project: (p) => [p[0] * 100, p[2] * 100],
  eye: [0, 10, 0],
  orthographic: false,
  halfHeight: 1,
  system: 'metric',
};

function state(patch: Partial<MeasureState>): MeasureState {
  const s = new MeasureStore(new AnnotationHistory());
  return { ...s.state.value, ...patch };
}

const labelTexts = (s: MeasureState, snap: SnapShown | null = null) =>
  buildOverlay(s, view, snap).labels.map((l) => [l.id, l.lines.join(' | ')]);

describe('overlay model', () => {
  test('a distance chain labels each pair; ids count per owner', () => {
    const chains = [
      {
        type: 'distance' as const,
        pts: [
          [0, 0, 0],
          [1.2345, 0, 0],
          [1.2345, 0, 2],
        ] as Vec3[],
      },
      {
        type: 'distance' as const,
        pts: [
          [0, 0, 0],
          [0, 0, 1],
        ] as Vec3[],
      },
    ];
    expect(labelTexts(state({ chains }))).toEqual([
      ['c0:0', '1,234.5 mm'],
      ['c0:1', '2,000.0 mm'],
      ['c1:0', '1,000.0 mm'],
    ]);
  });

  test('xyz legs are labelled X, Y (plan depth) and Z (height); legs under 0.1 mm are left out', () => {
    const chains = [
      {
        type: 'xyz' as const,
        pts: [
          [0, 0, 0],
          [1, 2, 0.00005],
        ] as Vec3[],
      },
    ];
    const m = buildOverlay(state({ chains }), view, null);
    expect(m.labels.map((l) => l.lines[0])).toEqual(['2,236.1 mm', 'X 1,000.0 mm', 'Z 2,000.0 mm']);
    expect([...m.lines.keys()].sort()).toEqual(['axis-x', 'axis-z', 'line']);
  });

  test('an angle draws its arc with the degrees; a moved label gets its offset', () => {
    const chains = [
      {
        type: 'angle' as const,
        pts: [
          [1, 0, 0],
          [0, 0, 0],
          [0, 0, 1],
        ] as Vec3[],
      },
    ];
    const m = buildOverlay(
      state({ chains, labelOffsets: { 'c0:0': { dx: 5, dy: -7 } } }),
      view,
      null,
    );
    const arc = m.marks.find((k) => k.kind === 'arc')!;
    expect(arc).toMatchObject({ center: [0, 0], radius: 30 });
    const label = m.labels[0]!;
    expect(label.lines).toEqual(['90.0°']);
    expect(label.anchor[0]).toBeCloseTo(46 * Math.SQRT1_2, 9);
    expect(label.at[0]).toBeCloseTo(label.anchor[0] + 5, 9);
    expect(label.at[1]).toBeCloseTo(label.anchor[1] - 7, 9);
  });

  test('three collinear radius points draw a plain segment without a label', () => {
    const chains = [
      {
        type: 'radius' as const,
        pts: [
          [0, 0, 0],
          [1, 0, 0],
          [2, 0, 0],
        ] as Vec3[],
      },
    ];
    const m = buildOverlay(state({ chains }), view, null);
    expect(m.labels).toEqual([]);
    expect(m.lines.get('line')).toEqual([
      [0, 0, 0],
      [2, 0, 0],
    ]);
  });

  test('a circle through three points is labelled with its radius', () => {
    const chains = [
      {
        type: 'radius' as const,
        pts: [
          [1, 0, 0],
          [0, 0, 1],
          [-1, 0, 0],
        ] as Vec3[],
      },
    ];
    expect(labelTexts(state({ chains }))).toEqual([['c0:0', 'R 1,000.0 mm']]);
  });

  test('a face labels its sides and its area; a box label has no id', () => {
    const faces = [
      {
        corners: [
          [0, 0, 0],
          [1, 0, 0],
          [1, 0, 0.5],
          [0, 0, 0.5],
        ] as Vec3[],
        normal: [0, 1, 0] as Vec3,
      },
    ];
    const corners: Vec3[] = [];
    for (let i = 0; i < 8; i++) corners.push([i & 1 ? 2 : 0, i & 2 ? 1 : 0, i & 4 ? 1 : 0]);
    const dimBoxes = [{ corners, length: 2, width: 1, height: 1, volume: 2, count: 1 }];
    const texts = labelTexts(state({ faces, dimBoxes }));
    expect(texts).toContainEqual(['f0:4', '0.500 m²']);
    expect(texts.filter(([id]) => id?.startsWith('f0:')).length).toBe(5);
    expect(texts).toContainEqual([null, '2,000.0 mm × 1,000.0 mm × 1,000.0 mm | 2.00 m³']);
    const m = buildOverlay(state({ dimBoxes }), view, null);
    expect(m.lines.get('box')).toHaveLength(24);
  });

  test('imperial models are measured in feet and inches', () => {
    const chains = [
      {
        type: 'distance' as const,
        pts: [
          [0, 0, 0],
          [1, 0, 0],
        ] as Vec3[],
      },
    ];
    const m = buildOverlay(state({ chains }), { ...view, system: 'imperial' }, null);
    expect(m.labels[0]!.lines).toEqual([`3'-3 3/8"`]);
  });

  test('the measurement in progress is a preview with the hover point; it cannot be picked', () => {
    const m = buildOverlay(
      state({ active: true, points: [[0, 0, 0]], preview: [1, 0, 0] }),
      view,
      null,
    );
    expect(m.lines.get('preview')).toEqual([
      [0, 0, 0],
      [1, 0, 0],
    ]);
    expect(m.labels[0]).toMatchObject({ id: null, preview: true });
    expect(m.pick).toEqual([]);
  });

  test('the selected measurement is drawn selected', () => {
    const chains = [
      {
        type: 'distance' as const,
        pts: [
          [0, 0, 0],
          [1, 0, 0],
        ] as Vec3[],
      },
    ];
    const m = buildOverlay(state({ chains, selectedOwner: 'c0' }), view, null);
    expect(m.lines.has('selected')).toBe(true);
    expect(m.pick.map((p) => [p.kind, p.owner])).toEqual([
      ['segment', 'c0'],
      ['label', 'c0'],
    ]);
  });

  test.each([
    ['vertex', 'canvas.measure.snapCorner'],
    ['mid', 'canvas.measure.snapMidpoint'],
    ['edge', 'canvas.measure.snapEdge'],
    ['point', 'canvas.measure.snapScanPoint'],
    ['free', null],
  ] as const)('a %s snap shows its marker and caption %s', (kind, caption) => {
    const snap: SnapShown = {
      point: [1, 0, 1],
      kind,
      axis: null,
      lockedEdge: [
        [0, 0, 1],
        [2, 0, 1],
      ],
      axisFrom: null,
    };
    const m = buildOverlay(state({ active: true }), view, snap);
    expect(m.snapCaption?.key ?? null).toBe(caption);
    expect(m.marks.some((k) => k.kind === 'snap')).toBe(kind !== 'free');
    expect(m.lines.has('locked')).toBe(kind === 'edge' || kind === 'mid');
  });

  test('Shift draws the axis guide 100 m each way', () => {
    const snap: SnapShown = {
      point: [3, 0, 0],
      kind: 'axis',
      axis: 'x',
      lockedEdge: null,
      axisFrom: [1, 0, 0],
    };
    const m = buildOverlay(state({ active: true, points: [[1, 0, 0]] }), view, snap);
    expect(m.lines.get('axis-guide-x')).toEqual([
      [-99, 0, 0],
      [101, 0, 0],
    ]);
  });
});

describe('overlay on screen', () => {
  let root: HTMLElement;
  afterEach(() => root?.remove());

  function layer(store: MeasureStore) {
    root = document.createElement('div');
    document.body.append(root);
    const overlays = new Map<string, LineOverlay>();
    const sink = vi.fn((key: string, o: LineOverlay | null) => {
      if (o) overlays.set(key, o);
      else overlays.delete(key);
    });
    const overlayView = new MeasureOverlayView(root, sink, store, () => {});
    const tool = new MeasureTool({
      store,
      castMagnetic: () => ({
        intersection: null,
        snapTarget: null,
        edgeLock: { edge: null, shouldLock: false, shouldRelease: true },
      }),
      castFace: () => null,
      visibility: () => ({ hiddenIds: new Set(), isolatedIds: null }),
      requestFrame: (run) => run(),
      redraw: () => {},
      project: view.project,
    });
    const l = new MeasureLayer({
      store,
      tool,
      view: overlayView,
      camera: {
        getPosition: () => [0, 10, 0],
        getProjectionMode: () => 'perspective',
        getOrthoSize: () => 1,
        projectToScreen: (p) => ({ x: p[0] * 100, y: p[2] * 100 }),
      },
      size: () => ({ width: 800, height: 600 }),
      unitSystem: () => 'metric',
    });
    return { l, overlays };
  }

  test('labels are text, lines go to the line overlay, and an empty tool clears both', () => {
    const store = new MeasureStore(new AnnotationHistory());
    const { l, overlays } = layer(store);
    store.start('distance');
    store.addPoint([0, 0, 0]);
    store.addPoint([1, 0, 0]);
    store.finishChain();
    l.draw();
    const label = root.querySelector<HTMLElement>('.measure-label.draggable')!;
    expect(label.textContent).toBe('1,000.0 mm');
    expect(label.dataset.labelId).toBe('c0:0');
    expect(label.title).toBe('Drag to move · double-click to reset');
    expect(label.getAttribute('aria-label')).toBe(
      'Dimension 1,000.0 mm — drag to move, double-click to reset',
    );
    expect(overlays.get('measure:line')?.segments).toHaveLength(2);
    expect(overlays.get('measure:line')?.onTop).toBe(true);
    expect(l.pickShapes.length).toBeGreaterThan(0);
    store.stop();
    store.clearAll();
    l.draw();
    expect(overlays.size).toBe(0);
    expect(root.querySelector('.measure-label')).toBeNull();
  });

  test('dragging a label stores its offset once; a double click resets it', () => {
    const store = new MeasureStore(new AnnotationHistory());
    const { l } = layer(store);
    store.start('distance');
    store.addPoint([0, 0, 0]);
    store.addPoint([1, 0, 0]);
    store.finishChain();
    l.follow();
    const label = () => root.querySelector<HTMLElement>('[data-label-id="c0:0"]')!;
    label().dispatchEvent(
      new PointerEvent('pointerdown', { clientX: 10, clientY: 10, bubbles: true }),
    );
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: 20, clientY: 30 }));
    window.dispatchEvent(new PointerEvent('pointerup', { clientX: 25, clientY: 40 }));
    expect(store.state.value.labelOffsets['c0:0']).toEqual({ dx: 15, dy: 30 });
    expect(root.querySelector('.label-leader')).not.toBeNull();
    label().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(store.state.value.labelOffsets['c0:0']).toBeUndefined();
  });
});

describe('hint bar', () => {
  test.each([
    [{ active: false }, null],
    [
      { active: true, type: 'distance' },
      'Click points · right-click or Enter to finish · Esc to exit',
    ],
    [{ active: true, type: 'radius' }, 'Click 3 points on the arc to get its radius'],
    [{ active: true, type: 'bolt' }, 'Select bolts or openings (holes) to dimension'],
    [{ active: true, type: 'bolt', boltIds: [3] }, 'Click a face to set the projection plane'],
  ] as const)('%j reads %s', (patch, text) => {
    expect(measureBarText(state(patch as Partial<MeasureState>))).toBe(text);
  });
});
