import { afterEach, describe, expect, test } from 'vitest';
import { focusStore } from '../src/data/stores/focus';
import { hiddenStore } from '../src/data/stores/hidden';
import { isolationGroups, isolationStore } from '../src/data/stores/isolation';
import { selection, selectionStore } from '../src/data/stores/selection';
import { xrayStore } from '../src/data/stores/xray';
import { resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import { t } from '../src/translations';
import { ClipBoxStore } from '../src/viewer/section/clip_box_store';
import { SectionStore } from '../src/viewer/section/section_store';
import {
  CANVAS_COMMANDS,
  fitClipBoxToNewSelection,
  forgetReplacedFilters,
  runCanvasCommand,
  runShortcut,
  type CanvasCommandDeps,
} from '../src/viewer/selection/commands';
import { box, boxScene } from './selection_fakes';

// Model "a" has elements 1-3 and 20 with geometry and 4 without; model "b" has 10. Element 2
// aggregates 20, and the canvas commands leave the parts of a selected element out.
const scene = boxScene({
  1: box([0, 0, 0], [1, 1, 1]),
  2: box([2, 0, 0], [3, 1, 1]),
  3: box([4, 0, 0], [5, 1, 1]),
  10: box([10, 10, 10], [11, 11, 11]),
  20: box([2, 2, 0], [3, 3, 1]),
});

function makeDeps(): CanvasCommandDeps & { modes: string[] } {
  const modes: string[] = [];
  return {
    modes,
    scene: () => scene,
    modelOfFile: (id) =>
      id === 'a'
        ? { name: 'House.ifc', elementIds: [1, 2, 3, 4, 20] }
        : id === 'b'
          ? { name: 'Site.ifc', elementIds: [10] }
          : null,
    section: new SectionStore(),
    clip: new ClipBoxStore(),
    setNavigationMode: (m) => modes.push(m),
    requestRender: () => {},
  };
}

afterEach(() => {
  forgetReplacedFilters();
  resetHubKeys();
  sharedState.reset();
});

const sorted = (ids: Iterable<number>) => [...ids].sort((a, b) => a - b);

describe('canvas commands', () => {
  test('hide with a model file selected hides every element of that model with geometry', () => {
    selectionStore.selectFile('a');
    runCanvasCommand('hide', makeDeps());
    expect(sorted(hiddenStore.userHiddenIds())).toEqual([1, 2, 3, 20]);
    expect(selection.value.selectedFileModelId).toBeNull();
  });

  test('hide takes the selected element with its group, not its parts, then clears', () => {
    selectionStore.selectGroup(2, [3]);
    runCanvasCommand('hide', makeDeps());
    expect(sorted(hiddenStore.userHiddenIds())).toEqual([2, 3]);
    expect(selection.value.selectedId).toBeNull();
    runCanvasCommand('showAll', makeDeps());
    expect(hiddenStore.userHiddenIds()).toEqual([]);
  });

  test('isolate twice restores the filters that were active before', () => {
    const deps = makeDeps();
    isolationStore.set([{ key: 'storey', ids: [1, 2, 3, 10], label: 'Level 1' }]);
    selectionStore.selectMany([1, 3]);
    runCanvasCommand('isolate', deps);
    expect(isolationGroups.value).toEqual([
      { key: 'iso-sel', ids: [1, 3], label: '2 elements selected' },
    ]);
    runCanvasCommand('isolate', deps);
    expect(isolationGroups.value).toEqual([
      { key: 'storey', ids: [1, 2, 3, 10], label: 'Level 1' },
    ]);
  });

  test('isolating another selection replaces the isolated set', () => {
    const deps = makeDeps();
    selectionStore.select(1);
    runCanvasCommand('isolate', deps);
    selectionStore.select(3);
    runCanvasCommand('isolate', deps);
    expect(isolationGroups.value.map((g) => g.ids)).toEqual([[3]]);
    runCanvasCommand('isolate', deps);
    expect(isolationGroups.value).toEqual([]);
  });

  test.each([
    ['a model file', () => selectionStore.selectFile('b'), 'Site.ifc'],
    ['a multi-selection', () => selectionStore.selectMany([1, 2, 3]), '3 elements selected'],
    ['one element', () => selectionStore.select(1), 'Selection'],
  ])('the isolate filter of %s is labelled %s', (_name, select, label) => {
    select();
    runCanvasCommand('isolate', makeDeps());
    expect(isolationGroups.value[0]?.label).toBe(label);
  });

  test('X-ray toggles the targets and clears the selection', () => {
    const deps = makeDeps();
    selectionStore.selectMany([1, 2]);
    runCanvasCommand('xray', deps);
    expect(sorted(xrayStore.ids())).toEqual([1, 2]);
    expect(selection.value.multi).toEqual([]);
    selectionStore.selectMany([1, 2]);
    runCanvasCommand('xray', deps);
    expect(xrayStore.ids()).toEqual([]);
    selectionStore.select(3);
    runCanvasCommand('xray', deps);
    runCanvasCommand('clearXray', deps);
    expect(xrayStore.ids()).toEqual([]);
  });

  test('focus takes exactly the targets; again or with nothing selected it clears', () => {
    const deps = makeDeps();
    selectionStore.select(1);
    runCanvasCommand('focus', deps);
    selectionStore.select(3);
    runCanvasCommand('focus', deps);
    expect(focusStore.ids()).toEqual([3]);
    runCanvasCommand('focus', deps);
    expect(focusStore.ids()).toEqual([]);
    runCanvasCommand('focus', deps);
    selectionStore.clear();
    runCanvasCommand('focus', deps);
    expect(focusStore.ids()).toEqual([]);
  });

  test('clear filters keeps what the user hid', () => {
    const deps = makeDeps();
    hiddenStore.hide(10);
    selectionStore.select(1);
    runCanvasCommand('isolate', deps);
    runCanvasCommand('clearFilters', deps);
    expect(isolationGroups.value).toEqual([]);
    expect(hiddenStore.userHiddenIds()).toEqual([10]);
  });

  test('the clip box fits the selection, else the whole model', () => {
    const deps = makeDeps();
    deps.clip.setMargin(0);
    selectionStore.select(1);
    runCanvasCommand('clipBox', deps);
    expect(deps.clip.box()).toEqual({ min: [0, 0, 0], max: [1, 1, 1] });
    runCanvasCommand('clipBox', deps);
    expect(deps.clip.state.value.enabled).toBe(false);
    selectionStore.clear();
    runCanvasCommand('clipBox', deps);
    expect(deps.clip.box()).toEqual({ min: [0, 0, 0], max: [11, 11, 11] });
  });

  test('a clip box switched on without a base takes the next selection', () => {
    const deps = makeDeps();
    deps.clip.setMargin(0);
    deps.clip.toggle(null);
    expect(fitClipBoxToNewSelection(deps)).toBe(false);
    selectionStore.select(10);
    expect(fitClipBoxToNewSelection(deps)).toBe(true);
    expect(deps.clip.box()).toEqual({ min: [10, 10, 10], max: [11, 11, 11] });
    selectionStore.select(1);
    expect(fitClipBoxToNewSelection(deps)).toBe(false);
    expect(deps.clip.box()).toEqual({ min: [10, 10, 10], max: [11, 11, 11] });
  });

  test('section toggles the plane; rectangle select switches to the marquee mode', () => {
    const deps = makeDeps();
    runCanvasCommand('section', deps);
    expect(deps.section.state.value.enabled).toBe(true);
    runCanvasCommand('rectangleSelect', deps);
    expect(deps.modes).toEqual(['marquee']);
  });

  test('shortcuts run their commands and leave the others to the caller', () => {
    const deps = makeDeps();
    selectionStore.select(1);
    expect(runShortcut('hideSelection', deps)).toBe(true);
    expect(hiddenStore.userHiddenIds()).toEqual([1]);
    expect(runShortcut('fitAll', deps)).toBe(false);
  });

  test('every command shows its tooltip', () => {
    const tips = Object.fromEntries(CANVAS_COMMANDS.map((c) => [c.id, t(c.tooltipKey)]));
    expect(tips).toEqual({
      hide: 'Hide selection — restore with “Show all”',
      showAll: 'Show all hidden elements',
      isolate: 'Isolate selection — show only this, hide the rest',
      xray: 'X-Ray selection — see through it without hiding',
      focus: 'Focus selection — keep it as it is and fade the rest to context',
      clearFilters: 'Clear active filters; keep manually hidden elements hidden',
      clearXray: 'Clear X-Ray — make transparent elements solid again',
      clearFocus: 'Clear focus — bring the rest of the model back to solid',
      section: 'Section plane (clipping)',
      clipBox: 'Clip box — isolate a cube around the selected element',
      rectangleSelect:
        'Rectangle select: drag left→right for a window (only what fits entirely inside), right→left to cross (anything it touches). Shift removes from the selection, Ctrl adds. Middle drag orbits, right drag pans.',
    });
  });
});
