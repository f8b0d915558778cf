// The panels the top bar can open and on which side each one lives. Which panel is open on a side
// is the hub key `dock.left` or `dock.right` (an id, or null for none); the side pages follow it.

import { hubValue } from '../../platform/hub_keys';

export type Side = 'left' | 'right';

/** The panels in the order the bar lists them, with the side each opens on. */
export const TOP_PANELS: readonly { id: string; side: Side }[] = [
  { id: 'tree', side: 'left' },
  { id: 'properties', side: 'right' },
  { id: 'filter', side: 'left' },
  { id: 'labels', side: 'left' },
  { id: 'clash', side: 'left' },
  { id: 'structure', side: 'left' },
  { id: 'associate', side: 'left' },
  { id: 'color', side: 'right' },
  { id: 'ids', side: 'right' },
  { id: 'tables', side: 'right' },
  { id: 'bcf', side: 'right' },
  { id: 'ai', side: 'left' },
  { id: 'bsdd', side: 'right' },
];

export function dockKey(side: Side) {
  return hubValue<unknown>(`dock.${side}`);
}

/** The panel open on a side, or null. */
export function activePanel(side: Side): string | null {
  const v = dockKey(side).value;
  return typeof v === 'string' && v !== '' ? v : null;
}

export function isPanelOpen(id: string): boolean {
  return activePanel('left') === id || activePanel('right') === id;
}

/** Opens the panel on its side (closing the side's other one), or closes it when it is open. */
export function togglePanel(id: string): void {
  const entry = TOP_PANELS.find((p) => p.id === id);
  if (!entry) return;
  const open = isPanelOpen(id);
  for (const side of ['left', 'right'] as const)
    if (activePanel(side) === id) dockKey(side).value = null;
  if (!open) dockKey(entry.side).value = id;
}
