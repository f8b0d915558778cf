// The controls of one canvas tool, shown in its tool window.

import { PendingPanel } from '../../panels/pending/PendingPanel';

export function ToolControls(_props: { tool: string }) {
  return <PendingPanel />;
}
