// The marketplace of a dock side in the native layout: a surface of the main window, not the
// narrow panel. The side bumps "marketplace.request" first, so that an open marketplace page
// switches to this side, then asks for the surface.

import { hubValue } from '../hub_keys';
import { errorText, invoke } from '../ipc';
import type { Side } from './panel_width';

export const MARKETPLACE_REQUEST_KEY = 'marketplace.request';

function previousSeq(value: unknown): number {
  if (!value || typeof value !== 'object') return 0;
  const seq = (value as { seq?: unknown }).seq;
  return typeof seq === 'number' && Number.isFinite(seq) ? seq : 0;
}

/** Writes {side, seq + 1} and opens the marketplace surface; a failure is posted as a notice. */
export async function requestNativeMarketplace(side: Side): Promise<void> {
  const request = hubValue<unknown>(MARKETPLACE_REQUEST_KEY, null);
  request.value = { side, seq: previousSeq(request.value) + 1 };
  try {
    await invoke('marketplace_window_open', { side });
  } catch (err) {
    await invoke('notice_post', { text: `Marketplace not opened: ${errorText(err)}` }).catch(
      () => undefined,
    );
  }
}
