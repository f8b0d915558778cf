// The canvas commands: the tool bar's visibility, section and selection buttons and the
// shortcuts that run them. Each acts on the command targets (see targets.ts) through the shared
// stores, so every panel and web view follows.

import { focusStore } from '../../data/stores/focus';
import { hiddenStore } from '../../data/stores/hidden';
import { isolationStore, isolationGroups, type IsolationGroup } from '../../data/stores/isolation';
import { selection, selectionStore } from '../../data/stores/selection';
import { showAll } from '../../data/stores/show_all';
import { xrayStore } from '../../data/stores/xray';
import { t } from '../../translations';
import { boxOfBounds, type ClipBoxStore } from '../section/clip_box_store';
import type { SectionStore } from '../section/section_store';
import { commandTargets, fileOnlySelection, type TargetDeps } from './targets';

export const ISOLATE_FILTER_KEY = 'iso-sel';

export interface CanvasCommandDeps extends TargetDeps {
  section: SectionStore;
  clip: ClipBoxStore;
  /** Switches the canvas's navigation mode ("marquee" for rectangle selection). */
  setNavigationMode(mode: 'marquee'): void;
  requestRender(): void;
}

export type CanvasCommandId =
  | 'hide'
  | 'showAll'
  | 'isolate'
  | 'xray'
  | 'focus'
  | 'clearFilters'
  | 'clearXray'
  | 'clearFocus'
  | 'section'
  | 'clipBox'
  | 'rectangleSelect';

export interface CanvasCommand {
  id: CanvasCommandId;
  /** Translation key of the button's tooltip. */
  tooltipKey: string;
  run(deps: CanvasCommandDeps): void;
}

const targetsOf = (deps: CanvasCommandDeps) => commandTargets(selection.peek(), deps);

// The filters that isolating replaced, given back when the same set is isolated again.
let replacedGroups: IsolationGroup[] | null = null;

function sameIds(a: readonly number[], b: readonly number[]): boolean {
  const set = new Set(a);
  return set.size === new Set(b).size && b.every((id) => set.has(id));
}

function isolateLabel(deps: CanvasCommandDeps): string {
  const s = selection.peek();
  if (fileOnlySelection(s)) {
    const name = deps.modelOfFile(s.selectedFileModelId!)?.name;
    if (name) return name;
  }
  if (s.multi.length > 0) return `${s.multi.length} ${t('right.elementsSelected')}`;
  return t('canvas.selection');
}

/**
 * Shows only the targets (the filter "iso-sel" in place of the active filters). Isolating the
 * same set again removes it and gives the replaced filters back, so the view is as before.
 */
export function isolateTargets(deps: CanvasCommandDeps): void {
  const targets = targetsOf(deps);
  const groups = isolationGroups.peek();
  const mine = groups.find((g) => g.key === ISOLATE_FILTER_KEY);
  const others = groups.filter((g) => g.key !== ISOLATE_FILTER_KEY);
  if (mine && sameIds(mine.ids, targets)) {
    const restored = [...(replacedGroups ?? [])];
    for (const g of others) if (!restored.some((r) => r.key === g.key)) restored.push(g);
    replacedGroups = null;
    isolationStore.set(restored);
    return;
  }
  if (targets.length === 0) return;
  if (!mine) replacedGroups = groups;
  isolationStore.set([{ key: ISOLATE_FILTER_KEY, ids: targets, label: isolateLabel(deps) }]);
}

export function toggleClipBox(deps: CanvasCommandDeps): void {
  const scene = deps.scene();
  const targets = targetsOf(deps);
  const bounds =
    (targets.length > 0 ? scene?.entityBounds(targets) : null) ?? scene?.bounds() ?? null;
  deps.clip.toggle(bounds ? boxOfBounds(bounds) : null);
  deps.requestRender();
}

export const CANVAS_COMMANDS: readonly CanvasCommand[] = [
  {
    id: 'hide',
    tooltipKey: 'canvas.tipHide',
    run(deps) {
      const targets = targetsOf(deps);
      if (targets.length === 0) return;
      hiddenStore.hideMany(targets);
      selectionStore.clear();
    },
  },
  {
    id: 'showAll',
    tooltipKey: 'canvas.tipShowAll',
    run() {
      replacedGroups = null;
      showAll();
    },
  },
  { id: 'isolate', tooltipKey: 'canvas.tipIsolate', run: isolateTargets },
  {
    id: 'xray',
    tooltipKey: 'canvas.tipXray',
    run(deps) {
      const targets = targetsOf(deps);
      if (targets.length === 0) return;
      xrayStore.toggle(targets);
      selectionStore.clear();
    },
  },
  {
    id: 'focus',
    tooltipKey: 'canvas.tipFocus',
    run: (deps) => focusStore.toggle(targetsOf(deps)),
  },
  {
    id: 'clearFilters',
    tooltipKey: 'canvas.tipClearFilters',
    run() {
      replacedGroups = null;
      isolationStore.clear();
    },
  },
  { id: 'clearXray', tooltipKey: 'canvas.select.tipClearXray', run: () => xrayStore.clear() },
  { id: 'clearFocus', tooltipKey: 'canvas.select.tipClearFocus', run: () => focusStore.clear() },
  {
    id: 'section',
    tooltipKey: 'canvas.tipSection',
    run(deps) {
      deps.section.toggle();
      deps.requestRender();
    },
  },
  { id: 'clipBox', tooltipKey: 'canvas.section.tipClipBox', run: toggleClipBox },
  {
    id: 'rectangleSelect',
    tooltipKey: 'canvas.tipMarquee',
    run: (deps) => deps.setNavigationMode('marquee'),
  },
];

const BY_ID = new Map(CANVAS_COMMANDS.map((c) => [c.id, c]));

export function runCanvasCommand(id: CanvasCommandId, deps: CanvasCommandDeps): void {
  BY_ID.get(id)?.run(deps);
}

/** The shortcut actions that are canvas commands. */
export const SHORTCUT_COMMANDS: Readonly<Record<string, CanvasCommandId>> = {
  hideSelection: 'hide',
  showAll: 'showAll',
  clearFilters: 'clearFilters',
  isolateSelection: 'isolate',
  xraySelection: 'xray',
  focusSelection: 'focus',
};

/** Runs a shortcut action when it is a canvas command; false leaves it to the caller. */
export function runShortcut(action: string, deps: CanvasCommandDeps): boolean {
  const id = SHORTCUT_COMMANDS[action];
  if (id === undefined) return false;
  runCanvasCommand(id, deps);
  return true;
}

/** Loading a new scene starts without filters. */
export function forgetReplacedFilters(): void {
  replacedGroups = null;
}

/**
 * A clip box switched on with nothing to fit (no selection, no model yet) takes the first
 * selection made afterwards as its base. The canvas runs this on every selection change.
 */
export function fitClipBoxToNewSelection(deps: CanvasCommandDeps): boolean {
  const clip = deps.clip.state.peek();
  if (!clip.enabled || clip.base !== null) return false;
  const targets = targetsOf(deps);
  const bounds = targets.length > 0 ? deps.scene()?.entityBounds(targets) : null;
  if (!bounds) return false;
  deps.clip.fitTo(boxOfBounds(bounds));
  deps.requestRender();
  return true;
}
