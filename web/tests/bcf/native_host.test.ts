// Capture and restore in native renderer mode over a fake native viewer.
import { describe, expect, test } from 'vitest';
import { ROTATED_CAMERA_NOTICE, type BcfScene } from '../../src/viewer/saved_view/conversions';
import {
  missingNotice,
  nativeSavedViewHost,
  sceneBitmaps,
  viewpointBitmaps,
} from '../../src/viewer/saved_view/native_host';
import { imageDataUrl, type BcfViewpoint } from '../../src/data/bcf';
import type { ComponentPlan } from '../../src/viewer/saved_view/components';

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0];

function scene(eye: [number, number, number], target: [number, number, number]): BcfScene {
  return {
    camera: {
      version: 1,
      coordinateSpace: 'ifc-local-z-up',
      eye,
      target,
      projection: 'perspective',
      verticalFovRadians: Math.PI / 4,
      viewport: { width: 800, height: 600 },
    },
    origin: [10, 0, 0],
    plane: [0, 0, 1, 3],
    lines: [],
  };
}

function fakeViewer(current: BcfScene) {
  const applied: BcfScene[] = [];
  const notices: string[] = [];
  const host = nativeSavedViewHost({
    capture: async () => ({ scene: current, png: PNG, colors: [] }),
    apply: async (s) => void applied.push(s),
    notice: (t) => notices.push(t),
  });
  return { host, applied, notices };
}

