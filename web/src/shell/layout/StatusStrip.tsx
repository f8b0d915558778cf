// The status strip of the native layout ("bottom" role).

import { PendingPanel } from '../../panels/pending/PendingPanel';

export function StatusStrip() {
  return <PendingPanel titleKey="dock.side.bottom" />;
}
