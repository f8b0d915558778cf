import { PendingPanel } from '../pending/PendingPanel';

export function TablesWindow(props: { framed?: boolean }) {
  return (
    <div class="tables-window">
      <PendingPanel {...(props.framed ? {} : { titleKey: 'right.tables' })} />
    </div>
  );
}