describe('native saved-view host', () => {
  test('a capture becomes a viewpoint with its snapshot, and restores to the same scene', async () => {
    const captured = scene([0, 0, 5], [4, 3, 5]);
    const { host, applied, notices } = fakeViewer(captured);
    const { viewpoint } = await host.capture();
    expect(viewpoint.perspectiveCamera?.cameraViewPoint).toEqual({ x: 10, y: 0, z: 5 });
    expect(viewpoint.snapshot).toMatch(/^data:image\/(png|jpeg);base64,/);
    expect(viewpoint.clippingPlanes).toHaveLength(1);
    await host.restore({ title: 'v', viewpoint });
    expect(applied).toHaveLength(1);
    const s = applied[0]!;
    expect(s.camera.eye).toEqual([0, 0, 5]);
    // The current camera is 5 from its target, along the saved direction.
    expect(s.camera.target.map((x) => Math.round(x * 1e6) / 1e6)).toEqual([4, 3, 5]);
    expect(s.plane!.map((x) => Math.round(x * 1e6) / 1e6)).toEqual([0, 0, 1, 3]);
    expect(notices).toEqual([]);
  });

  test('a rolled camera is restored level with the notice; a bad viewpoint applies nothing', async () => {
    const { host, applied, notices } = fakeViewer(scene([0, 0, 0], [1, 0, 0]));
    const { viewpoint } = await host.capture();
    viewpoint.perspectiveCamera!.cameraUpVector = { x: 0, y: 0.2, z: 0.98 };
    await host.restore({ title: 'v', viewpoint });
    expect(notices).toEqual([ROTATED_CAMERA_NOTICE]);
    viewpoint.perspectiveCamera!.fieldOfView = 175;
    await expect(host.restore({ title: 'v', viewpoint })).rejects.toThrow(
      'Invalid BCF field of view',
    );
    expect(applied).toHaveLength(1);
  });

  test('components come from the page on capture and go back to it on restore', async () => {
    const calls: string[] = [];
    const guids = new Map([
      [7, '1XbKhGD91DvhOpYZbhzGTI'],
      [8, '2O2Fr$t4X7Zf8NOew3FLOH'],
    ]);
    const applied: unknown[] = [];
    const host = nativeSavedViewHost({
      capture: async () => ({
        scene: scene([0, 0, 0], [1, 0, 0]),
        png: PNG,
        colors: [[8, 0xff0000, 255]],
      }),
      apply: async () => void calls.push('apply'),
      notice: () => {},
      page: {
        state: () => ({ selected: [7], hidden: [8], isolated: null }),
        guidOf: (id) => guids.get(id) ?? '',
        idOf: (g) => [...guids].find(([, v]) => v === g)?.[0] ?? null,
        clearLayers: () => void calls.push('clear'),
        applyComponents: (plan, label) => {
          calls.push('components');
          applied.push({ plan, label });
        },
      },
    });
    const { viewpoint } = await host.capture();
    expect(viewpoint.components).toEqual({
      selection: [{ ifcGuid: '1XbKhGD91DvhOpYZbhzGTI' }],
      visibility: { defaultVisibility: true, exceptions: [{ ifcGuid: '2O2Fr$t4X7Zf8NOew3FLOH' }] },
      coloring: [{ color: 'FFFF0000', components: [{ ifcGuid: '2O2Fr$t4X7Zf8NOew3FLOH' }] }],
    });
    await host.restore({ title: 'Kitchen', viewpoint });
    // Other layers leave before the scene changes; the components follow the scene.
    expect(calls).toEqual(['clear', 'apply', 'components']);
    expect(applied).toEqual([
      {
        plan: { colors: [[0xff0000, [8], 255]], hide: [8], isolate: null, select: [7] },
        label: 'Kitchen',
      },
    ]);
    // A bad colour changes nothing at all.
    viewpoint.components!.coloring![0]!.color = 'FFF';
    await expect(host.restore({ title: 'Kitchen', viewpoint })).rejects.toThrow(
      'Invalid BCF component color',
    );
    expect(calls).toEqual(['clear', 'apply', 'components']);
  });

  // The panel's page loads its own copy of each model after the hub lists it; a restore that
  // looked up before that copy was in found nothing and silently restored no components.
  test('a restore looks up only once the page holds its models, and names what is missing', async () => {
    let loaded = false;
    let release = () => {};
    const plans: ComponentPlan[] = [];
    const notices: string[] = [];
    const known = new Map([['1XbKhGD91DvhOpYZbhzGTI', 8951]]);
    const host = nativeSavedViewHost({
      capture: async () => ({ scene: scene([0, 0, 0], [1, 0, 0]), png: PNG }),
      apply: async () => {},
      notice: (t) => notices.push(t),
      page: {
        state: () => ({ selected: [], hidden: [], isolated: null }),
        guidOf: () => '',
        idOf: (g) => (loaded ? (known.get(g) ?? null) : null),
        ready: () =>
          new Promise<void>((resolve) => {
            release = () => {
              loaded = true;
              resolve();
            };
          }),
        lookupSummary: () => 'm0',
        clearLayers: () => {},
        applyComponents: (plan) => void plans.push(plan),
      },
    });
    const { viewpoint } = await host.capture();
    viewpoint.components = {
      selection: [{ ifcGuid: '1XbKhGD91DvhOpYZbhzGTI' }],
      visibility: {
        defaultVisibility: false,
        exceptions: [{ ifcGuid: '1XbKhGD91DvhOpYZbhzGTI' }, { ifcGuid: '0000000000000000000000' }],
      },
    };
    const restored = host.restore({ title: 'Wall', viewpoint });
    await new Promise((r) => setTimeout(r, 0));
    expect(plans).toEqual([]);
    release();
    await restored;
    expect(plans).toEqual([{ colors: null, hide: [], isolate: [8951], select: [8951] }]);
    expect(notices).toEqual([missingNotice(1, 2)]);
  });

  test('nothing to capture is an error, not an empty view', async () => {
    const host = nativeSavedViewHost({
      capture: async () => null,
      apply: async () => {},
      notice: () => {},
    });
    await expect(host.capture()).rejects.toThrow();
  });
});

