// The page's selection, visibility and colours as BCF components and back. The page speaks in
// global ids (model offset + local id); BCF speaks in GlobalIds, so both ways go through a
// lookup that the caller supplies: elements it cannot name are left out rather than guessed.

import type { BcfComponent, BcfComponents } from '../../data/bcf';
import { componentsFrom, parseBcfColor } from './conversions';

export interface PageComponents {
  selected: readonly number[];
  /** What the user hid (not what a load hides by default). */
  hidden: readonly number[];
  /** The isolated ids while an isolation is active, else null. */
  isolated: ReadonlySet<number> | readonly number[] | null;
  /** The capture's colour map: [global id, 0xRRGGBB, opacity 0-255]. */
  colors: readonly (readonly [number, number, number])[];
}

/** The GlobalId of a global id; "" when unknown. */
export type GuidOf = (id: number) => string;
/** The global id of a GlobalId; null when no loaded model has it. */
export type IdOf = (guid: string) => number | null;

function named(ids: Iterable<number>, guidOf: GuidOf): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const id of ids) {
    const g = guidOf(id);
    if (g && !seen.has(g)) {
      seen.add(g);
      out.push(g);
    }
  }
  return out;
}

export function captureComponents(page: PageComponents, guidOf: GuidOf): BcfComponents {
  const colors = new Map<string, { rgb: number; alpha: number }>();
  for (const entry of page.colors) {
    if (!Array.isArray(entry) || entry.length < 2) continue;
    const [id, rgb, opacity] = entry;
    const g = typeof id === 'number' ? guidOf(id) : '';
    if (!g || typeof rgb !== 'number') continue;
    colors.set(g, { rgb, alpha: typeof opacity === 'number' ? opacity : 255 });
  }
  return componentsFrom({
    selected: named(page.selected, guidOf),
    hidden: named(page.hidden, guidOf),
    isolated: page.isolated ? named(page.isolated, guidOf) : null,
    colors,
  });
}

/** What restoring a viewpoint's components does to the page. */
export interface ComponentPlan {
  /** The hub's colour groups: [0xRRGGBB, global ids, alpha]; null when the view has none. */
  colors: [number, number[], number][] | null;
  /** Ids to hide, with everything else shown. */
  hide: number[];
  /** Ids shown alone (default-hidden visibility); null for no isolation. */
  isolate: number[] | null;
  /** The selection, the first one primary. */
  select: number[];
}

function ids(list: readonly BcfComponent[] | undefined, idOf: IdOf): number[] {
  const out: number[] = [];
  const seen = new Set<number>();
  for (const c of list ?? []) {
    const id = c.ifcGuid ? idOf(c.ifcGuid) : null;
    if (id !== null && !seen.has(id)) {
      seen.add(id);
      out.push(id);
    }
  }
  return out;
}

/** Throws "Invalid BCF component color" for a colour that is not 6 or 8 hex digits. */
export function restorePlan(components: BcfComponents | undefined, idOf: IdOf): ComponentPlan {
  const c = components ?? {};
  const colors: [number, number[], number][] = [];
  for (const group of c.coloring ?? []) {
    const { rgb, alpha } = parseBcfColor(group.color);
    const members = ids(group.components, idOf);
    if (members.length) colors.push([rgb, members, alpha]);
  }
  const exceptions = ids(c.visibility?.exceptions, idOf);
  const isolating = c.visibility !== undefined && !c.visibility.defaultVisibility;
  return {
    colors: colors.length ? colors : null,
    hide: isolating ? [] : exceptions,
    isolate: isolating ? exceptions : null,
    select: ids(c.selection, idOf),
  };
}

/** How many distinct GlobalIds the components name, and how many of them no loaded model has. */
export function missingComponents(
  components: BcfComponents | undefined,
  idOf: IdOf,
): { total: number; missing: number } {
  const c = components ?? {};
  const guids = new Set<string>();
  for (const list of [
    c.selection,
    c.visibility?.exceptions,
    ...(c.coloring ?? []).map((g) => g.components),
  ])
    for (const comp of list ?? []) if (comp.ifcGuid) guids.add(comp.ifcGuid);
  let missing = 0;
  for (const g of guids) if (idOf(g) === null) missing++;
  return { total: guids.size, missing };
}
