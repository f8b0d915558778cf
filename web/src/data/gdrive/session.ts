// What the browser build does with Google Drive: opening a Drive file through the page's normal
// open flow (its memory check included), signing in when there is no token or Drive refuses it,
// and the two routes Google sends the tab back to: the sign-in result and Drive's "Open with".

import {
  CALLBACK_PATH,
  clearToken,
  currentToken,
  OPEN_PATH,
  readSignInResult,
  storePending,
  takePending,
  type OpenRequest,
  type TabStorage,
} from './auth';
import { DriveClient, DriveError } from './client';
import type { DriveConfig } from './config';

export type DriveNotice = 'gdrive-auth' | 'gdrive-not-found' | 'gdrive-request' | 'generic';

export interface DriveSessionDeps {
  config: DriveConfig | null;
  storage: TabStorage;
  fetch?: typeof fetch;
  /** Starts Google's sign-in (the tab leaves); false when it cannot start. */
  signIn(loginHint?: string): boolean;
  /** The loader's stage and progress (a percentage, or null while unknown). */
  stage(key: string, percent: number | null): void;
  /** Opens the bytes as a file of that name through the page's open flow. */
  openBytes(
    name: string,
    bytes: Uint8Array,
    source: { kind: 'gdrive'; request: OpenRequest },
  ): Promise<void>;
  notice(kind: DriveNotice, message?: string): void;
  /** Shows the Drive panel (a sign-in without a file to open). */
  showPanel(): void;
  log?(...args: unknown[]): void;
  signal?: AbortSignal;
}

export const DOWNLOAD_STAGE = 'loader.downloadingDrive';

const ID = /^[A-Za-z0-9_-]+$/;

/** Drive's "Open with" hand-off (its `state` parameter), or null when it is refused. */
export function readHandoff(
  state: string | null,
  log: (...args: unknown[]) => void = console.warn,
): OpenRequest | null {
  let v: unknown;
  try {
    v = JSON.parse(state ?? '');
  } catch {
    log('[gdrive] state parameter is not valid JSON');
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (r['exportIds'] !== undefined) {
    log('[gdrive] refusing a Workspace export hand-off — not an IFC file');
    return null;
  }
  const ids = r['ids'];
  if (r['action'] !== 'open' || !Array.isArray(ids) || ids.length !== 1) return null;
  const id = ids[0];
  if (typeof id !== 'string' || id.length < 8 || id.length > 256 || !ID.test(id)) return null;
  const out: OpenRequest = { fileId: id };
  const keys = r['resourceKeys'];
  if (keys && typeof keys === 'object') {
    const key = (keys as Record<string, unknown>)[id];
    if (typeof key === 'string' && key.length >= 1 && key.length <= 256 && ID.test(key))
      out.resourceKey = key;
  }
  const user = r['userId'];
  if (typeof user === 'string' && user.length <= 128) out.userId = user;
  return out;
}

function signInFor(deps: DriveSessionDeps, request: OpenRequest | null): void {
  if (request) storePending(deps.storage, request);
  if (!deps.signIn(request?.userId)) deps.notice('gdrive-auth');
}

/** Opens one Drive file; without a token, or with one Drive refuses, signs in first. */
export async function openDriveFile(request: OpenRequest, deps: DriveSessionDeps): Promise<void> {
  const log = deps.log ?? console.warn;
  const token = currentToken(deps.storage);
  if (!deps.config || token === null) {
    signInFor(deps, request);
    return;
  }
  const client = new DriveClient({
    config: deps.config,
    token,
    ...(deps.fetch ? { fetch: deps.fetch } : {}),
  });
  try {
    deps.stage(DOWNLOAD_STAGE, null);
    const meta = await client.metadata(request, deps.signal);
    deps.stage(DOWNLOAD_STAGE, meta.size ? 0 : null);
    const bytes = await client.download(
      request,
      (loaded) => {
        if (meta.size) deps.stage(DOWNLOAD_STAGE, Math.min(100, (loaded / meta.size) * 100));
      },
      deps.signal,
    );
    await deps.openBytes(meta.name, bytes, { kind: 'gdrive', request });
  } catch (err) {
    if (err instanceof DriveError && err.kind === 'aborted') return;
    if (deps.signal?.aborted) return;
    if (err instanceof DriveError && err.kind === 'auth') {
      clearToken(deps.storage);
      signInFor(deps, request);
      return;
    }
    if (err instanceof DriveError && err.kind === 'not-found') {
      deps.notice('gdrive-not-found');
      return;
    }
    log('[gdrive] open failed:', err instanceof Error ? err.message : String(err));
    deps.notice('generic', err instanceof Error ? err.message : String(err));
  }
}

export interface RouteLocation {
  pathname: string;
  search: string;
  hash: string;
}

/**
 * Handles the tab landing on one of Drive's routes; true when it was one. Afterwards the address
 * is the site's root again (`resetAddress`), so neither a token nor a file id stays in it.
 */
export async function handleDriveRoute(
  where: RouteLocation,
  deps: DriveSessionDeps,
  resetAddress: () => void,
): Promise<boolean> {
  if (!deps.config) return false;
  const path = where.pathname.replace(/\/+$/, '');
  if (!path.endsWith(CALLBACK_PATH) && !path.endsWith(OPEN_PATH)) return false;
  const log = deps.log ?? console.warn;
  const hash = where.hash;
  const search = where.search;
  resetAddress();
  if (path.endsWith(CALLBACK_PATH)) {
    const result = readSignInResult(hash, deps.storage, log);
    if (!result.ok) {
      deps.notice('gdrive-auth');
      return true;
    }
    const pending = takePending(deps.storage);
    if (pending) await openDriveFile(pending, deps);
    else deps.showPanel();
    return true;
  }
  const request = readHandoff(new URLSearchParams(search).get('state'), log);
  if (!request) {
    deps.notice('gdrive-request');
    return true;
  }
  if (currentToken(deps.storage) !== null) await openDriveFile(request, deps);
  else signInFor(deps, request);
  return true;
}