describe('bitmaps of a restored view', () => {
  const red = imageDataUrl(new Uint8Array(PNG));
  const viewpoint = (url: string): BcfViewpoint => ({
    guid: 'v',
    orthogonalCamera: {
      cameraViewPoint: { x: 10, y: 0, z: 20 },
      cameraDirection: { x: 0, y: 0, z: -1 },
      cameraUpVector: { x: 0, y: 1, z: 0 },
      viewToWorldScale: 16,
    },
    bitmaps: [
      {
        format: 'PNG',
        reference: 'red.png',
        location: { x: 10, y: 2, z: 5 },
        normal: { x: 0, y: 0, z: 1 },
        up: { x: 0, y: 1, z: 0 },
        height: 4,
      },
    ],
    bitmapData: { 'red.png': url },
  });
  // 2 x 1 pixels: red, then clear.
  const pixels = { width: 2, height: 1, rgba: Uint8Array.of(255, 0, 0, 255, 0, 0, 0, 0) };

  test('each becomes a native record in scene coordinates with its decoded pixels', async () => {
    const decoded: string[] = [];
    const records = await sceneBitmaps(viewpoint(red), [10, 0, 0], async (url) => {
      decoded.push(url);
      return pixels;
    });
    expect(decoded).toEqual([red]);
    expect(records).toEqual([
      {
        center: [0, 2, 5],
        normal: [0, 0, 1],
        up: [0, 1, 0],
        height: 4,
        widthPx: 2,
        heightPx: 1,
        rgba: '/wAA/wAAAAA=',
        source: { reference: 'red.png', format: 'PNG', url: red },
      },
    ]);
  });

  test.each<[string, string, DecodedLike | null, string | null]>([
    ['a picture that is not PNG or JPEG is left out', 'data:image/gif;base64,R0lGOD', null, null],
    [
      'pixels that do not fill the picture fail',
      '',
      { width: 2, height: 2, rgba: new Uint8Array(8) },
      'Invalid BCF bitmap: red.png',
    ],
  ])('%s', async (_what, url, image, error) => {
    const run = sceneBitmaps(viewpoint(url || red), [0, 0, 0], async () => image ?? pixels);
    if (error) await expect(run).rejects.toThrow(error);
    else expect(await run).toEqual([]);
  });

  // "Update view" on a restored view captures again: its bitmaps must come back as they were.
  test('a capture gives back the pictures the restore placed; others are left out', async () => {
    const vp = viewpoint(red);
    const records = await sceneBitmaps(vp, [10, 0, 0], async () => pixels);
    const placedByATool = { ...records[0]!, source: { smoke: 1 } };
    expect(viewpointBitmaps([...records, placedByATool], [10, 0, 0])).toEqual({
      bitmaps: vp.bitmaps,
      bitmapData: vp.bitmapData,
    });
    expect(viewpointBitmaps([placedByATool], [10, 0, 0])).toEqual({});

    const host = nativeSavedViewHost({
      capture: async () => ({
        scene: { ...scene([0, 0, 0], [1, 0, 0]), origin: [10, 0, 0], bitmaps: records },
        png: PNG,
      }),
      apply: async () => {},
      notice: () => {},
    });
    const { viewpoint: captured } = await host.capture();
    expect(captured.bitmaps).toEqual(vp.bitmaps);
    expect(captured.bitmapData).toEqual(vp.bitmapData);
  });

  test('the restore sends them with the scene', async () => {
    const applied: BcfScene[] = [];
    const host = nativeSavedViewHost({
      capture: async () => ({ scene: scene([0, 0, 0], [1, 0, 0]), png: PNG }),
      apply: async (s) => void applied.push(s),
      notice: () => {},
      decodeImage: async () => pixels,
    });
    await host.restore({ title: 'Red', viewpoint: viewpoint(red) });
    expect(applied[0]?.bitmaps).toHaveLength(1);
    expect(applied[0]?.camera.projection).toBe('orthographic');
  });
});

type DecodedLike = { width: number; height: number; rgba: Uint8Array };
