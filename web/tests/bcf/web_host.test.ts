// Capture and restore in the web viewer over the real camera and section store, with the page's
// selection and filters faked; the snapshot itself is checked in Chromium.
import { describe, expect, test } from 'vitest';
import type { BcfViewpoint } from '../../src/data/bcf';
import { Camera } from '../../src/viewer/camera/camera';
import type { Vec3 } from '../../src/viewer/math/vec3';
import { labelColor, bakedOverlay, LABEL_COLORS } from '../../src/viewer/saved_view/snapshot';
import type { ComponentPlan } from '../../src/viewer/saved_view/components';
import { webSavedViewHost, type WebHostDeps } from '../../src/viewer/saved_view/web_host';
import { SectionStore } from '../../src/viewer/section/section_store';
import { ClipBoxStore } from '../../src/viewer/section/clip_box_store';
import { CLIPPING_MESSAGE } from '../../src/viewer/saved_view/conversions';
import { measureLinesOf } from '../../src/shell/host/saved_views';
import { buildOverlay, type OverlayView } from '../../src/viewer/measure/overlay_model';
import { AnnotationHistory } from '../../src/viewer/measure/history';
import { MeasureStore, type Chain } from '../../src/viewer/measure/store';
import type { Box3 } from '../../src/viewer/types';

const BOUNDS: Box3 = { min: { x: -4, y: 0, z: -2 }, max: { x: 4, y: 6, z: 2 } };
const GUIDS = new Map<number, string>([
  [101, '1XbKhGD91DvhOpYZbhzGTI'],
  [102, '2XbKhGD91DvhOpYZbhzGTI'],
  [103, '3XbKhGD91DvhOpYZbhzGTI'],
]);
const IDS = new Map([...GUIDS].map(([id, g]) => [g, id]));

interface Page {
  selected: number[];
  hidden: number[];
  isolated: number[] | null;
  applied: { plan: ComponentPlan; label: string }[];
  /** What the restore did to the page, in order. */
  calls: string[];
}

function viewer(over: Partial<WebHostDeps> = {}) {
  const camera = new Camera({ now: () => 0 });
  camera.setAspect(4 / 3);
  camera.setPose([3, 4, 10], [0, 1, 0]);
  const section = new SectionStore();
  const page: Page = { selected: [], hidden: [], isolated: null, applied: [], calls: [] };
  const clip = new ClipBoxStore();
  let painted: [number, number, number][] = [];
  let lines: Vec3[] = [];
  const measured: unknown[] = [];
  let frames = 0;
  const host = webSavedViewHost({
    camera: () => camera,
    viewport: () => ({ width: 800, height: 600 }),
    modelBounds: () => BOUNDS,
    origin: () => [100, 0, -200],
    section,
    clip,
    colors: () => painted,
    snapshot: async () => 'data:image/jpeg;base64,/9j/',
    measureLines: () => lines,
    measure: {
      saved: () => ({ chains: [1], faces: [], bolts: [] }),
      restore: (s) => void measured.push(s),
    },
    page: {
      state: () => ({ selected: page.selected, hidden: page.hidden, isolated: page.isolated }),
      guidOf: (id) => GUIDS.get(id) ?? '',
      idOf: (g) => IDS.get(g) ?? null,
      applyComponents: (plan, label) => {
        page.calls.push('apply');
        page.applied.push({ plan, label });
      },
      clearLayers: () => void page.calls.push('clear'),
    },
    animate: () => false,
    requestRender: () => void frames++,
    ...over,
  });
  return {
    host,
    camera,
    section,
    clip,
    page,
    measured,
    paint: (c: [number, number, number][]) => (painted = c),
    setLines: (l: Vec3[]) => (lines = l),
    frames: () => frames,
  };
}

const round = (v: { x: number; y: number; z: number }, k = 1e6) =>
  [v.x, v.y, v.z].map((c) => Math.round(c * k) / k + 0);

