import { afterEach, describe, expect, test } from 'vitest';
import { hiddenStore } from '../src/data/stores/hidden';
import { isolationGroups, isolationStore, type IsolationGroup } from '../src/data/stores/isolation';
import { selection, selectionStore } from '../src/data/stores/selection';
import { xrayStore } from '../src/data/stores/xray';
import { hubIdSet, resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import * as strip from '../src/shell/tools/tool_state';
import { ClipBoxStore } from '../src/viewer/section/clip_box_store';
import { SectionStore } from '../src/viewer/section/section_store';
import {
  forgetReplacedFilters,
  runCanvasCommand,
  type CanvasCommandDeps,
  type CanvasCommandId,
} from '../src/viewer/selection/commands';
import { box, boxScene } from './selection_fakes';

// A house on its site, as a file lays it out: the site (1) has its own terrain and contains the
// building (2), which holds the storey (3) with two walls (10, 11) and a slab (12). An opening
// (50) and a space (60) are drawn but hidden by default. Building and storey draw nothing.
const SITE = 1;
const STOREY = 3;
const WALLS = [10, 11];
const SLAB = 12;
const DEFAULTS = [50, 60];
const scene = boxScene({
  [SITE]: box([-20, -20, -1], [20, 20, 0]),
  10: box([0, 0, 0], [10, 0.4, 3]),
  11: box([0, 5, 0], [10, 5.4, 3]),
  [SLAB]: box([0, 0, 0], [10, 5.4, 0.2]),
  50: box([2, 0, 1], [3, 0.4, 2]),
  60: box([0.4, 0.4, 0.2], [9.6, 5, 3]),
});

function deps(): CanvasCommandDeps {
  return {
    scene: () => scene,
    modelOfFile: () => null,
    section: new SectionStore(),
    clip: new ClipBoxStore(),
    setNavigationMode: () => {},
    requestRender: () => {},
  };
}

interface Visibility {
  hidden: number[];
  groups: IsolationGroup[];
  xray: number[];
}

const sorted = (ids: Iterable<number>) => [...ids].sort((a, b) => a - b);

function state(): Visibility {
  return {
    hidden: sorted(hubIdSet('hidden.ids')),
    groups: isolationGroups.value,
    xray: sorted(xrayStore.ids()),
  };
}

/** What a load leaves: openings and spaces hidden by default, nothing else. */
function loaded(): void {
  hiddenStore.hideDefault(DEFAULTS);
}

const iso = (ids: number[], key = 'iso-sel', label = 'Selection'): IsolationGroup => ({
  key,
  ids,
  label,
});

afterEach(() => {
  forgetReplacedFilters();
  resetHubKeys();
  sharedState.reset();
});

interface Case {
  name: string;
  /** Selection and visibility before the command, after the load. */
  before(): void;
  command: CanvasCommandId;
  after: Visibility;
  /** The rule needs to know what the scene draws, which only the canvas does. */
  drawn?: true;
}

const CASES: Case[] = [
  {
    name: 'hide on the clicked site hides its terrain, not the house it contains',
    before: () => selectionStore.select(SITE),
    command: 'hide',
    after: { hidden: [SITE, ...DEFAULTS], groups: [], xray: [] },
  },
  {
    name: 'X-ray on the clicked site makes only its terrain see-through',
    before: () => selectionStore.select(SITE),
    command: 'xray',
    after: { hidden: DEFAULTS, groups: [], xray: [SITE] },
  },
  {
    name: 'isolate on the clicked site shows its terrain alone',
    before: () => selectionStore.select(SITE),
    command: 'isolate',
    after: { hidden: DEFAULTS, groups: [iso([SITE])], xray: [] },
  },
  {
    name: 'isolate on a storey alone, which draws nothing, leaves the view as it was',
    before: () => selectionStore.select(STOREY),
    command: 'isolate',
    after: { hidden: DEFAULTS, groups: [], xray: [] },
    drawn: true,
  },
  {
    name: 'hide on a storey alone hides nothing',
    before: () => selectionStore.select(STOREY),
    command: 'hide',
    after: { hidden: DEFAULTS, groups: [], xray: [] },
    drawn: true,
  },
  {
    name: 'hide on a storey the tree chose with its elements hides those elements',
    before: () => selectionStore.selectGroup(STOREY, [...WALLS, SLAB]),
    command: 'hide',
    after: { hidden: sorted([...WALLS, SLAB, ...DEFAULTS]), groups: [], xray: [] },
    drawn: true,
  },
  {
    name: 'show all after hide and isolate shows every element, openings and spaces stay hidden',
    before: () => {
      hiddenStore.hide(WALLS[0]!);
      isolationStore.set([iso([SLAB])]);
    },
    command: 'showAll',
    after: { hidden: DEFAULTS, groups: [], xray: [] },
  },
  {
    name: "show all ends the tree's class isolation and the filter panel's",
    before: () =>
      isolationStore.set([
        iso(WALLS, 'class:IfcWall', 'IfcWall'),
        iso([SLAB], 'filter', 'Filters'),
      ]),
    command: 'showAll',
    after: { hidden: DEFAULTS, groups: [], xray: [] },
  },
  {
    name: 'show all keeps an opening hidden even when the user also hid it',
    before: () => hiddenStore.hideMany([50, SLAB]),
    command: 'showAll',
    after: { hidden: DEFAULTS, groups: [], xray: [] },
  },
  {
    name: 'show all leaves X-ray alone',
    before: () => xrayStore.toggle([SLAB]),
    command: 'showAll',
    after: { hidden: DEFAULTS, groups: [], xray: [SLAB] },
  },
  {
    name: 'clear filters ends isolation and keeps what the user hid',
    before: () => {
      hiddenStore.hide(SLAB);
      isolationStore.set([iso(WALLS)]);
    },
    command: 'clearFilters',
    after: { hidden: sorted([SLAB, ...DEFAULTS]), groups: [], xray: [] },
  },
];

describe('the canvas tool bar', () => {
  test.each(CASES.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    loaded();
    c.before();
    runCanvasCommand(c.command, deps());
    expect(state()).toEqual(c.after);
  });

  test('hide and X-ray clear the selection they acted on', () => {
    for (const command of ['hide', 'xray'] as const) {
      selectionStore.select(SITE);
      runCanvasCommand(command, deps());
      expect(selection.value.selectedId).toBeNull();
    }
  });

  test('isolate after show all isolates again, and twice gives the view back', () => {
    loaded();
    selectionStore.select(SLAB);
    runCanvasCommand('isolate', deps());
    runCanvasCommand('showAll', deps());
    runCanvasCommand('isolate', deps());
    expect(state().groups).toEqual([iso([SLAB])]);
    runCanvasCommand('isolate', deps());
    expect(state().groups).toEqual([]);
  });
});

// The native layout's strip acts on the hub the same way; what it shows follows the hub.
const STRIP: Partial<Record<CanvasCommandId, () => void>> = {
  hide: strip.hideSelection,
  xray: strip.xraySelection,
  showAll: strip.showAll,
  clearFilters: strip.clearFilters,
};

describe('the native tool strip', () => {
  test.each(CASES.filter((c) => STRIP[c.command] && !c.drawn).map((c) => [c.name, c] as const))(
    '%s',
    (_name, c) => {
      loaded();
      c.before();
      STRIP[c.command]!();
      expect(state()).toEqual(c.after);
    },
  );
});
