// Google Drive's build settings: the OAuth client id, the file picker's API key, the Drive v3
// base address and the sign-in address. They are given to the browser build's bundler as
// VITE_QUOVIX_GDRIVE_CLIENT_ID, VITE_QUOVIX_GDRIVE_API_KEY, VITE_QUOVIX_GDRIVE_API_BASE and
// VITE_QUOVIX_GDRIVE_AUTH_URL; the desktop program carries none, so Drive is off inside it.

import { hasBridge } from '../../platform/ipc';

export interface DriveConfig {
  clientId: string;
  apiKey: string;
  /** The Drive v3 files endpoint's base, without a trailing slash ("…/drive/v3"). */
  apiBase: string;
  /** Google's OAuth sign-in page. */
  authUrl: string;
}

export const DEFAULT_API_BASE = 'https://www.googleapis.com/drive/v3';
export const DEFAULT_AUTH_URL = 'https://accounts.google.com/o/oauth2/v2/auth';
export const NOT_CONFIGURED = 'Google Drive is not configured for this build';

type BuildEnv = Record<string, string | boolean | undefined>;

function buildEnv(): BuildEnv {
  return ((import.meta as { env?: BuildEnv }).env ?? {}) as BuildEnv;
}

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** The settings as built, or null without a client id (and always inside the desktop). */
export function readDriveConfig(
  env: BuildEnv = buildEnv(),
  desktop = hasBridge(),
): DriveConfig | null {
  const clientId = text(env['VITE_QUOVIX_GDRIVE_CLIENT_ID']);
  if (desktop || clientId === '') return null;
  return {
    clientId,
    apiKey: text(env['VITE_QUOVIX_GDRIVE_API_KEY']),
    apiBase: (text(env['VITE_QUOVIX_GDRIVE_API_BASE']) || DEFAULT_API_BASE).replace(/\/+$/, ''),
    authUrl: text(env['VITE_QUOVIX_GDRIVE_AUTH_URL']) || DEFAULT_AUTH_URL,
  };
}
