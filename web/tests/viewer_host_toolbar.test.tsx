import { afterEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { isolationGroups } from '../src/data/stores/isolation';
import { selectionStore } from '../src/data/stores/selection';
import { hubValue } from '../src/platform/hub_keys';
import { t } from '../src/translations';
import { CanvasTools } from '../src/shell/host/canvas_tools';
import { CanvasToolbar } from '../src/shell/host/CanvasToolbar';
import { PRECISE_STORAGE_KEY } from '../src/viewer/measure/precise';
import { sectionStore } from '../src/viewer/section/section_store';
import { forgetReplacedFilters } from '../src/viewer/selection/commands';
import { hiddenIdSet } from '../src/viewer/selection/frame_inputs';
import { sanitizeWalkSettings, WALK_KEY } from '../src/viewer/walk/settings';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement | null = null;
let tools: CanvasTools | null = null;

afterEach(() => {
  tools?.dispose();
  tools = null;
  sectionStore.reset();
  forgetReplacedFilters();
  localStorage.clear();
  if (root) tearDownView(root, null);
  root = null;
});

function mount(): { tools: CanvasTools; el: HTMLElement } {
  tools = new CanvasTools(() => []);
  root = newRoot();
  const made = tools;
  act(() => render(<CanvasToolbar tools={made} />, root!));
  return { tools: made, el: root };
}

const button = (el: HTMLElement, id: string) =>
  el.querySelector<HTMLButtonElement>(`[data-tool="${id}"]`)!;

describe('the canvas tool bar', () => {
  test.each([
    ['hide', 'canvas.tipHide'],
    ['showAll', 'canvas.tipShowAll'],
    ['isolate', 'canvas.tipIsolate'],
    ['xray', 'canvas.tipXray'],
    ['focus', 'canvas.tipFocus'],
    ['clearFilters', 'canvas.tipClearFilters'],
    ['rectangleSelect', 'canvas.tipMarquee'],
    ['clipBox', 'canvas.section.tipClipBox'],
    ['section', 'canvas.tipSection'],
    ['measure', 'canvas.tipMeasure'],
    ['projection', 'canvas.tipProjection'],
    ['fitAll', 'canvas.tipFitAll'],
  ])('the %s button carries its tooltip', (id, key) => {
    const { el } = mount();
    expect(button(el, id).title).toBe(t(key));
  });

  test('hide hides the selected element; isolating twice gives the view back', () => {
    const { el } = mount();
    act(() => selectionStore.select(40));
    act(() => button(el, 'isolate').click());
    expect(isolationGroups.value.map((g) => g.ids)).toEqual([[40]]);
    expect(button(el, 'isolate').getAttribute('aria-pressed')).toBe('true');
    act(() => button(el, 'isolate').click());
    expect(isolationGroups.value).toEqual([]);
    act(() => button(el, 'hide').click());
    expect(hiddenIdSet.value.has(40)).toBe(true);
    act(() => button(el, 'showAll').click());
    expect(hiddenIdSet.value.has(40)).toBe(false);
  });

  test('the section button switches the plane and shows its axis, position and flip', () => {
    const { el } = mount();
    act(() => button(el, 'section').click());
    expect(sectionStore.state.value.enabled).toBe(true);
    const panel = el.querySelector('[data-section-panel]')!;
    expect(panel).not.toBeNull();
    act(() => panel.querySelector<HTMLButtonElement>('[data-section-axis="front"]')!.click());
    expect(sectionStore.state.value.axis).toBe('front');
    const flip = panel.querySelector<HTMLInputElement>('input[name="sectionFlip"]')!;
    act(() => {
      flip.checked = true;
      flip.dispatchEvent(new Event('change'));
    });
    expect(sectionStore.state.value.flipped).toBe(true);
    act(() => button(el, 'section').click());
    expect(sectionStore.state.value.enabled).toBe(false);
    expect(el.querySelector('[data-section-panel]')).toBeNull();
  });

  test('measuring opens its bar in precise mode and stops when another panel opens', () => {
    const { tools, el } = mount();
    act(() => button(el, 'measure').click());
    expect(el.querySelector('[data-measure-bar]')).not.toBeNull();
    expect(tools.measureStore.state.value.active).toBe(true);
    expect(localStorage.getItem(PRECISE_STORAGE_KEY)).toBe('1');
    act(() => button(el, 'sun').click());
    expect(tools.measureStore.state.value.active).toBe(false);
    expect(el.querySelector('[data-measure-bar]')).toBeNull();
    expect(el.querySelector('.sun-sky-panel')).not.toBeNull();
  });

  test('walk switches the shared walk setting on and off', () => {
    const { el } = mount();
    const active = () => sanitizeWalkSettings(hubValue(WALK_KEY).value).active;
    act(() => button(el, 'walk').click());
    expect(active()).toBe(true);
    act(() => button(el, 'walk').click());
    expect(active()).toBe(false);
  });

  test('rectangle selection is a mode the select button leaves', () => {
    const { tools, el } = mount();
    act(() => button(el, 'rectangleSelect').click());
    expect(tools.mode.value).toBe('marquee');
    expect(button(el, 'rectangleSelect').getAttribute('aria-pressed')).toBe('true');
    act(() => button(el, 'select').click());
    expect(tools.mode.value).toBe('orbit');
  });
});
