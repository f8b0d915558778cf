import { act } from 'preact/test-utils';
import { render } from 'preact';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { closeExplain, explainState } from '../src/data/filter/explain';
import { FederationRegistry } from '../src/data/federation_registry';
import { defaultRule, type FilterRule } from '../src/data/filter/rules';
import { resetFilterPanel, rules } from '../src/panels/filter/filter_state';
import { t } from '../src/translations';
import { Camera } from '../src/viewer/camera/camera';
import { CanvasTools } from '../src/shell/host/canvas_tools';
import { ExplainFilterEntry } from '../src/shell/host/ExplainMenu';
import { explainMenu, placeMenu } from '../src/shell/host/explain_menu';
import { ModelsRegistry, type OpenModel } from '../src/shell/host/models';
import { dataOf, openHouse } from './filter_house';
import { fakeRenderer } from './viewer_host_fakes';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement | null = null;
let detach: (() => void) | null = null;
let tools: CanvasTools | null = null;

afterEach(() => {
  detach?.();
  detach = null;
  tools?.dispose();
  tools = null;
  if (root) tearDownView(root, null);
  root = null;
  closeExplain();
  resetFilterPanel();
});

const walls: FilterRule = { kind: 'ifcType', values: ['IfcWallStandardCase'], op: 'in' };
const SOUTH_WALL = 40;

// The viewer with the sample house open; the element under (100, 80) is the south wall, nothing
// is anywhere else.
function mount(): { canvas: HTMLCanvasElement; model: OpenModel; el: HTMLElement } {
  const registry = new ModelsRegistry(new FederationRegistry());
  const model = registry.add({
    name: 'house.ifc',
    store: dataOf(openHouse()),
    maxExpressId: 3000,
    fileSizeMb: 1,
  });
  const renderer = fakeRenderer();
  const camera = new Camera({ now: () => 0 });
  camera.setPose([0, 0, 20], [0, 0, 0], [0, 1, 0]);
  renderer.getCamera = () => camera;
  renderer.pick = async (x, y) =>
    x === 100 && y === 80
      ? {
          expressId: model.offset + SOUTH_WALL,
          modelIndex: 0,
          kind: 'mesh',
          point: null,
          normal: null,
        }
      : null;
  const canvas = document.createElement('canvas');
  const made = new CanvasTools(() => registry.models.peek());
  tools = made;
  root = newRoot();
  root.append(canvas);
  detach = made.attach(canvas, renderer, { requestRender: () => {}, modelBounds: () => null });
  const el = document.createElement('div');
  root.append(el);
  act(() => render(<ExplainFilterEntry tools={made} registry={registry} />, el));
  return { canvas, model, el };
}

const mouse = (canvas: HTMLCanvasElement, type: string, x: number, y: number, button = 2) =>
  canvas.dispatchEvent(new MouseEvent(type, { button, clientX: x, clientY: y, bubbles: true }));

async function rightClick(canvas: HTMLCanvasElement, x: number, y: number, moveTo?: number) {
  await act(async () => {
    mouse(canvas, 'mousedown', x, y);
    mouse(canvas, 'contextmenu', x, y);
    if (moveTo !== undefined) mouse(canvas, 'mousemove', moveTo, y);
    mouse(canvas, 'mouseup', moveTo ?? x, y);
    await Promise.resolve();
  });
}

const menuOf = (el: HTMLElement) => el.querySelector<HTMLElement>('[role="menu"]');

describe('explaining the filter from the canvas', () => {
  test('a right click on an element with rules opens the menu at the pointer', async () => {
    rules.value = [walls];
    const { canvas, el } = mount();
    await rightClick(canvas, 100, 80);
    const menu = menuOf(el)!;
    expect(menu.style.left).toBe('100px');
    expect(menu.style.top).toBe('80px');
    const entries = menu.querySelectorAll('[role="menuitem"]');
    expect([...entries].map((e) => e.textContent)).toEqual([t('presets.explainFilter')]);
  });

  test.each<[string, FilterRule[], number, number | undefined]>([
    ['without rules', [], 100, undefined],
    ["with only the editor's untouched class row", [defaultRule('ifcType')], 100, undefined],
    ['on empty space', [walls], 300, undefined],
    ['after a right drag (a pan)', [walls], 100, 160],
  ])('no menu %s', async (_label, given, x, moveTo) => {
    rules.value = given;
    const { canvas, el } = mount();
    await rightClick(canvas, x, 80, moveTo);
    expect(menuOf(el)).toBeNull();
    expect(explainMenu.value).toBeNull();
  });

  test('the entry explains the filter for the picked element and closes the menu', async () => {
    rules.value = [walls, { kind: 'name', op: 'startsWith', value: 'North' }];
    const { canvas, model, el } = mount();
    await rightClick(canvas, 100, 80);
    act(() => el.querySelector<HTMLButtonElement>('[data-explain-filter]')!.click());
    expect(menuOf(el)).toBeNull();
    const id = model.offset + SOUTH_WALL;
    expect(explainState.value).toEqual({ inspectId: id, error: null, trace: null });
    await vi.waitFor(() => expect(explainState.value.trace).not.toBeNull());
    await act(() => Promise.resolve());
    const state = explainState.value;
    expect(state.inspectId).toBe(id);
    expect(state.trace?.map((e) => [e.id, e.rule.kind, e.passed, e.actual])).toEqual([
      [id, 'ifcType', true, 'IfcWallStandardCase'],
      [id, 'name', false, 'South wall'],
    ]);
    const dialog = el.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain(`${t('presets.inspectionHint')} #${id}`);
  });

  test('Escape closes the menu without explaining anything', async () => {
    rules.value = [walls];
    const { canvas, el } = mount();
    await rightClick(canvas, 100, 80);
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(menuOf(el)).toBeNull();
    expect(explainState.value.inspectId).toBeNull();
  });

  test.each<[string, [number, number], { left: number; top: number }]>([
    ['inside the canvas', [100, 80], { left: 100, top: 80 }],
    ['near the right edge', [750, 80], { left: 640, top: 80 }],
    ['near the bottom edge', [100, 590], { left: 100, top: 560 }],
    ['in the corner of a canvas smaller than the menu', [10, 10], { left: 0, top: 0 }],
  ])('a menu opened %s stays inside it', (label, [x, y], expected) => {
    const box = label.includes('smaller') ? { w: 100, h: 20 } : { w: 800, h: 600 };
    expect(placeMenu(x, y, { w: 160, h: 40 }, box)).toEqual(expected);
  });
});
