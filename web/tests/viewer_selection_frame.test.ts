import { afterEach, describe, expect, test } from 'vitest';
import { hiddenStore } from '../src/data/stores/hidden';
import { xrayStore } from '../src/data/stores/xray';
import { resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import { hiddenIdSet, xrayIdSet } from '../src/viewer/selection/frame_inputs';
import { EMPTY_SELECTION, type SelectionState } from '../src/data/stores/selection';
import { CLIP_DEFAULT, ClipBoxStore } from '../src/viewer/section/clip_box_store';
import { SECTION_DEFAULT } from '../src/viewer/section/section_store';
import {
  ClipBoxMembers,
  createFrameSelectionOptions,
  frameSelectionOptions,
  isolatedSet,
  selectionPickOptions,
  type FrameSelectionInput,
} from '../src/viewer/selection/frame_options';
import { box, boxScene } from './selection_fakes';

function input(patch: Partial<FrameSelectionInput> = {}): FrameSelectionInput {
  return {
    selection: EMPTY_SELECTION,
    selectedModelIndex: null,
    hoveredId: null,
    hiddenIds: [],
    xrayIds: [],
    xrayAlpha: 0.18,
    filterIds: null,
    clipBoxIds: null,
    focusIds: [],
    section: SECTION_DEFAULT,
    clip: CLIP_DEFAULT,
    modelBounds: null,
    theme: 'dark',
    ...patch,
  };
}

const sel = (patch: Partial<SelectionState>): SelectionState => ({ ...EMPTY_SELECTION, ...patch });

describe('per-frame selection options', () => {
  test.each([
    ['dark', [0.078, 0.086, 0.102, 1]],
    ['light', [0.961, 0.965, 0.973, 1]],
  ] as const)('the %s theme clears to %j', (theme, color) => {
    expect(frameSelectionOptions(input({ theme })).clearColor).toEqual(color);
  });

  test.each([
    ['the multi-selection', sel({ selectedId: 1, multi: [1, 2, 3], groupIds: [9] }), [1, 2, 3, 5]],
    ['the selected element and its group', sel({ selectedId: 4, groupIds: [6, 7] }), [4, 6, 7, 5]],
    ['only the hovered element', EMPTY_SELECTION, [5]],
  ])('the highlighted set is %s plus the hovered one', (_name, selection, ids) => {
    const o = frameSelectionOptions(input({ selection, hoveredId: 5, selectedModelIndex: 2 }));
    expect([...o.selectedIds!]).toEqual(ids);
    expect(o.selectedModelIndex).toBe(selection.selectedId === null ? null : 2);
  });

  test('rendering hides user, overlay and deleted ids; picking also skips X-ray', () => {
    const i = input({ hiddenIds: [1], overlayHiddenIds: [2], deletedIds: [3], xrayIds: [4, 5] });
    const o = frameSelectionOptions(i);
    expect([...o.hiddenIds!].sort()).toEqual([1, 2, 3]);
    expect([...o.transparencyOverrides!]).toEqual([
      [4, 0.18],
      [5, 0.18],
    ]);
    expect([...selectionPickOptions(i).hiddenIds!].sort()).toEqual([1, 2, 3, 4, 5]);
  });

  test('focus becomes the ghost-except set; an empty focus ghosts nothing', () => {
    expect(frameSelectionOptions(input()).ghostExceptIds).toBeNull();
    expect([...frameSelectionOptions(input({ focusIds: [8] })).ghostExceptIds!]).toEqual([8]);
  });

  test.each([
    ['neither', null, null, null],
    ['filters alone', [1, 2, 3], null, [1, 2, 3]],
    ['the clip box alone', null, [2, 9], [2, 9]],
    ['both, intersected', [1, 2, 3], [2, 3, 9], [2, 3]],
  ])('isolation with %s', (_name, filters, clip, expected) => {
    const set = isolatedSet(filters && new Set(filters), clip && new Set(clip));
    expect(set === null ? null : [...set].sort()).toEqual(expected);
  });

  test('the section and clip box go to the renderer', () => {
    const clip = new ClipBoxStore();
    clip.setMargin(0);
    clip.toggle({ min: [0, 0, 0], max: [1, 2, 3] });
    const o = frameSelectionOptions(
      input({
        section: { ...SECTION_DEFAULT, enabled: true, custom: [0, 1, 0], position: 25 },
        clip: clip.state.value,
        modelBounds: box([0, 0, 0], [4, 8, 4]),
      }),
    );
    expect(o.clipBox).toEqual({ enabled: true, min: [0, 0, 0], max: [1, 2, 3] });
    expect(o.sectionPlane).toMatchObject({ enabled: true, normal: [0, 1, 0], distance: 2 });
  });
});

describe('clip box members', () => {
  const scene = boxScene({
    1: box([0, 0, 0], [1, 1, 1]),
    2: box([3, 0, 0], [4, 1, 1]),
    3: box([1, 1, 1], [2, 2, 2]),
  });

  test('elements whose box overlaps the clip box, touching included', () => {
    const clip = new ClipBoxStore();
    clip.setMargin(0);
    clip.toggle({ min: [-1, -1, -1], max: [1, 1, 1] });
    const members = new ClipBoxMembers();
    expect([...members.of(clip.state.value, scene)!].sort()).toEqual([1, 3]);
    clip.setFace('maxX', 3.5);
    expect([...members.of(clip.state.value, scene)!].sort()).toEqual([1, 2, 3]);
    clip.toggle(null);
    expect(members.of(clip.state.value, scene)).toBeNull();
  });
});

describe('options in the frame loop', () => {
  afterEach(() => {
    resetHubKeys();
    sharedState.reset();
  });

  test('unchanged inputs give the same sets again; a changed input rebuilds only its own', () => {
    const options = createFrameSelectionOptions();
    const base = input({ hiddenIds: new Set([1]), xrayIds: new Set([2]), focusIds: new Set([3]) });
    const a = options(base);
    const b = options({ ...base });
    expect(b.hiddenIds).toBe(a.hiddenIds);
    expect(b.transparencyOverrides).toBe(a.transparencyOverrides);
    expect(b.ghostExceptIds).toBe(a.ghostExceptIds);
    expect(b.selectedIds).toBe(a.selectedIds);
    const c = options({ ...base, hoveredId: 9, hiddenIds: new Set([1, 4]) });
    expect([...c.selectedIds!]).toEqual([9]);
    expect([...c.hiddenIds!]).toEqual([1, 4]);
    expect(c.transparencyOverrides).toBe(a.transparencyOverrides);
  });

  test("the stores' sets stay the same object until they change", () => {
    hiddenStore.hideDefault([5]);
    hiddenStore.hide(6);
    const first = hiddenIdSet.value;
    expect([...first].sort()).toEqual([5, 6]);
    expect(hiddenIdSet.value).toBe(first);
    xrayStore.toggle([7]);
    expect(hiddenIdSet.value).toBe(first);
    expect([...xrayIdSet.value]).toEqual([7]);
    hiddenStore.show(6);
    expect([...hiddenIdSet.value]).toEqual([5]);
    resetHubKeys();
    expect([...hiddenIdSet.value]).toEqual([]);
  });
});
