import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { Camera } from '../src/viewer/camera/camera';
import {
  NavigationController,
  orthoPanFactor,
  type HoverTarget,
  type NavigationDeps,
} from '../src/viewer/camera/navigation';
import { presetBindings } from '../src/platform/bindings/mouse_bindings';
import { distance, type Vec3 } from '../src/viewer/math/vec3';
import type { Box3 } from '../src/viewer/types';

const W = 800;
const H = 600;

let canvas: HTMLElement;
let controller: NavigationController;
let camera: Camera;
let deps: NavigationDeps & {
  onClick: ReturnType<typeof vi.fn>;
  onDoubleClick: ReturnType<typeof vi.fn>;
  runAction: ReturnType<typeof vi.fn>;
  onInteractionChange: ReturnType<typeof vi.fn>;
};
let surfaceAt: Vec3 | null;
let walking: boolean;
let measuring: boolean;

function makeCamera(): Camera {
  const c = new Camera({ now: () => 0 });
  c.setAspect(W / H);
  c.setPose([0, 0, 100], [0, 0, 0], [0, 1, 0]);
  return c;
}

function setup(extra: Partial<NavigationDeps> = {}) {
  controller?.detach();
  camera = makeCamera();
  deps = {
    camera,
    requestRender: vi.fn(),
    canvasSize: () => ({ width: W, height: H }),
    pickSurface: vi.fn(() => surfaceAt),
    focusPivot: () => null,
    selectionCenter: () => null,
    modelBounds: () => null,
    onClick: vi.fn(),
    onDoubleClick: vi.fn(),
    runAction: vi.fn(),
    isWalking: () => walking,
    measureActive: () => measuring,
    onInteractionChange: vi.fn(),
    mouseBindings: () => presetBindings('quovix'),
    surfaceZoomEnabled: () => false,
    hoverOutlineEnabled: () => false,
    ...extra,
  } as typeof deps;
  controller = new NavigationController(deps);
  controller.attach(canvas);
}

beforeEach(() => {
  canvas = document.createElement('div');
  document.body.appendChild(canvas);
  surfaceAt = [0, 0, 0];
  walking = false;
  measuring = false;
  setup();
});

afterEach(() => {
  controller.detach();
  canvas.remove();
  document.body.innerHTML = '';
  vi.useRealTimers();
});

