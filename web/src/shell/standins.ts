// The views of features that come later: each is listed here and shows a plain placeholder, and
// each feature removes its entry when it lands.

import { h } from 'preact';
import { PendingPanel } from '../panels/pending/PendingPanel';

export interface StandInView {
  /** Where the placeholder shows, as "<host>:<view>". */
  id: string;
  titleKey: string;
}

export const STAND_IN_VIEWS: readonly StandInView[] = [
  { id: 'tool:markup', titleKey: 'canvas.tools.markup' },
];

export function StandInPanel(props: { id: string }) {
  const view = STAND_IN_VIEWS.find((v) => v.id === props.id);
  return h(
    'div',
    { class: 'stand-in', 'data-stand-in': props.id },
    h(PendingPanel, view ? { titleKey: view.titleKey } : {}),
  );
}
