import { useEffect } from 'preact/hooks';
import { PendingPanel } from '../../panels/pending/PendingPanel';
import { hasBridge, invoke } from '../../platform/ipc';
import { MARKETPLACE_HEIGHT } from '../roles';

export function Marketplace(props: { side: 'left' | 'right' }) {
  useEffect(() => {
    if (!hasBridge()) return;
    invoke('native_surface_fit', { height: MARKETPLACE_HEIGHT }).catch((err: unknown) =>
      console.warn('[surface] fit failed:', err),
    );
  }, []);
  return (
    <div class="marketplace" data-native-surface="marketplace" data-side={props.side}>
      <PendingPanel titleKey="dock.marketplace.title" />
    </div>
  );
}
