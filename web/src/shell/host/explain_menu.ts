// The canvas's menu for explaining the filter: while the filter store holds rules, a right click
// on an element opens it at the pointer with the one entry that explains the filter there. The
// explanation runs over that element's model alone, with the store's rules, combinator and
// hierarchy switch and the viewer's geometry accessors.

import { signal } from '@preact/signals';
import { explainFilter } from '../../data/filter/explain';
import type { FilterHost } from '../../data/filter/evaluate';
import { defaultRule, type FilterRule } from '../../data/filter/rules';
import { combinator, respectHierarchy, rules } from '../../panels/filter/filter_state';
import type { CanvasContextClick } from './canvas_tools';
import type { OpenModel } from './models';
import { modelOfId } from './tool_deps';

/** The open menu: where it stands (canvas pixels) and the element it explains. */
export interface ExplainMenuState {
  x: number;
  y: number;
  id: number;
}

export const explainMenu = signal<ExplainMenuState | null>(null);

export interface ExplainMenuDeps {
  models(): readonly OpenModel[];
  /** The geometry accessors of the rules (world coordinates, bounds). */
  host(): FilterHost;
}

/** Whether the store holds a filter to explain: the editor's untouched first row (a class rule
 * with no class chosen) is not one, so a page whose user never set a filter offers no menu. */
export function holdsRules(list: readonly FilterRule[]): boolean {
  const blank = JSON.stringify(defaultRule('ifcType'));
  return list.some((rule) => JSON.stringify(rule) !== blank);
}

/** A right click on the canvas: opens the menu when there is a filter and an element to explain,
 * closes it otherwise. */
export function contextClick(click: CanvasContextClick, deps: ExplainMenuDeps): void {
  const model = click.id === null ? null : modelOfId(deps.models(), click.id);
  if (click.id === null || !model?.store || !holdsRules(rules.peek())) {
    explainMenu.value = null;
    return;
  }
  explainMenu.value = { x: click.x, y: click.y, id: click.id };
}

export function closeExplainMenu(): void {
  explainMenu.value = null;
}

/** The menu's entry: closes the menu and explains the filter for its element. */
export async function chooseExplain(deps: ExplainMenuDeps): Promise<void> {
  const menu = explainMenu.peek();
  explainMenu.value = null;
  if (!menu) return;
  const model = modelOfId(deps.models(), menu.id);
  if (!model?.store) return;
  await explainFilter({
    model: { id: model.id, offset: model.offset, store: model.store },
    inspectId: menu.id,
    rules: rules.peek(),
    combinator: combinator.peek(),
    respectHierarchy: respectHierarchy.peek(),
    host: deps.host(),
  });
}

/** Where a menu of size w × h opened at (x, y) stands so that it stays inside a W × H canvas:
 * moved left and up by what would stick out, never past the top-left corner. */
export function placeMenu(
  x: number,
  y: number,
  size: { w: number; h: number },
  box: { w: number; h: number },
): { left: number; top: number } {
  return {
    left: Math.max(0, Math.min(x, box.w - size.w)),
    top: Math.max(0, Math.min(y, box.h - size.h)),
  };
}
