// Which panel each side shows: hub keys `dock.left` and `dock.right`, stored in local storage so
// a side reopens with its panel. Only the reading and writing of the two ids lives here; which
// panels each rail lists is the dock registry's.

import type { SharedValue } from '../shared_state';
import { hubValue } from '../hub_keys';
import type { Side } from './panel_width';

export const SHARED_PANEL_IDS = [
  'filter',
  'labels',
  'clash',
  'structure',
  'associate',
  'color',
  'ids',
  'tables',
  'bcf',
  'ai',
  'bsdd',
] as const;

/** The panel ids each side's rail offers, in rail order. */
export const SIDE_PANEL_IDS: Record<Side, readonly string[]> = {
  left: ['tree', ...SHARED_PANEL_IDS],
  right: ['properties', ...SHARED_PANEL_IDS],
};

/** The title key of each panel id. */
export const PANEL_TITLE_KEY: Readonly<Record<string, string>> = {
  tree: 'left.title',
  properties: 'dock.properties',
  filter: 'filter.title',
  labels: 'labels.title',
  clash: 'clash.title',
  structure: 'structure.title',
  associate: 'dock.associate',
  color: 'dock.color',
  ids: 'dock.ids',
  tables: 'dock.tables',
  bcf: 'dock.bcf',
  ai: 'dock.ai',
  bsdd: 'dock.bsdd',
};

export const DOCK_STORAGE_KEY: Record<Side, string> = {
  left: 'norvel:dock-left',
  right: 'norvel:dock-right',
};

const PLUGIN_PREFIX = 'plugin:';

/** True when `id` can be shown on `side`: one of its ids, or a plugin panel. */
export function sideOffers(side: Side, id: string): boolean {
  return SIDE_PANEL_IDS[side].includes(id) || id.startsWith(PLUGIN_PREFIX);
}

function storedActive(side: Side): string | null {
  try {
    const v = window.localStorage.getItem(DOCK_STORAGE_KEY[side]);
    return v !== null && v.trim() !== '' ? v : null;
  } catch {
    return null;
  }
}

/** The hub key of a side's active panel id, starting from the stored one. */
export function activeKey(side: Side): SharedValue<unknown> {
  return hubValue<unknown>(`dock.${side}`, storedActive(side));
}

/** A side's active panel id; anything but a non-empty text counts as none. */
export function activeId(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** Makes `id` (or none) the side's active panel, in the hub and in storage. */
export function setActive(side: Side, id: string | null): void {
  activeKey(side).value = id;
  try {
    if (id === null) window.localStorage.removeItem(DOCK_STORAGE_KEY[side]);
    else window.localStorage.setItem(DOCK_STORAGE_KEY[side], id);
  } catch {
    // Not stored: the choice still holds for this run.
  }
}
