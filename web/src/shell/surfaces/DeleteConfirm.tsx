import { PendingPanel } from '../../panels/pending/PendingPanel';

export function DeleteConfirm(props: { framed?: boolean }) {
  return <PendingPanel {...(props.framed ? {} : { titleKey: 'delete.title' })} />;
}