interface Mods {
  ctrlKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

const mouse = (type: string, x: number, y: number, button = 0, mods: Mods = {}) =>
  canvas.dispatchEvent(
    new MouseEvent(type, {
      clientX: x,
      clientY: y,
      button,
      bubbles: true,
      cancelable: true,
      ...mods,
    }),
  );

function dragPath(points: [number, number][], button = 0, mods: Mods = {}) {
  const [first, ...rest] = points;
  mouse('mousedown', first![0], first![1], button, mods);
  for (const [x, y] of rest) mouse('mousemove', x, y, button, mods);
  const last = points[points.length - 1]!;
  mouse('mouseup', last[0], last[1], button, mods);
}

function wheel(init: WheelEventInit) {
  const e = new WheelEvent('wheel', { clientX: 400, clientY: 300, cancelable: true, ...init });
  canvas.dispatchEvent(e);
  return e;
}

function touch(type: string, points: [number, number][], changed: [number, number][] = points) {
  const e = new TouchEvent(type, { cancelable: true, bubbles: true });
  const list = (pts: [number, number][]) => {
    const items = pts.map(([clientX, clientY]) => ({ clientX, clientY }));
    return Object.assign(items, { item: (i: number) => items[i] ?? null });
  };
  Object.defineProperty(e, 'touches', { value: list(points) });
  Object.defineProperty(e, 'changedTouches', { value: list(changed) });
  canvas.dispatchEvent(e);
}

describe('mouse drags', () => {
  test.each([
    ['no movement', [[400, 300]]],
    [
      '3 px',
      [
        [400, 300],
        [402, 302],
        [403, 300],
      ],
    ],
    [
      'exactly 4 px',
      [
        [400, 300],
        [404, 300],
      ],
    ],
  ] as [string, [number, number][]][])('a press that moves %s is a click', (_n, path) => {
    dragPath(path, 0, { ctrlKey: true });
    const last = path[path.length - 1]!;
    expect(deps.onClick).toHaveBeenCalledWith(last[0], last[1], { ctrl: true, shift: false });
    expect(camera.getPosition()).toEqual([0, 0, 100]);
    expect(deps.onInteractionChange).not.toHaveBeenCalled();
  });

  test('moving more than 4 px orbits, with the grabbing cursor until release, and never clicks', () => {
    mouse('mousedown', 400, 300);
    mouse('mousemove', 405, 300);
    expect(canvas.style.cursor).toBe('grabbing');
    expect(deps.onInteractionChange).toHaveBeenCalledWith(true);
    mouse('mousemove', 450, 300);
    mouse('mouseup', 450, 300);
    expect(deps.onClick).not.toHaveBeenCalled();
    expect(canvas.style.cursor).toBe('');
    expect(deps.onInteractionChange).toHaveBeenLastCalledWith(false);
    // Orbited by the full 50 px from the press point, about the picked surface.
    const ref = makeCamera();
    ref.setOrbitCenter([0, 0, 0]);
    ref.orbit(50, 0);
    expect(distance(camera.getPosition(), ref.getPosition())).toBeLessThan(1e-9);
  });

  test.each([
    ['left', 0, {}, 'grabbing'],
    ['shift+left', 0, { shiftKey: true }, 'move'],
    ['middle', 1, {}, 'move'],
    ['right', 2, {}, 'move'],
  ] as const)('with the default bindings %s drags with cursor %s', (_n, button, mods, cursor) => {
    mouse('mousedown', 400, 300, button, mods);
    mouse('mousemove', 420, 310, button, mods);
    expect(canvas.style.cursor).toBe(cursor);
  });

  test('bindings come from the bindings given: ctrl+left zooms with the navisworks preset', () => {
    setup({ mouseBindings: () => presetBindings('navisworks') });
    dragPath(
      [
        [400, 300],
        [400, 320],
        [400, 340],
      ],
      0,
      { ctrlKey: true },
    );
    // Drag down zooms out: two steps of clamp(20 × 1.5) = 30 each.
    expect(camera.getDistance()).toBeGreaterThan(100);
    expect(deps.onClick).not.toHaveBeenCalled();
  });

  test('a "none" binding neither moves the camera nor clicks when dragged', () => {
    setup({ mouseBindings: () => presetBindings('revit') });
    dragPath(
      [
        [400, 300],
        [450, 300],
      ],
      0,
    );
    expect(camera.getPosition()).toEqual([0, 0, 100]);
    expect(deps.onClick).not.toHaveBeenCalled();
  });

  test.each([
    ['orbit', 0, {}, (c: Camera, d: number) => c.orbit(d, 0)],
    ['pan', 0, { shiftKey: true }, (c: Camera, d: number) => c.pan(d, 0)],
  ] as const)('Alt scales a %s drag to 0.3 of the movement', (_n, button, mods, reference) => {
    dragPath(
      [
        [400, 300],
        [500, 300],
      ],
      button,
      { ...mods, altKey: true },
    );
    const ref = makeCamera();
    ref.setOrbitCenter([0, 0, 0]);
    reference(ref, 30);
    expect(distance(camera.getPosition(), ref.getPosition())).toBeLessThan(1e-9);
  });

  test('in orthographic view a pan follows the orthographic factor', () => {
    camera.setProjectionMode('orthographic');
    camera.setOrthoSize(10);
    const f = orthoPanFactor(camera);
    expect(f).toBeCloseTo(10 / Math.tan(Math.PI / 8) / 100, 12);
    dragPath(
      [
        [400, 300],
        [500, 300],
      ],
      1,
    );
    expect(distance(camera.getTarget(), [0, 0, 0])).toBeCloseTo(100 * f * 100 * 0.001, 9);
  });

  test('a zoom drag is anchored at the press point and clamped per move', () => {
    setup({ mouseBindings: () => presetBindings('navisworks') });
    dragPath(
      [
        [700, 100],
        [700, 40],
        [700, -400],
      ],
      0,
      { ctrlKey: true },
    );
    // −60 px → −90, then −440 px → clamp −100 → the 0.1 limit: zoomed in toward the top right.
    const t = camera.getTarget();
    expect(t[0]).toBeGreaterThan(0);
    expect(t[1]).toBeGreaterThan(0);
  });

  test.each([
    ['the surface under the cursor', { surface: [1, 2, 3] }, [1, 2, 3]],
    ['the focus pivot', { focus: [4, 0, 0] }, [4, 0, 0]],
    ['the selection centre', { selection: [0, 5, 0] }, [0, 5, 0]],
    ['the model centre', { bounds: true }, [1, 1, 1]],
    ['the cursor ray at the target depth', {}, [0, 0, 0]],
  ] as const)('an orbit press pivots about %s', (_n, given, expected) => {
    const g = given as { surface?: Vec3; focus?: Vec3; selection?: Vec3; bounds?: boolean };
    surfaceAt = g.surface ?? null;
    const bounds: Box3 = { min: { x: 0, y: 0, z: 0 }, max: { x: 2, y: 2, z: 2 } };
    setup({
      focusPivot: () => g.focus ?? null,
      selectionCenter: () => g.selection ?? null,
      modelBounds: () => (g.bounds ? bounds : null),
    });
    mouse('mousedown', 400, 300);
    const pivot = camera.getOrbitCenter()!;
    for (let i = 0; i < 3; i++) expect(pivot[i]).toBeCloseTo(expected[i]!, 9);
  });

  test('a near target still puts the last-resort pivot at least 1 ahead', () => {
    surfaceAt = null;
    camera.setPose([0, 0, 0.2], [0, 0, 0]);
    mouse('mousedown', 400, 300);
    expect(camera.getOrbitCenter()![2]).toBeCloseTo(-0.8, 9);
  });

  test('the orbit marker follows the pivot while orbiting and hides at the end', () => {
    const marker = vi.fn();
    setup({ onOrbitMarker: marker });
    dragPath([
      [400, 300],
      [410, 300],
      [420, 300],
    ]);
    const shown = marker.mock.calls.filter(([at]) => at !== null);
    expect(shown.length).toBeGreaterThan(0);
    expect(shown[0]![0].x).toBeCloseTo(400, 6);
    expect(marker).toHaveBeenLastCalledWith(null);
  });

  test('a second button during a drag neither restarts nor ends it', () => {
    mouse('mousedown', 400, 300);
    mouse('mousemove', 440, 300);
    mouse('mousedown', 440, 300, 2);
    mouse('mouseup', 440, 300, 2);
    expect(canvas.style.cursor).toBe('grabbing');
    mouse('mouseup', 440, 300);
    expect(canvas.style.cursor).toBe('');
    expect(deps.onInteractionChange.mock.calls).toEqual([[true], [false]]);
    expect(deps.onClick).not.toHaveBeenCalled();
  });

  test('leaving the canvas ends the drag without a click', () => {
    mouse('mousedown', 400, 300);
    mouse('mousemove', 440, 300);
    canvas.dispatchEvent(new MouseEvent('mouseleave'));
    expect(canvas.style.cursor).toBe('');
    expect(deps.onInteractionChange).toHaveBeenLastCalledWith(false);
    const after = camera.getPosition();
    mouse('mousemove', 500, 300);
    mouse('mouseup', 500, 300);
    expect(camera.getPosition()).toBe(after);
    expect(deps.onClick).not.toHaveBeenCalled();
  });

  test('the marquee takes a left press in marquee mode; the middle button then orbits', () => {
    const marquee = { press: vi.fn(() => true), move: vi.fn(), release: vi.fn(), cancel: vi.fn() };
    setup({ navigationMode: () => 'marquee', marquee });
    dragPath([
      [10, 10],
      [200, 200],
    ]);
    expect(marquee.press).toHaveBeenCalledWith(10, 10, expect.objectContaining({ button: 0 }));
    expect(marquee.move).toHaveBeenCalledWith(200, 200);
    expect(marquee.release).toHaveBeenCalledWith(200, 200);
    expect(camera.getPosition()).toEqual([0, 0, 100]);
    mouse('mousedown', 400, 300, 1);
    mouse('mousemove', 440, 300, 1);
    expect(canvas.style.cursor).toBe('grabbing');
  });

  test('the marquee is skipped while measuring', () => {
    const marquee = { press: vi.fn(() => true), move: vi.fn(), release: vi.fn(), cancel: vi.fn() };
    measuring = true;
    setup({ navigationMode: () => 'marquee', marquee });
    dragPath([
      [400, 300],
      [400, 300],
    ]);
    expect(marquee.press).not.toHaveBeenCalled();
    expect(deps.onClick).toHaveBeenCalled();
  });

  test('in pan navigation mode the left orbit becomes a pan', () => {
    setup({ navigationMode: () => 'pan' });
    mouse('mousedown', 400, 300);
    mouse('mousemove', 440, 300);
    expect(canvas.style.cursor).toBe('move');
  });

  test('a markup stroke takes the press, and leaving the canvas cancels it', () => {
    const markup = { press: vi.fn(() => true), move: vi.fn(), release: vi.fn(), cancel: vi.fn() };
    setup({ markup });
    mouse('mousedown', 50, 50);
    mouse('mousemove', 60, 60);
    canvas.dispatchEvent(new MouseEvent('mouseleave'));
    expect(markup.move).toHaveBeenCalledWith(60, 60);
    expect(markup.cancel).toHaveBeenCalled();
    expect(markup.release).not.toHaveBeenCalled();
  });

  test('double click opens the element unless measuring or markup took it', () => {
    const markup = {
      press: () => false,
      move: vi.fn(),
      release: vi.fn(),
      cancel: vi.fn(),
      doubleClick: vi.fn((x: number) => x < 100),
    };
    setup({ markup });
    mouse('dblclick', 300, 200);
    expect(deps.onDoubleClick).toHaveBeenCalledWith(300, 200);
    mouse('dblclick', 50, 50);
    expect(deps.onDoubleClick).toHaveBeenCalledTimes(1);
    measuring = true;
    mouse('dblclick', 300, 200);
    expect(deps.onDoubleClick).toHaveBeenCalledTimes(1);
  });

  test('the context menu is suppressed and ends a measurement chain', () => {
    const finishMeasure = vi.fn();
    setup({ finishMeasure });
    const menu = () => {
      const e = new MouseEvent('contextmenu', { cancelable: true });
      canvas.dispatchEvent(e);
      return e;
    };
    expect(menu().defaultPrevented).toBe(true);
    expect(finishMeasure).not.toHaveBeenCalled();
    measuring = true;
    menu();
    expect(finishMeasure).toHaveBeenCalledTimes(1);
  });

  test.each<[string, { button: number; walk?: boolean; measure?: boolean }, boolean]>([
    ['a right click', { button: 2 }, true],
    ['a middle click', { button: 1 }, false],
    ['a right click while measuring', { button: 2, measure: true }, false],
    ['a right click while walking', { button: 2, walk: true }, false],
  ])('the canvas menu after %s', (_label, c, asked) => {
    const onContextClick = vi.fn();
    setup({ onContextClick });
    walking = c.walk === true;
    measuring = c.measure === true;
    dragPath([[300, 200]], c.button);
    expect(onContextClick.mock.calls).toEqual(asked ? [[300, 200]] : []);
    expect(deps.onClick).not.toHaveBeenCalled();
  });

  test('detached, the controller hears nothing', () => {
    controller.detach();
    dragPath([
      [400, 300],
      [450, 300],
    ]);
    wheel({ deltaY: 50 });
    expect(camera.getPosition()).toEqual([0, 0, 100]);
  });
});

describe('wheel', () => {
  test.each([
    [3, 1.024],
    [-3, 0.976],
  ])('a line-mode wheel of deltaY %d becomes 48 and zooms by %d', (deltaY, factor) => {
    camera.setProjectionMode('orthographic');
    const size = camera.getOrthoSize();
    const e = wheel({ deltaY, deltaMode: 1 });
    expect(e.defaultPrevented).toBe(true);
    expect(camera.getOrthoSize()).toBeCloseTo(size * factor, 9);
    expect(camera.getDistance()).toBeCloseTo(100, 9);
  });

  test.each([
    ['pixels', { deltaY: 30 }, 1.015],
    ['deltaX when deltaY is 0', { deltaX: 30 }, 1.015],
    ['pixels clamped to 100', { deltaY: 900 }, 1.05],
    ['a page (canvas height)', { deltaY: 1, deltaMode: 2 }, 1.05],
    ['Alt', { deltaY: 100, altKey: true }, 1.015],
  ] as const)('wheel in %s', (_n, init, factor) => {
    camera.setProjectionMode('orthographic');
    const size = camera.getOrthoSize();
    wheel(init);
    expect(camera.getOrthoSize()).toBeCloseTo(size * factor, 9);
  });

  test('a page wheel without a known height takes 800 px', () => {
    setup({ canvasSize: () => ({ width: 0, height: 0 }) });
    camera.setProjectionMode('orthographic');
    const size = camera.getOrthoSize();
    wheel({ deltaY: 0.05, deltaMode: 2 });
    expect(camera.getOrthoSize()).toBeCloseTo(size * 1.02, 9);
  });

  test.each([
    ['none', {}, 'zoom'],
    ['shift', { shiftKey: true }, 'panV'],
    ['ctrl', { ctrlKey: true }, 'panH'],
  ] as const)('wheel bindings of the blender preset: %s does %s', (_n, mods, action) => {
    setup({ mouseBindings: () => presetBindings('blender') });
    wheel({ deltaY: 40, ...mods });
    const t = camera.getTarget();
    if (action === 'zoom') {
      expect(camera.getDistance()).not.toBeCloseTo(100, 6);
    } else if (action === 'panV') {
      expect(Math.abs(t[1])).toBeCloseTo(20 * 100 * 0.001, 9);
      expect(t[0]).toBeCloseTo(0, 12);
    } else {
      expect(Math.abs(t[0])).toBeCloseTo(20 * 100 * 0.001, 9);
      expect(t[1]).toBeCloseTo(0, 12);
    }
  });

  test('surface zoom casts once and reuses the point while pointer and pose stay put', () => {
    let now = 1000;
    surfaceAt = [0, 0, 50];
    setup({ surfaceZoomEnabled: () => true, now: () => now });
    wheel({ deltaY: -100 });
    wheel({ deltaY: -100 });
    now += 300;
    wheel({ deltaY: -100 });
    expect(deps.pickSurface).toHaveBeenCalledTimes(1);
    // The eye approached the surface without the view turning.
    expect(camera.getPosition()[2]).toBeLessThan(100);
    expect(camera.getPosition()[2]).toBeGreaterThan(50);
    now += 401;
    wheel({ deltaY: -100 });
    expect(deps.pickSurface).toHaveBeenCalledTimes(2);
    wheel({ deltaY: -100, clientX: 410 });
    expect(deps.pickSurface).toHaveBeenCalledTimes(3);
    camera.pan(5, 0);
    wheel({ deltaY: -100, clientX: 410 });
    expect(deps.pickSurface).toHaveBeenCalledTimes(4);
  });

  test('surface zoom is skipped when off and when zooming out', () => {
    wheel({ deltaY: -100 });
    setup({ surfaceZoomEnabled: () => true });
    wheel({ deltaY: 100 });
    expect(deps.pickSurface).not.toHaveBeenCalled();
  });
});

describe('touch', () => {
  test('a tap that moved less than 4 px is a click', () => {
    touch('touchstart', [[300, 200]]);
    touch('touchmove', [[302, 201]]);
    touch('touchend', [], [[302, 201]]);
    expect(deps.onClick).toHaveBeenCalledWith(300, 200, { ctrl: false, shift: false });
    expect(camera.getPosition()).toEqual([0, 0, 100]);
  });

  test('one finger orbits about the surface under it', () => {
    touch('touchstart', [[400, 300]]);
    touch('touchmove', [[430, 300]]);
    touch('touchend', [], [[430, 300]]);
    expect(deps.onClick).not.toHaveBeenCalled();
    const ref = makeCamera();
    ref.setOrbitCenter([0, 0, 0]);
    ref.orbit(30, 0);
    expect(distance(camera.getPosition(), ref.getPosition())).toBeLessThan(1e-9);
  });

  test('two fingers moving apart zoom in at their midpoint, and their motion pans', () => {
    touch('touchstart', [
      [380, 300],
      [420, 300],
    ]);
    touch('touchmove', [
      [340, 300],
      [460, 300],
    ]);
    expect(distance(camera.getPosition(), [0, 0, 0])).toBeCloseTo(100 * 0.96, 9);
    const before = camera.getTarget();
    touch('touchmove', [
      [340, 340],
      [460, 340],
    ]);
    expect(camera.getTarget()[1]).toBeGreaterThan(before[1]);
  });

  test('lifting one of two fingers carries on as an orbit without a tap', () => {
    touch('touchstart', [
      [380, 300],
      [420, 300],
    ]);
    touch('touchend', [[380, 300]], [[420, 300]]);
    const before = camera.getPosition();
    touch('touchmove', [[382, 300]]);
    expect(camera.getPosition()).not.toEqual(before);
    touch('touchend', [], [[382, 300]]);
    expect(deps.onClick).not.toHaveBeenCalled();
  });

  test('one finger on markup draws markup', () => {
    const markup = { press: vi.fn(() => true), move: vi.fn(), release: vi.fn(), cancel: vi.fn() };
    setup({ markup });
    touch('touchstart', [[100, 100]]);
    touch('touchmove', [[150, 120]]);
    touch('touchend', [], [[150, 120]]);
    expect(markup.move).toHaveBeenCalledWith(150, 120);
    expect(markup.release).toHaveBeenCalledWith(150, 120);
    expect(camera.getPosition()).toEqual([0, 0, 100]);
    expect(deps.onClick).not.toHaveBeenCalled();
  });
});

describe('keyboard shortcuts', () => {
  const key = (init: KeyboardEventInit, target: EventTarget = document.body) => {
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e;
  };

  test.each([
    ['f', { code: 'KeyF', key: 'f' }, 'zoomSelection'],
    ['z', { code: 'KeyZ', key: 'z' }, 'fitAll'],
    ['numpad 1', { code: 'Numpad1', key: '1' }, 'viewTop'],
    ['shift+h', { code: 'KeyH', key: 'H', shiftKey: true }, 'showAll'],
  ] as const)('%s runs %s', (_n, init, action) => {
    const e = key(init);
    expect(deps.runAction).toHaveBeenCalledWith(action);
    expect(e.defaultPrevented).toBe(true);
  });

  test('a key without an action is left alone', () => {
    const e = key({ code: 'KeyQ', key: 'q' });
    expect(deps.runAction).not.toHaveBeenCalled();
    expect(e.defaultPrevented).toBe(false);
  });

  test.each([
    ['typing in a text field', 'input'],
    ['typing in a text area', 'textarea'],
    ['typing in editable text', 'editable'],
  ])('shortcuts are ignored while %s', (_n, kind) => {
    let field: HTMLElement;
    if (kind === 'editable') {
      field = document.createElement('div');
      field.setAttribute('contenteditable', 'true');
      field.appendChild(document.createElement('span'));
    } else {
      field = document.createElement(kind);
    }
    document.body.appendChild(field);
    key({ code: 'KeyF', key: 'f' }, field.firstElementChild ?? field);
    expect(deps.runAction).not.toHaveBeenCalled();
  });

  test('a checkbox with focus does not block shortcuts', () => {
    const box = document.createElement('input');
    box.type = 'checkbox';
    document.body.appendChild(box);
    key({ code: 'KeyF', key: 'f' }, box);
    expect(deps.runAction).toHaveBeenCalledWith('zoomSelection');
  });

  test.each([
    ['repeated', () => key({ code: 'KeyF', key: 'f', repeat: true })],
    [
      'consumed by another handler',
      () => {
        const e = new KeyboardEvent('keydown', { code: 'KeyF', key: 'f', cancelable: true });
        e.preventDefault();
        window.dispatchEvent(e);
      },
    ],
    [
      'pressed while walking',
      () => {
        walking = true;
        key({ code: 'KeyF', key: 'f' });
      },
    ],
    [
      'pressed during chord capture',
      () => {
        setup({ chordCaptureActive: () => true });
        key({ code: 'KeyF', key: 'f' });
      },
    ],
  ])('a key %s is ignored', (_n, send) => {
    send();
    expect(deps.runAction).not.toHaveBeenCalled();
  });

  test("the user's overrides decide the action", () => {
    setup({ keyOverrides: () => ({ fitAll: 'f', zoomSelection: '' }) });
    key({ code: 'KeyF', key: 'f' });
    expect(deps.runAction).toHaveBeenCalledWith('fitAll');
  });
});

describe('hover outline', () => {
  function hoverSetup() {
    vi.useFakeTimers();
    let now = 0;
    const resolvers: ((t: HoverTarget | null) => void)[] = [];
    const hover = vi.fn(
      (_x: number, _y: number) => new Promise<HoverTarget | null>((r) => resolvers.push(r)),
    );
    const onHover = vi.fn();
    setup({ hover, onHover, hoverOutlineEnabled: () => true, now: () => now });
    return {
      hover,
      onHover,
      resolvers,
      advance: async (ms: number) => {
        now += ms;
        await vi.advanceTimersByTimeAsync(ms);
      },
    };
  }

  test('one pick in flight; the latest position is picked once it returns', async () => {
    const h = hoverSetup();
    mouse('mousemove', 10, 10);
    expect(h.hover).toHaveBeenCalledTimes(1);
    await h.advance(100);
    mouse('mousemove', 20, 20);
    mouse('mousemove', 30, 30);
    expect(h.hover).toHaveBeenCalledTimes(1);
    h.resolvers[0]!({ id: 7, modelIndex: 0 });
    await h.advance(0);
    expect(h.onHover).toHaveBeenLastCalledWith({ id: 7, modelIndex: 0 });
    expect(h.hover).toHaveBeenCalledTimes(2);
    expect(h.hover).toHaveBeenLastCalledWith(30, 30);
  });

  test('picks at most once per 50 ms, then at the latest position', async () => {
    const h = hoverSetup();
    mouse('mousemove', 10, 10);
    h.resolvers[0]!(null);
    await h.advance(10);
    mouse('mousemove', 11, 11);
    mouse('mousemove', 12, 12);
    expect(h.hover).toHaveBeenCalledTimes(1);
    await h.advance(39);
    expect(h.hover).toHaveBeenCalledTimes(1);
    await h.advance(1);
    expect(h.hover).toHaveBeenCalledTimes(2);
    expect(h.hover).toHaveBeenLastCalledWith(12, 12);
  });

  test('a drag clears the hover and drops the answer of a pick in flight', async () => {
    const h = hoverSetup();
    mouse('mousemove', 10, 10);
    mouse('mousedown', 400, 300);
    mouse('mousemove', 420, 300);
    expect(h.onHover).toHaveBeenLastCalledWith(null);
    h.resolvers[0]!({ id: 3, modelIndex: 1 });
    await h.advance(0);
    expect(h.onHover).not.toHaveBeenCalledWith({ id: 3, modelIndex: 1 });
  });

  test('leaving the canvas clears the hover', async () => {
    const h = hoverSetup();
    mouse('mousemove', 10, 10);
    h.resolvers[0]!({ id: 3, modelIndex: 1 });
    await h.advance(0);
    canvas.dispatchEvent(new MouseEvent('mouseleave'));
    expect(h.onHover).toHaveBeenLastCalledWith(null);
  });

  test('nothing is picked with the setting off', () => {
    const hover = vi.fn(async () => null);
    setup({ hover, onHover: vi.fn(), hoverOutlineEnabled: () => false });
    mouse('mousemove', 10, 10);
    expect(hover).not.toHaveBeenCalled();
  });
});