describe('web saved-view host: capture', () => {
  test('the camera goes out Z up and absolute, looking where the canvas looks', async () => {
    const { host } = viewer();
    const { viewpoint, appState } = await host.capture();
    const cam = viewpoint.perspectiveCamera!;
    // Y-up (3, 4, 10) + origin (100, 0, −200) is Z-up (103, 190, 4).
    expect(round(cam.cameraViewPoint)).toEqual([103, 190, 4]);
    const d = [-3, -3, -10];
    const n = Math.hypot(...d);
    expect(round(cam.cameraDirection, 1e9)).toEqual(
      round({ x: d[0]! / n, y: -d[2]! / n, z: d[1]! / n }, 1e9),
    );
    expect(cam.fieldOfView).toBeCloseTo(45, 9);
    expect(cam.aspectRatio).toBeCloseTo(4 / 3, 9);
    expect(viewpoint.snapshot).toBe('data:image/jpeg;base64,/9j/');
    expect(viewpoint.clippingPlanes).toBeUndefined();
    expect(viewpoint.section).toBeUndefined();
    expect(appState).toEqual({ measure: { chains: [1], faces: [], bolts: [] } });
  });

  test('a custom section becomes one plane at the bounds centre, converted to (x, −z, y)', async () => {
    const { host, section } = viewer();
    const n: Vec3 = [0.6, 0, 0.8];
    section.setCustom(n);
    section.setPosition(25);
    section.setEnabled(true);
    const { viewpoint } = await host.capture();
    expect(viewpoint.clippingPlanes).toHaveLength(1);
    const plane = viewpoint.clippingPlanes![0]!;
    // Direction −n in Y up is (−0.6, 0, −0.8); Z up (−0.6, 0.8, 0).
    expect(round(plane.direction)).toEqual([-0.6, 0.8, 0]);
    // The bounds' corners span −4..4 along n; 25 % puts the plane at n·p = −2. The centre
    // (0, 3, 0) projected on it is (−1.2, 3, −1.6); plus the origin, Z up.
    expect(round(plane.location)).toEqual([98.8, 201.6, 3]);
    expect(viewpoint.section).toBeUndefined();
    // Flipped, the plane faces the other way from the same place.
    section.setFlipped(true);
    const flipped = (await host.capture()).viewpoint.clippingPlanes![0]!;
    expect(round(flipped.direction)).toEqual([0.6, -0.8, 0]);
    expect(round(flipped.location)).toEqual([98.8, 201.6, 3]);
  });

  test('an axis section travels as its record; a section that is off leaves nothing', async () => {
    const { host, section } = viewer();
    section.setAxis('front');
    section.setPosition(30);
    section.setFlipped(true);
    expect((await host.capture()).viewpoint.section).toBeUndefined();
    section.setEnabled(true);
    const { viewpoint } = await host.capture();
    expect(viewpoint.section).toEqual({
      axis: 'front',
      position: 30,
      enabled: true,
      flipped: true,
    });
    expect(viewpoint.clippingPlanes).toBeUndefined();
  });

  test.each([
    {
      name: 'filters give the visible GUIDs, hiding is not kept beside them',
      state: { selected: [102], hidden: [103], isolated: [101, 102] },
      visibility: { defaultVisibility: false, exceptions: [GUIDS.get(101), GUIDS.get(102)] },
    },
    {
      name: 'without filters the hidden elements are the exceptions',
      state: { selected: [101, 103], hidden: [103], isolated: null },
      visibility: { defaultVisibility: true, exceptions: [GUIDS.get(103)] },
    },
  ])('$name', async ({ state, visibility }) => {
    const { host, page } = viewer();
    Object.assign(page, state);
    const { viewpoint } = await host.capture();
    expect(viewpoint.components?.selection?.map((c) => c.ifcGuid)).toEqual(
      state.selected.map((id) => GUIDS.get(id)),
    );
    expect({
      defaultVisibility: viewpoint.components?.visibility?.defaultVisibility,
      exceptions: viewpoint.components?.visibility?.exceptions?.map((c) => c.ifcGuid),
    }).toEqual(visibility);
  });

  test('measurement segments become Z-up lines; no measurement, no lines and no app state', async () => {
    const { host, setLines } = viewer({ measure: { saved: () => undefined, restore: () => {} } });
    expect((await host.capture()).viewpoint.lines).toBeUndefined();
    setLines([
      [0, 0, 0],
      [1, 2, 3],
    ]);
    const { viewpoint, appState } = await host.capture();
    expect(viewpoint.lines).toEqual([
      { startPoint: { x: 100, y: 200, z: 0 }, endPoint: { x: 101, y: 197, z: 2 } },
    ]);
    expect(appState).toBeUndefined();
  });

  test('without a camera there is nothing to capture or restore into', async () => {
    const { host } = viewer({ camera: () => null });
    await expect(host.capture()).rejects.toThrow('nothing to capture');
  });
});

