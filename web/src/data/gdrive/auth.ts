// Signing in to Google Drive: the access token kept in the tab's own storage (it goes when the
// tab closes, and nowhere else but the Authorization header), the state value that ties a
// sign-in result to the sign-in this tab started, and the reading of that result.

import { NOT_CONFIGURED, type DriveConfig } from './config';

export const TOKEN_KEY = 'gdrive:token';
export const NONCE_KEY = 'gdrive:oauth-nonce';
export const PENDING_KEY = 'gdrive:pending';
export const ATTEMPT_KEY = 'gdrive:auth-attempt';
/** A token this close to its expiry already counts as expired. */
export const EXPIRY_MARGIN_MS = 60_000;
export const DRIVE_SCOPE = 'https://www.googleapis.com/auth/drive.file';
export const CALLBACK_PATH = '/gdrive/callback';
export const OPEN_PATH = '/gdrive/open';

/** The tab storage as Drive uses it; a storage that fails behaves as an empty one. */
export interface TabStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function tabStorage(): TabStorage {
  try {
    return window.sessionStorage;
  } catch {
    return { getItem: () => null, setItem: () => {}, removeItem: () => {} };
  }
}

function read(storage: TabStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

function write(storage: TabStorage, key: string, value: string): void {
  try {
    storage.setItem(key, value);
  } catch {
    // The value is simply absent then.
  }
}

function remove(storage: TabStorage, key: string): void {
  try {
    storage.removeItem(key);
  } catch {
    // Nothing to remove from a storage that does not work.
  }
}

/** The token in force, or null; an expired or malformed entry is removed. */
export function currentToken(storage: TabStorage, now: number = Date.now()): string | null {
  const raw = read(storage, TOKEN_KEY);
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as { value?: unknown; expiresAt?: unknown };
    if (
      typeof v.value === 'string' &&
      v.value !== '' &&
      typeof v.expiresAt === 'number' &&
      Number.isFinite(v.expiresAt) &&
      v.expiresAt - EXPIRY_MARGIN_MS > now
    )
      return v.value;
  } catch {
    // Malformed: removed below.
  }
  remove(storage, TOKEN_KEY);
  return null;
}

export function storeToken(
  storage: TabStorage,
  value: string,
  expiresInS: number,
  now = Date.now(),
): void {
  write(storage, TOKEN_KEY, JSON.stringify({ value, expiresAt: now + expiresInS * 1000 }));
}

export function clearToken(storage: TabStorage): void {
  remove(storage, TOKEN_KEY);
}

/** A value read once: it is removed as it is read. */
export function takeOnce(storage: TabStorage, key: string): string | null {
  const v = read(storage, key);
  if (v !== null) remove(storage, key);
  return v;
}

/** Open request waiting for a sign-in. */
export interface OpenRequest {
  fileId: string;
  resourceKey?: string;
  userId?: string;
}

export function storePending(storage: TabStorage, request: OpenRequest): void {
  write(storage, PENDING_KEY, JSON.stringify(request));
}

export function takePending(storage: TabStorage): OpenRequest | null {
  const raw = takeOnce(storage, PENDING_KEY);
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as Record<string, unknown>;
    if (typeof v['fileId'] !== 'string') return null;
    const out: OpenRequest = { fileId: v['fileId'] };
    if (typeof v['resourceKey'] === 'string') out.resourceKey = v['resourceKey'];
    if (typeof v['userId'] === 'string') out.userId = v['userId'];
    return out;
  } catch {
    return null;
  }
}

/** 32 random bytes as hexadecimal, from the platform's cryptographic source. */
export function newNonce(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(32));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The address of Google's implicit sign-in for the file-access scope. */
export function signInAddress(
  config: DriveConfig,
  redirectUri: string,
  nonce: string,
  loginHint?: string,
): string {
  const url = new URL(config.authUrl);
  url.searchParams.set('client_id', config.clientId);
  url.searchParams.set('redirect_uri', redirectUri);
  url.searchParams.set('response_type', 'token');
  url.searchParams.set('scope', DRIVE_SCOPE);
  url.searchParams.set('include_granted_scopes', 'true');
  url.searchParams.set('state', nonce);
  if (loginHint) url.searchParams.set('login_hint', loginHint);
  return url.toString();
}

/**
 * Starts the sign-in: a fresh state value is stored and the tab goes to Google's page. Fails
 * with the reason when it cannot start (no client id in this build).
 */
export function startSignIn(
  config: DriveConfig | null,
  storage: TabStorage,
  go: (address: string) => void,
  origin: string,
  loginHint?: string,
): { ok: true } | { ok: false; error: string } {
  if (!config) return { ok: false, error: NOT_CONFIGURED };
  const nonce = newNonce();
  write(storage, NONCE_KEY, nonce);
  write(storage, ATTEMPT_KEY, String(Date.now()));
  go(signInAddress(config, origin + CALLBACK_PATH, nonce, loginHint));
  return { ok: true };
}

export type SignInResult = { ok: true; token: string } | { ok: false; reason: string };

/** Reads the sign-in result from the address's fragment and keeps the token when it is good. */
export function readSignInResult(
  fragment: string,
  storage: TabStorage,
  log: (...args: unknown[]) => void = console.warn,
  now = Date.now(),
): SignInResult {
  const params = new URLSearchParams(fragment.startsWith('#') ? fragment.slice(1) : fragment);
  const expected = takeOnce(storage, NONCE_KEY);
  const error = params.get('error');
  if (error !== null) {
    log('[gdrive] authorization declined:', error);
    return { ok: false, reason: 'declined' };
  }
  const state = params.get('state');
  if (expected === null || state !== expected) {
    log('[gdrive] OAuth state mismatch — ignoring this callback');
    return { ok: false, reason: 'state' };
  }
  const token = params.get('access_token');
  const expiresIn = Number(params.get('expires_in'));
  if (!token || !(expiresIn > 0)) return { ok: false, reason: 'token' };
  const scope = params.get('scope') ?? '';
  if (!scope.split(/\s+/).some((s) => s.endsWith('drive.file'))) {
    log('[gdrive] the file-access scope was not granted');
    return { ok: false, reason: 'scope' };
  }
  storeToken(storage, token, expiresIn, now);
  remove(storage, ATTEMPT_KEY);
  return { ok: true, token };
}
