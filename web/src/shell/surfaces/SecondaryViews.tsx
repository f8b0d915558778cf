// Stand-alone secondary pages: the update prompt, tool windows and popups. Their contents come
// with their features; the pages already boot into their role and say what they are.

import { PendingPanel } from '../../panels/pending/PendingPanel';
import { t } from '../../translations';

const TOOLS = ['section', 'clip', 'markup', 'grids', 'points', 'sun', 'walk'];

export function UpdatePrompt() {
  return (
    <div class="update-prompt">
      <PendingPanel titleKey="update.title" />
    </div>
  );
}

export function ToolWindow(props: { tool: string | null }) {
  const known = props.tool !== null && TOOLS.includes(props.tool);
  return (
    <div class="tool-window" data-tool={props.tool ?? ''}>
      <h1 class="surface-title">
        {known ? t(`canvas.tools.${props.tool}`) : t('canvas.toolWindow')}
      </h1>
      <PendingPanel />
    </div>
  );
}

export function Popup(props: { id: string | null }) {
  return (
    <div class="popup" data-popup-id={props.id ?? ''}>
      <PendingPanel titleKey="menu.popup" />
    </div>
  );
}
