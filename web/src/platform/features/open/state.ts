// Files the desktop asks the main window to open (command line, second launch, auto-open). The
// native side sets `__quovixPendingOpen` and then retries until one of the hooks below exists, so
// the hooks are defined only once the viewer is mounted and ready to take the request.

import { signal } from '@preact/signals';

export interface OpenRequest {
  path: string;
  /** The last path component, for display. */
  name: string;
}

declare global {
  interface Window {
    __devOpen?: (path: string) => void;
    __quovixOpenPaths?: (paths: string[]) => void;
  }
}

/** Every path asked for, in order; the viewer shows the latest. */
export const openRequests = signal<readonly OpenRequest[]>([]);

export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

/** Which hook asked: `__devOpen` (one path, developer diagnosis) or `__quovixOpenPaths`. */
export type OpenVia = 'dev' | 'paths';

export type OpenBatch = (requests: readonly OpenRequest[], via: OpenVia) => void;

function request(paths: readonly unknown[], via: OpenVia, open: OpenBatch): void {
  const valid = paths.filter((p): p is string => typeof p === 'string' && p.length > 0);
  const added = valid.map((path) => ({ path, name: fileName(path) }));
  if (added.length > 0) openRequests.value = [...openRequests.value, ...added];
  // The request is taken at once and the viewer shows its progress itself, so nothing is
  // pending any more and the boot splash need not wait for a load overlay.
  delete window.__quovixPendingOpen;
  if (added.length > 0) open(added, via);
}

/** Defines the hooks; `open` gets the paths of each call together, in order. */
export function installOpenHooks(open: OpenBatch = () => {}): () => void {
  window.__devOpen = (path: string) => request([path], 'dev', open);
  window.__quovixOpenPaths = (paths: string[]) =>
    request(Array.isArray(paths) ? paths : [], 'paths', open);
  return () => {
    delete window.__devOpen;
    delete window.__quovixOpenPaths;
  };
}
