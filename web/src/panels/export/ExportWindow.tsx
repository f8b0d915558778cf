import { PendingPanel } from '../pending/PendingPanel';

export function ExportWindow(props: { framed?: boolean }) {
  return (
    <div class="export-window">
      <PendingPanel {...(props.framed ? {} : { titleKey: 'export.title' })} />
    </div>
  );
}
