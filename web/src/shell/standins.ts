// The views of later features that this build mounts as placeholders. Each entry names the view
// and the title it shows; the feature, when it lands, replaces its placeholder and drops its entry.

import { h } from 'preact';
import { PendingPanel } from '../panels/pending/PendingPanel';

export interface StandInView {
  id: string;
  titleKey: string;
}

export const STAND_IN_VIEWS: readonly StandInView[] = [
  // The export panel inside the export window.
  { id: 'export', titleKey: 'export.title' },
  // The tables panel inside the tables window.
  { id: 'tables', titleKey: 'right.tables' },
];

/** The placeholder of a listed view; `titled` false leaves the title to a frame around it. */
export function StandInPanel(props: { id: string; titled?: boolean }) {
  const view = STAND_IN_VIEWS.find((v) => v.id === props.id);
  const title = view && props.titled !== false ? { titleKey: view.titleKey } : {};
  return h('div', { class: 'stand-in', 'data-stand-in': props.id }, h(PendingPanel, title));
}
