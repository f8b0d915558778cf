// The top bar of the native layout ("top" role).

import { PendingPanel } from '../../panels/pending/PendingPanel';

export function TopStrip() {
  return <PendingPanel titleKey="dock.side.top" />;
}
