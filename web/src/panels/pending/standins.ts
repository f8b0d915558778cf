// The views that are placeholders in this build: each later feature replaces its view and deletes
// its entry here, so this list is always exactly what the program does not have yet.

import { h } from 'preact';
import { PendingPanel } from './PendingPanel';

export interface StandInView {
  /** The view's id: the side panel id, or the window that shows it. */
  id: string;
  /** Where the view is shown, and which feature brings the real one. */
  owner: string;
  /** The translation key of its title. */
  titleKey: string;
  /** The later work that replaces the placeholder. */
  later: string;
}

export const STAND_IN_VIEWS: readonly StandInView[] = [];

/** A data table that ships empty in this build, with its lookups already in place. */
export interface StandInTable {
  /** The table's id. */
  id: string;
  /** Which module holds it, and what brings its contents. */
  owner: string;
  /** The later work that fills it. */
  later: string;
}

export const STAND_IN_TABLES: readonly StandInTable[] = [
  {
    id: 'schema:pset-templates',
    owner:
      'data/schema/schema_tables.ts: property-set and quantity-set templates (no template source yet)',
    later: 'BIM panels: structure editor and data-dictionary lookup',
  },
];

/** A page service that answers but does not act yet: its reads say "nothing", writes are refused. */
export interface StandInService {
  id: string;
  /** Which module holds it, and what brings the real one. */
  owner: string;
  /** The later work that replaces it. */
  later: string;
}

export const STAND_IN_SERVICES: readonly StandInService[] = [];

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
