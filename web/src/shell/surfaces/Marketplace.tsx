// The marketplace as a surface of the native layout. It opens for the side the rails last asked
// for through hub key `marketplace.request` (or the side in its address), takes every new request
// while open, and closes its surface when the user closes it.

import { useEffect } from 'preact/hooks';
import { hubValue } from '../../platform/hub_keys';
import { hasBridge, invoke } from '../../platform/ipc';
import { MarketplaceView } from '../dock/MarketplaceView';
import { marketplaceSide, openMarketplace, type Side } from '../dock/registry';
import { MARKETPLACE_HEIGHT } from '../roles';
import { closeSurface } from './close';

/** The side of a `marketplace.request` value, or none when it is not one. */
export function requestedSide(v: unknown): Side | null {
  const side = (v as { side?: unknown } | null)?.side;
  return side === 'left' || side === 'right' ? side : null;
}

export function Marketplace(props: { side: Side }) {
  const request = hubValue<unknown>('marketplace.request').value;
  const seq = (request as { seq?: unknown } | null)?.seq;
  useEffect(() => {
    openMarketplace(requestedSide(request) ?? props.side);
    // Every new request re-opens it, for the side it names.
  }, [seq, props.side]);
  useEffect(() => {
    if (!hasBridge()) return;
    invoke('native_surface_fit', { height: MARKETPLACE_HEIGHT }).catch((err: unknown) =>
      console.warn('[surface] fit failed:', err),
    );
  }, []);
  const side = marketplaceSide.value ?? props.side;
  const close = (): void => {
    marketplaceSide.value = null;
    if (hasBridge()) void closeSurface(true);
  };
  return (
    <div class="marketplace" data-native-surface="marketplace" data-side={side}>
      <MarketplaceView side={side} onClose={close} />
    </div>
  );
}