async function captured(setup?: (v: ReturnType<typeof viewer>) => void) {
  const v = viewer();
  setup?.(v);
  return (await v.host.capture()).viewpoint;
}

describe('web saved-view host: restore', () => {
  test('camera, custom section and components come back from a capture', async () => {
    const vp = await captured((v) => {
      v.camera.setPose([-5, 2, 7], [1, 1, 1]);
      v.section.setCustom([0.6, 0, 0.8]);
      v.section.setPosition(25);
      v.section.setEnabled(true);
      v.page.isolated = [101];
    });
    const { host, camera, section, page, frames } = viewer();
    await host.restore({ title: 'Level 1', viewpoint: vp });
    const close = (p: Vec3, q: Vec3) => p.forEach((c, i) => expect(c).toBeCloseTo(q[i]!, 9));
    close(camera.getPosition(), [-5, 2, 7]);
    // The distance to the target is the current camera's; the direction the saved one.
    const dir = [6, -1, -6].map((c) => c / Math.hypot(6, 1, 6));
    const dist = Math.hypot(3, 3, 10);
    close(camera.getTarget(), [-5 + dir[0]! * dist, 2 + dir[1]! * dist, 7 + dir[2]! * dist]);
    const s = section.state.peek();
    expect(s.enabled).toBe(true);
    expect(s.flipped).toBe(false);
    close(s.custom!, [0.6, 0, 0.8]);
    expect(s.position).toBeCloseTo(25, 9);
    expect(page.applied).toHaveLength(1);
    expect(page.applied[0]!.label).toBe('Level 1');
    expect(page.applied[0]!.plan.isolate).toEqual([101]);
    expect(frames()).toBeGreaterThan(0);
  });

  test.each([
    {
      name: 'a tilted plane from elsewhere becomes a custom section',
      planes: [{ location: { x: 100, y: 200, z: 4.5 }, direction: { x: 0, y: -0.6, z: -0.8 } }],
      // −direction (0, 0.6, 0.8) in Y up is (0, 0.8, −0.6).
      custom: [0, 0.8, -0.6] as Vec3,
    },
    {
      name: 'an axis plane keeps the saved axis section',
      planes: [{ location: { x: 100, y: 200, z: 3 }, direction: { x: 0, y: 0, z: -1 } }],
      custom: null,
    },
    {
      name: 'a clip box is not a section',
      planes: [1, -1, 2, -2, 3, -3].map((k) => ({
        location: { x: 0, y: 0, z: 0 },
        direction: {
          x: Math.abs(k) === 1 ? Math.sign(k) : 0,
          y: Math.abs(k) === 2 ? Math.sign(k) : 0,
          z: Math.abs(k) === 3 ? Math.sign(k) : 0,
        },
      })),
      custom: null,
    },
  ])('$name', async ({ planes, custom }) => {
    const vp = await captured();
    const { host, section } = viewer();
    section.setCustom([1, 1, 0]);
    section.setEnabled(true);
    await host.restore({
      title: '',
      viewpoint: {
        ...vp,
        clippingPlanes: planes,
        section: { axis: 'side', position: 70, enabled: true, flipped: true },
      },
    });
    const s = section.state.peek();
    expect(s.enabled).toBe(true);
    if (custom) {
      custom.forEach((c, i) => expect(s.custom![i]).toBeCloseTo(c, 9));
      // The plane through Y-up (0, 4.5, 0), at 3.6 along the normal, across bounds that span
      // −1.2..6 along it.
      expect(s.position).toBeCloseTo((4.8 / 7.2) * 100, 6);
      expect(s.flipped).toBe(false);
    } else {
      expect(s.custom).toBeNull();
      expect([s.axis, s.position, s.flipped]).toEqual(['side', 70, true]);
    }
  });

  test('a view without a section turns it off; a forged section record is ignored', async () => {
    const vp = await captured();
    const { host, section } = viewer();
    section.setEnabled(true);
    await host.restore({ title: '', viewpoint: vp });
    expect(section.state.peek().enabled).toBe(false);
    section.setEnabled(true);
    const forged = { ...vp, section: { axis: 'up', position: 1, enabled: true, flipped: false } };
    await host.restore({ title: '', viewpoint: forged as unknown as BcfViewpoint });
    expect(section.state.peek().enabled).toBe(false);
  });

  test('an orthographic view switches the projection and takes its scale', async () => {
    const vp = await captured((v) => {
      v.camera.setProjectionMode('orthographic');
      v.camera.setOrthoSize(7);
    });
    expect(vp.orthogonalCamera?.viewToWorldScale).toBeCloseTo(14, 9);
    const { host, camera } = viewer();
    await host.restore({ title: '', viewpoint: vp });
    expect(camera.getProjectionMode()).toBe('orthographic');
    expect(camera.getOrthoSize()).toBeCloseTo(7, 9);
  });

  test('the up vector is taken, and with animation on the camera moves over 300 ms', async () => {
    const vp = await captured();
    vp.perspectiveCamera!.cameraUpVector = { x: 1, y: 0, z: 0 };
    let now = 0;
    const camera = new Camera({ now: () => now });
    camera.setPose([3, 4, 10], [0, 1, 0]);
    const { host } = viewer({ camera: () => camera, animate: () => true });
    await host.restore({ title: '', viewpoint: vp });
    expect(camera.isAnimating()).toBe(true);
    now = 299;
    camera.update(now);
    expect(camera.isAnimating()).toBe(true);
    now = 300;
    camera.update(now);
    expect(camera.isAnimating()).toBe(false);
    expect(camera.getUp().map((c) => Math.round(c * 1e9) / 1e9 + 0)).toEqual([1, 0, 0]);
  });

  test('a bad colour fails before anything changes; measurements come back from the app state', async () => {
    const vp = await captured();
    const { host, section, page, measured, camera } = viewer();
    section.setEnabled(true);
    const before = camera.getPosition();
    const bad = { ...vp, components: { coloring: [{ color: 'FFF', components: [] }] } };
    await expect(host.restore({ title: '', viewpoint: bad })).rejects.toThrow(
      'Invalid BCF component color',
    );
    expect(camera.getPosition()).toEqual(before);
    expect(section.state.peek().enabled).toBe(true);
    expect(page.applied).toEqual([]);
    await host.restore({ title: '', viewpoint: vp, appState: { measure: { chains: [] } } });
    expect(measured).toEqual([{ chains: [] }]);
  });
});

