// The views that are placeholders in this build: each later feature replaces its view and deletes
// its entry here, so this list is always exactly what the program does not have yet.

import { h } from 'preact';
import { PendingPanel } from '../panels/pending/PendingPanel';

export interface StandInView {
  /** The view's id: the side panel id, or the window that shows it. */
  id: string;
  /** Where the view is shown, and which feature brings the real one. */
  owner: string;
  /** The translation key of its title. */
  titleKey: string;
}

export const STAND_IN_VIEWS: readonly StandInView[] = [
  { id: 'export', owner: 'export window: the export panel', titleKey: 'export.title' },
  { id: 'tables', owner: 'tables window and side panel: tables', titleKey: 'right.tables' },
];

/** The stand-in entry of a view id. */
export function standInFor(id: string): StandInView | null {
  return STAND_IN_VIEWS.find((v) => v.id === id) ?? null;
}

/** The placeholder body of a view that a later feature brings. */
export function StandInPanel(props: { id: string }) {
  const entry = standInFor(props.id);
  return h(
    'div',
    { class: 'stand-in-panel', 'data-stand-in': entry?.id ?? props.id },
    h(PendingPanel, entry ? { titleKey: entry.titleKey } : {}),
  );
}
