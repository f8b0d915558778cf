// What the canvas pays each frame for its selection options on a large model, and what a clip
// box change costs: 200,000 elements, a tenth of them hidden, a twentieth X-rayed, a filter over
// half of them, and a clip box over a quarter of the site.
import { test } from 'vitest';
import { EMPTY_SELECTION } from '../src/data/stores/selection';
import { ClipBoxStore } from '../src/viewer/section/clip_box_store';
import { SECTION_DEFAULT } from '../src/viewer/section/section_store';
import {
  ClipBoxMembers,
  createFrameSelectionOptions,
  frameSelectionOptions,
  type FrameSelectionInput,
} from '../src/viewer/selection/frame_options';
import { box, boxScene } from '../tests/selection_fakes';
import type { Box3 } from '../src/viewer/types';

const ELEMENTS = 200_000;

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(2)} ${unit}`);
}

function timeOf(runs: number, fn: () => void): number {
  const start = performance.now();
  for (let i = 0; i < runs; i++) fn();
  return (performance.now() - start) / runs;
}

test('selection frame options', () => {
  const entities: Record<number, Box3> = {};
  const side = Math.ceil(Math.sqrt(ELEMENTS));
  for (let i = 0; i < ELEMENTS; i++) {
    const x = (i % side) * 2;
    const z = Math.floor(i / side) * 2;
    entities[i + 1] = box([x, 0, z], [x + 1, 3, z + 1]);
  }
  const scene = boxScene(entities);
  const ids = [...scene.entityIds()];
  const hidden = ids.filter((id) => id % 10 === 0);
  const xray = ids.filter((id) => id % 20 === 1);
  const filter = new Set(ids.filter((id) => id % 2 === 0));
  const clip = new ClipBoxStore();
  clip.toggle({ min: [0, 0, 0], max: [side, 3, side] });
  const members = new ClipBoxMembers();

  const build = timeOf(3, () => {
    members.of(clip.state.value, scene);
    clip.nudge(0.01);
  });
  report('clip_box_members_200k', build);

  const clipIds = members.of(clip.state.value, scene);
  const input: FrameSelectionInput = {
    selection: EMPTY_SELECTION,
    selectedModelIndex: null,
    hoveredId: 5,
    hiddenIds: new Set(hidden),
    xrayIds: new Set(xray),
    xrayAlpha: 0.18,
    filterIds: filter,
    clipBoxIds: clipIds,
    focusIds: new Set<number>(),
    section: SECTION_DEFAULT,
    clip: clip.state.value,
    modelBounds: scene.bounds(),
    theme: 'dark',
  };
  report(
    'frame_selection_options_cold_200k',
    timeOf(20, () => frameSelectionOptions(input)),
  );
  const cached = createFrameSelectionOptions();
  cached(input);
  report(
    'frame_selection_options_unchanged_200k',
    timeOf(1000, () => cached(input)),
  );
  report(
    'frame_selection_options_hover_moved_200k',
    timeOf(1000, () => cached({ ...input, hoveredId: Math.floor(Math.random() * ELEMENTS) })),
  );
});