describe('web saved-view host: colours', () => {
  test.each([
    {
      name: 'an opaque colour goes out as upper-case AARRGGBB',
      painted: [[101, 0xff3333, 255]],
      coloring: [{ color: 'FFFF3333', guids: [GUIDS.get(101)] }],
    },
    {
      name: 'elements of one colour share a group; the alpha leads',
      painted: [
        [101, 0x00aa11, 128],
        [103, 0x00aa11, 128],
        [102, 0x0000ff, 255],
      ],
      coloring: [
        { color: '8000AA11', guids: [GUIDS.get(101), GUIDS.get(103)] },
        { color: 'FF0000FF', guids: [GUIDS.get(102)] },
      ],
    },
    {
      name: 'an element without a GlobalId is left out',
      painted: [
        [999, 0x123456, 255],
        [102, 0x123456, 255],
      ],
      coloring: [{ color: 'FF123456', guids: [GUIDS.get(102)] }],
    },
    { name: 'nothing painted, no colouring', painted: [], coloring: undefined },
  ] as const)('capture: $name', async ({ painted, coloring }) => {
    const v = viewer();
    v.paint(painted.map((p) => [...p]));
    const { viewpoint } = await v.host.capture();
    expect(
      viewpoint.components?.coloring?.map((g) => ({
        color: g.color,
        guids: g.components.map((c) => c.ifcGuid),
      })),
    ).toEqual(coloring);
  });

  test('restore: the colours come back as hub groups, after the other layers are cleared', async () => {
    const v = viewer();
    v.paint([
      [101, 0xff3333, 255],
      [103, 0x00aa11, 128],
    ]);
    const vp = (await v.host.capture()).viewpoint;
    const { host, page } = viewer();
    await host.restore({ title: 'Coloured', viewpoint: vp });
    expect(page.calls).toEqual(['clear', 'apply']);
    expect(page.applied[0]!.plan.colors).toEqual([
      [0xff3333, [101], 255],
      [0x00aa11, [103], 128],
    ]);
    // A view without colours takes the painted ones away.
    await host.restore({ title: '', viewpoint: await captured() });
    expect(page.applied[1]!.plan.colors).toBeNull();
  });

  test.each(['FFF', 'FF33330', 'GG3333', '#FF3333', '', 'FFFF33331'])(
    'restore: colour "%s" is refused before anything changes',
    async (color) => {
      const vp = await captured();
      const { host, page, camera, clip } = viewer();
      clip.show({ min: [0, 0, 0], max: [1, 1, 1] });
      const before = camera.getPosition();
      const bad = {
        ...vp,
        components: { coloring: [{ color, components: [{ ifcGuid: GUIDS.get(101)! }] }] },
      };
      await expect(host.restore({ title: '', viewpoint: bad })).rejects.toThrow(
        'Invalid BCF component color',
      );
      expect(camera.getPosition()).toEqual(before);
      expect(clip.state.peek().enabled).toBe(true);
      expect(page.calls).toEqual([]);
    },
  );
});

