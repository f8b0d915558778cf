// The element labels over the web viewer's canvas: which elements are anchored where, what the
// boxes say (as text), and how the boxes follow the camera.
import { afterEach, describe, expect, test } from 'vitest';
import { hubIdSet, resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import { DEFAULT_LABEL_SETTINGS, labelSettings, type LabelSettings } from '../src/data/sync/labels';
import { pageModels } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { startWebLabels, webLabelAnchors, webLabelEntries } from '../src/shell/host/web_labels';
import { Camera } from '../src/viewer/camera/camera';
import { LabelLayer, screenProjector, type LabelView } from '../src/viewer/labels/label_layer';
import { placeLabels, type Vec3 } from '../src/viewer/labels/overlay';
import type { Box3 } from '../src/viewer/types';
import { pageModel } from './page_model';

function store(names: Record<number, string>): EntityListStore {
  return new EntityListStore(
    'IFC4',
    Object.entries(names).map(([id, name]) => ({
      expressId: Number(id),
      type: 'IfcWall',
      name,
      globalId: '',
      hasGeometry: true,
      attributes: { Name: name },
    })),
  );
}

/** A scene whose element n is a unit box at x = n; ids in `missing` have no geometry. */
function scene(missing: ReadonlySet<number> = new Set()) {
  return {
    entityBounds(ids: Iterable<number>): Box3 | null {
      const [id] = [...ids];
      if (id === undefined || missing.has(id)) return null;
      return { min: { x: id, y: 0, z: 0 }, max: { x: id + 1, y: 2, z: 4 } } as Box3;
    },
  };
}

const wallLabels: LabelSettings = { ...DEFAULT_LABEL_SETTINGS, enabled: true, types: ['IfcWall'] };

describe('label anchors', () => {
  const model = pageModel({ store: store({ 1: 'A', 2: 'B', 3: 'C', 4: 'D' }) });
  test.each([
    { name: 'all drawn walls', over: {}, want: [1, 2, 3, 4] },
    { name: 'labels off', over: { settings: { ...wallLabels, enabled: false } }, want: [] },
    { name: 'hidden skipped', over: { hidden: new Set([2]) }, want: [1, 3, 4] },
    { name: 'outside the isolation', over: { isolated: new Set([3, 4]) }, want: [3, 4] },
    { name: 'deleted skipped', over: { deleted: new Set([1]) }, want: [2, 3, 4] },
    { name: 'no geometry skipped', over: {}, missing: [4], want: [1, 2, 3] },
  ])('$name', ({ over, missing = [], want }) => {
    const anchors = webLabelAnchors(
      {
        settings: wallLabels,
        models: [model],
        hidden: new Set(),
        isolated: null,
        deleted: new Set(),
        ...over,
      },
      scene(new Set(missing)),
    );
    expect(anchors.map((a) => a.id)).toEqual(want);
  });

  test('an anchor sits at the centre of its box, in the second model at its offset', () => {
    const second = pageModel({ id: 'm1', store: store({ 5: 'E' }), offset: 10 });
    const anchors = webLabelAnchors(
      {
        settings: wallLabels,
        models: [second],
        hidden: new Set(),
        isolated: null,
        deleted: new Set(),
      },
      scene(),
    );
    expect(anchors).toEqual([{ id: 15, centre: [15.5, 1, 2] }]);
  });

  test('a scene that gives many bounds at once is asked once, not per element', () => {
    const asked: number[][] = [];
    const anchors = webLabelAnchors(
      {
        settings: wallLabels,
        models: [model],
        hidden: new Set(),
        isolated: null,
        deleted: new Set(),
      },
      {
        entityBounds: () => {
          throw new Error('asked one by one');
        },
        entityBoundsEach: (ids) => {
          asked.push([...ids]);
          return new Map([[3, { min: { x: 0, y: 0, z: 0 }, max: { x: 2, y: 2, z: 2 } } as Box3]]);
        },
      },
    );
    expect(asked).toEqual([[1, 2, 3, 4]]);
    expect(anchors).toEqual([{ id: 3, centre: [1, 1, 1] }]);
  });

  test('elements without a requested value get no label', async () => {
    const m = pageModel({ store: store({ 1: 'A', 2: '' }) });
    const entries = await webLabelEntries(
      [
        { id: 1, centre: [0, 0, 0] },
        { id: 2, centre: [1, 0, 0] },
      ],
      { ...wallLabels, properties: 'Name, Missing' },
      [m],
    );
    expect(entries).toEqual([{ id: 1, centre: [0, 0, 0], lines: ['A'] }]);
  });
});

/** A view looking down −z with 10 px per metre, the eye at x = eyeX. */
function view(eyeX = 0, cutBeyond = Infinity): LabelView & { eyeX: number } {
  const v = {
    eyeX,
    size: () => ({ width: 200, height: 100 }),
    eye: (): Vec3 => [v.eyeX, 0, 10],
    project: (p: Vec3) => ({ x: 100 + (p[0] - v.eyeX) * 10, y: 50 - p[1] * 10 }),
    cut: (p: Vec3) => p[0] > cutBeyond,
  };
  return v;
}

describe('label placing', () => {
  test('at equal distances the earlier anchors are kept, nearest first', () => {
    // Ids 1-10 one unit from the eye, 11-360 two units: 350 kept of 360.
    const anchors = Array.from({ length: 360 }, (_, i) => ({
      id: i + 1,
      centre: [0, 0, i < 10 ? 1 : 2] as Vec3,
    }));
    const placed = placeLabels(anchors.reverse(), {
      width: 10,
      height: 10,
      eye: [0, 0, 0],
      project: () => ({ x: 1, y: 1 }),
      cut: () => false,
    });
    expect(placed.slice(0, 10).map((p) => p.id)).toEqual([10, 9, 8, 7, 6, 5, 4, 3, 2, 1]);
    // Reversed, the later ids come first in the list, so they are the ones kept.
    expect(placed.slice(10).map((p) => p.id)).toEqual(
      Array.from({ length: 340 }, (_, i) => 360 - i),
    );
  });
});

describe('label projection', () => {
  test.each([
    { name: 'perspective', ortho: false },
    { name: 'orthographic', ortho: true },
  ])('one projector per draw places points where the camera does ($name)', ({ ortho }) => {
    const camera = new Camera();
    camera.setAspect(800 / 500);
    camera.setPose([4, 9, 14], [1, 0, -2]);
    if (ortho) camera.setProjectionMode('orthographic');
    const project = screenProjector(
      camera.getRelativeViewProjection(),
      camera.getPosition(),
      800,
      500,
    );
    // In view, at the edge, behind the eye, and very far: the camera's answer every time.
    const points: Vec3[] = [
      [1, 0, -2],
      [0, 0, 0],
      [-30, 2, -5],
      [4, 9, 30],
      [1e9, 0, 0],
      [3.5, 8.2, 12],
    ];
    for (const p of points) {
      const want = camera.projectToScreen(p, 800, 500);
      const got = project(p);
      if (want === null) expect(got).toBeNull();
      else {
        expect(got!.x).toBeCloseTo(want.x, 6);
        expect(got!.y).toBeCloseTo(want.y, 6);
      }
    }
    expect(screenProjector(null, [0, 0, 0], 800, 500)([0, 0, -1])).toBeNull();
  });
});

describe('label layer', () => {
  test('values go in as text, one line each, in the chosen colours', () => {
    const root = document.createElement('div');
    const layer = new LabelLayer(root, view());
    layer.setLabels([{ id: 7, centre: [0, 0, 0], lines: ['<b>bold</b>', 'Tag & 3'] }], {
      textColor: '#ff0000',
      backgroundColor: '#00ff00',
      backgroundEnabled: true,
    });
    const box = root.querySelector<HTMLElement>('.element-label')!;
    expect(box.querySelector('b')).toBeNull();
    expect([...box.children].map((c) => c.textContent)).toEqual(['<b>bold</b>', 'Tag & 3']);
    expect(box.classList.contains('no-bg')).toBe(false);
    expect(box.style.color).toBe('rgb(255, 0, 0)');
    expect(box.style.backgroundColor).toBe('rgb(0, 255, 0)');
    layer.setLabels([{ id: 7, centre: [0, 0, 0], lines: ['x'] }], {
      textColor: '#ff0000',
      backgroundColor: '#00ff00',
      backgroundEnabled: false,
    });
    const plain = root.querySelector<HTMLElement>('.element-label')!;
    expect(plain.classList.contains('no-bg')).toBe(true);
    expect(plain.style.backgroundColor).toBe('');
  });

  test('a camera move moves the same boxes; labels leaving the canvas or cut away go', () => {
    const root = document.createElement('div');
    const v = view();
    const layer = new LabelLayer(root, v);
    layer.setLabels(
      [0, 5, 9].map((x) => ({ id: x + 1, centre: [x, 0, 0] as Vec3, lines: [`L${x}`] })),
    );
    const boxOf = (id: number) => root.querySelector<HTMLElement>(`[data-label-id="${id}"]`);
    expect(root.children).toHaveLength(3);
    const first = boxOf(1)!;
    expect(first.style.transform).toContain('translate(100px, 50px)');
    v.eyeX = 5; // element 1 now at x = 50, element 10 at x = 140: all still on the canvas
    layer.draw();
    expect(boxOf(1)).toBe(first);
    expect(first.style.transform).toContain('translate(50px, 50px)');
    // The nearest element's label is stacked over the others.
    const [z1, z6, z10] = [1, 6, 10].map((id) => Number(boxOf(id)!.style.zIndex));
    expect([z6! > z10!, z10! > z1!]).toEqual([true, true]);
    v.eyeX = -4; // element 6 now at x = 190, element 10 at 230, past the canvas's 200 px
    layer.draw();
    expect(boxOf(10)).toBeNull();
    expect(layer.shown().map((p) => p.id)).toEqual([1, 6]);
    const cut = new LabelLayer(root, view(0, 4));
    cut.setLabels([{ id: 20, centre: [5, 0, 0], lines: ['gone'] }]);
    expect(cut.shown()).toEqual([]);
    layer.clear();
    cut.clear();
    expect(root.children).toHaveLength(0);
  });
});

describe('labels following the page', () => {
  afterEach(() => {
    labelSettings.value = DEFAULT_LABEL_SETTINGS;
    pageModels.value = [];
    resetHubKeys();
    sharedState.reset();
  });

  test('turning labels on draws them, hiding one takes its label away, off clears all', async () => {
    pageModels.value = [pageModel({ store: store({ 1: 'North', 2: 'South' }) })];
    const root = document.createElement('div');
    const layer = new LabelLayer(root, view());
    let frames = 0;
    const stop = startWebLabels({
      layer,
      scene: () => scene() as never,
      requestRender: () => void frames++,
    });
    const texts = async () => {
      await new Promise((r) => setTimeout(r, 0));
      return [...root.querySelectorAll('.element-label')].map((b) => b.textContent).sort();
    };
    expect(await texts()).toEqual([]);
    labelSettings.value = wallLabels;
    expect(await texts()).toEqual(['North', 'South']);
    expect(frames).toBeGreaterThan(0);
    hubIdSet('hidden.ids').add(2);
    expect(await texts()).toEqual(['North']);
    labelSettings.value = { ...wallLabels, enabled: false };
    expect(await texts()).toEqual([]);
    stop();
  });
});
