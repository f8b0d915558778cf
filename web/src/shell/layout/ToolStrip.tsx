// The canvas tool strip beside the viewport ("tools" role).

import { PendingPanel } from '../../panels/pending/PendingPanel';

export function ToolStrip() {
  return <PendingPanel titleKey="dock.side.tools" />;
}