describe('web saved-view host: clip box', () => {
  const BOX = { min: [-1, 0.5, -3] as Vec3, max: [2, 4, 1.5] as Vec3 };

  test('capture: the box goes out as six planes facing in, Z up and absolute', async () => {
    const { host, clip } = viewer();
    clip.show(BOX);
    const planes = (await host.capture()).viewpoint.clippingPlanes!;
    // Y-up x −1..2, y 0.5..4, z −3..1.5 is Z-up x −1..2, y −1.5..3, z 0.5..4; the origin
    // (100, 0, −200) Y up is (100, 200, 0) Z up.
    const faces = planes.map((p) => ({ at: round(p.location), dir: round(p.direction) }));
    expect(faces).toEqual([
      { at: [99, 200.75, 2.25], dir: [1, 0, 0] },
      { at: [102, 200.75, 2.25], dir: [-1, 0, 0] },
      { at: [100.5, 198.5, 2.25], dir: [0, 1, 0] },
      { at: [100.5, 203, 2.25], dir: [0, -1, 0] },
      { at: [100.5, 200.75, 0.5], dir: [0, 0, 1] },
      { at: [100.5, 200.75, 4], dir: [0, 0, -1] },
    ]);
    clip.disable();
    expect((await host.capture()).viewpoint.clippingPlanes).toBeUndefined();
  });

  test.each([
    { name: 'alone', custom: null, axis: false },
    { name: 'with a custom section', custom: [0.6, 0, 0.8] as Vec3, axis: false },
    { name: 'with an axis section', custom: null, axis: true },
  ])('round trip $name: the box and the section come back', async ({ custom, axis }) => {
    const vp = await captured((v) => {
      v.clip.show(BOX);
      if (custom) v.section.setCustom(custom);
      if (axis) v.section.setAxis('front');
      if (custom || axis) {
        v.section.setPosition(35);
        v.section.setEnabled(true);
      }
    });
    expect(vp.clippingPlanes).toHaveLength(custom ? 7 : 6);
    const { host, clip, section } = viewer();
    await host.restore({ title: '', viewpoint: vp });
    const box = clip.box()!;
    expect(clip.state.peek().enabled).toBe(true);
    box.min.forEach((c, i) => expect(c).toBeCloseTo(BOX.min[i]!, 9));
    box.max.forEach((c, i) => expect(c).toBeCloseTo(BOX.max[i]!, 9));
    const s = section.state.peek();
    expect(s.enabled).toBe(Boolean(custom || axis));
    if (custom) custom.forEach((c, i) => expect(s.custom![i]).toBeCloseTo(c, 9));
    else expect(s.custom).toBeNull();
    if (custom || axis) expect(s.position).toBeCloseTo(35, 6);
    if (axis) expect(s.axis).toBe('front');
  });

  test('a view without a box turns it off', async () => {
    const vp = await captured();
    const { host, clip } = viewer();
    clip.show(BOX);
    await host.restore({ title: '', viewpoint: vp });
    expect(clip.state.peek().enabled).toBe(false);
  });

  test.each([
    {
      name: 'two non-parallel arbitrary planes',
      planes: [
        { location: { x: 0, y: 0, z: 0 }, direction: { x: 0.6, y: 0.8, z: 0 } },
        { location: { x: 0, y: 0, z: 0 }, direction: { x: 0, y: 0.6, z: 0.8 } },
      ],
    },
    {
      name: 'a box missing its top',
      planes: [
        [1, 0, 0],
        [-1, 0, 0],
        [0, 1, 0],
        [0, -1, 0],
        [0, 0, 1],
      ].map(([x, y, z]) => ({
        location: { x: 0, y: 0, z: 0 },
        direction: { x: x!, y: y!, z: z! },
      })),
    },
  ])('$name fail with the clipping message before anything changes', async ({ planes }) => {
    const vp = await captured();
    const { host, clip, camera, page } = viewer();
    clip.show(BOX);
    const before = camera.getPosition();
    await expect(
      host.restore({ title: '', viewpoint: { ...vp, clippingPlanes: planes } }),
    ).rejects.toThrow(CLIPPING_MESSAGE);
    expect(camera.getPosition()).toEqual(before);
    expect(clip.box()).toEqual(BOX);
    expect(page.calls).toEqual([]);
  });
});

