// The page's one relay client. The web viewer's tool host installs itself here when it mounts
// (its viewer interface and the tool executor); the panel only reads the client.

import { signal } from '@preact/signals';
import { autoConnectWanted, relayEndpoints, RelayClient, type RelayExecutor } from './relay';

interface PageTools {
  viewer: unknown;
  execute: RelayExecutor<unknown>;
}

let client: RelayClient<unknown> | null | undefined;
/** The page's tool host, once the web viewer has one; null in the native layout. */
export const pageTools = signal<PageTools | null>(null);

/** The relay client of this page, or null when this build has no relay. */
export function relayClient(): RelayClient<unknown> | null {
  if (client === undefined) {
    const endpoints = relayEndpoints();
    client = endpoints
      ? new RelayClient<unknown>(
          (name, args, viewer) => {
            const tools = pageTools.value;
            if (!tools) return Promise.resolve({ error: 'No viewer is open.' });
            return tools.execute(name, args, viewer);
          },
          { endpoints },
        )
      : null;
  }
  return client;
}

/** Called by the web viewer's tool host; connects by itself when the user left it connected. */
export function installPageTools(viewer: unknown, execute: RelayExecutor<unknown>): void {
  pageTools.value = { viewer, execute };
  const relay = relayClient();
  if (relay && autoConnectWanted()) relay.connect(viewer);
}

/** Tests start from a fresh page. */
export function resetRelaySession(): void {
  client = undefined;
  pageTools.value = null;
}