describe('web snapshot overlay', () => {
  test.each([
    [{ kind: 'measure', style: 'axis-x' }, LABEL_COLORS.x],
    [{ kind: 'measure', style: 'axis-y' }, LABEL_COLORS.y],
    [{ kind: 'measure', style: 'axis-z' }, LABEL_COLORS.z],
    [{ kind: 'measure', style: 'line' }, LABEL_COLORS.segment],
    [{ kind: 'measure' }, LABEL_COLORS.segment],
    [{ kind: 'angle' }, LABEL_COLORS.angle],
    [{ kind: 'area' }, LABEL_COLORS.area],
  ] as const)('label %o is painted %s', (label, color) => {
    expect(labelColor(label)).toBe(color);
  });

  test('previews stay out of the snapshot; areas are centred; arcs of finished angles are kept', () => {
    const base = { id: null, owner: 'c0', anchor: [0, 0] as [number, number] };
    const baked = bakedOverlay({
      labels: [
        {
          ...base,
          lines: ['X 1.0 m'],
          at: [10, 20],
          kind: 'measure',
          preview: false,
          style: 'axis-x',
        },
        { ...base, lines: ['2.0 m'], at: [1, 1], kind: 'measure', preview: true },
        { ...base, lines: ['4 m²'], at: [5, 6], kind: 'area', preview: false },
      ],
      marks: [
        { kind: 'arc', owner: 'c1', center: [3, 4], radius: 30, from: 0, to: 1 },
        { kind: 'arc', owner: null, center: [3, 4], radius: 30, from: 0, to: 1 },
        { kind: 'dot', owner: 'c1', at: [0, 0] },
      ],
    });
    expect(baked.labels).toEqual([
      { text: 'X 1.0 m', x: 10, y: 20, color: '#e03131', centred: false },
      { text: '4 m²', x: 5, y: 6, color: '#1971c2', centred: true },
    ]);
    expect(baked.arcs).toEqual([{ x: 3, y: 4, radius: 30, from: 0, to: 1 }]);
  });

  test('the lines a view keeps: the measurements and their guides, not previews, boxes or legs', () => {
    const seg = (k: number): Vec3[] => [
      [k, 0, 0],
      [k, 1, 0],
    ];
    const lines = new Map([
      ['line', seg(1)],
      ['preview', seg(2)],
      ['guide', seg(3)],
      ['axis-x', seg(4)],
      ['box', seg(5)],
      ['selected', seg(6)],
      ['axis-guide-z', seg(7)],
    ] as const);
    expect(measureLinesOf({ lines: new Map(lines) }).map((p) => p[0])).toEqual([1, 1, 3, 3, 6, 6]);
  });

  // Top view, 100 px a metre.
  const topView: OverlayView = {
    project: (p) => [p[0] * 100, p[2] * 100],
    eye: [0, 10, 0],
    orthographic: false,
    halfHeight: 1,
    system: 'metric',
  };
  const linesOf = (chains: Chain[], extra: object = {}) => {
    const base = new MeasureStore(new AnnotationHistory()).state.peek();
    return measureLinesOf(buildOverlay({ ...base, chains, ...extra }, topView, null));
  };
  const pairs = (pts: Vec3[]): [Vec3, Vec3][] =>
    pts.flatMap((p, i): [Vec3, Vec3][] => (i % 2 ? [] : [[p, pts[i + 1]!]]));

  test('the radius circle goes out in 64 pieces that close it, with the radius', () => {
    const pts: Vec3[] = [
      [2, 0, 0],
      [0, 0, 2],
      [-2, 0, 0],
    ];
    const lines = pairs(linesOf([{ type: 'radius', pts }]));
    // The radius from the centre to the first point, then the circle.
    const circle = lines.filter(([a, b]) => Math.hypot(...a) > 1.999 && Math.hypot(...b) > 1.999);
    expect(lines).toHaveLength(65);
    expect(circle).toHaveLength(64);
    for (let k = 0; k < 64; k++) {
      expect(Math.hypot(...circle[k]![0])).toBeCloseTo(2, 9);
      // Each piece starts where the one before ended, and the last ends at the first's start.
      const next = circle[(k + 1) % 64]![0];
      circle[k]![1].forEach((c, i) => expect(c).toBeCloseTo(next[i]!, 9));
    }
  });

  test.each([
    {
      name: 'both lines of an angle between edges, whole',
      chain: {
        type: 'angle2',
        pts: [],
        lines: [
          [
            [0, 0, 0],
            [3, 0, 0],
          ],
          [
            [0, 0, 0],
            [0, 0, 4],
          ],
        ],
      },
      want: [
        [0, 3],
        [0, 0],
      ],
    },
    {
      name: 'the segment and the whole guide of an axis measurement',
      chain: {
        type: 'axis',
        pts: [
          [0, 0, 0],
          [1, 0, 0],
        ],
        axisLine: [
          [-5, 0, 0],
          [5, 0, 0],
        ],
      },
      want: [
        [0, 1],
        [-5, 5],
      ],
    },
  ] as const)('$name', ({ chain, want }) => {
    const got = pairs(linesOf([chain as unknown as Chain])).map(([a, b]) => [a[0], b[0]]);
    expect(got).toEqual(want);
  });

  test('a guide still being placed is not kept', () => {
    const firstLine: [Vec3, Vec3] = [
      [0, 0, 0],
      [1, 0, 0],
    ];
    expect(linesOf([], { active: true, type: 'angle2', firstLine })).toEqual([]);
  });
});

describe('web saved-view host: markup', () => {
  const arrow = {
    id: 'a1',
    kind: 'arrow',
    color: '#1971c2',
    size: 'l',
    pts: [
      [0, 1, 0],
      [2, 1, 0],
    ],
    normal: [0, 0, 1],
  };

  test('a view keeps the sketches in its state and brings them back', async () => {
    const restored: unknown[][] = [];
    const { host } = viewer({
      markup: { saved: () => [arrow], restore: (items) => void restored.push([...items]) },
    });
    const view = await host.capture();
    expect(view.appState).toEqual({
      measure: { chains: [1], faces: [], bolts: [] },
      markup: [arrow],
    });
    await host.restore({ viewpoint: view.viewpoint, title: 'V', appState: view.appState });
    expect(restored).toEqual([[arrow]]);
  });

  test('a view without sketches leaves them be', async () => {
    const restored: unknown[] = [];
    const { host } = viewer({
      markup: { saved: () => undefined, restore: (items) => void restored.push(items) },
    });
    const view = await host.capture();
    expect(view.appState).toEqual({ measure: { chains: [1], faces: [], bolts: [] } });
    await host.restore({ viewpoint: view.viewpoint, title: 'V', appState: view.appState });
    expect(restored).toEqual([]);
  });
});
