// Google Drive in the browser build: the session's ports over the page (the loader, the normal
// open flow with its memory check, the open-error notice, the Drive tab) and the two routes Drive
// sends the tab back to, handled once at start.

import { startSignIn, tabStorage, type OpenRequest } from '../../data/gdrive/auth';
import type { DriveFile } from '../../data/gdrive/client';
import { readDriveConfig, type DriveConfig } from '../../data/gdrive/config';
import {
  handleDriveRoute,
  openDriveFile,
  type DriveNotice,
  type DriveSessionDeps,
} from '../../data/gdrive/session';
import type { AppRoot } from './app_root';
import { requestBrowserPanel } from './browser_tools';
import { hideLoader, setProgress, showLoader } from './loader_state';
import { openError } from './open_errors';

let config: DriveConfig | null | undefined;

/** The build's Drive settings, read once. */
export function driveConfig(): DriveConfig | null {
  if (config === undefined) config = readDriveConfig();
  return config;
}

export function driveSignIn(loginHint?: string): boolean {
  return startSignIn(
    driveConfig(),
    tabStorage(),
    (address) => window.location.assign(address),
    window.location.origin,
    loginHint,
  ).ok;
}

function sessionDeps(root: AppRoot, add: boolean): DriveSessionDeps {
  return {
    config: driveConfig(),
    storage: tabStorage(),
    signIn: driveSignIn,
    stage: (key, percent) => {
      if (percent === null) showLoader('', key);
      else setProgress(percent, key);
    },
    openBytes: async (name, bytes) => {
      // The bytes take the page's own open flow, memory check and all.
      const file = new File([bytes as Uint8Array<ArrayBuffer>], name);
      await root.open([{ kind: 'file', file }], add);
    },
    notice: (kind: DriveNotice, message?: string) => {
      hideLoader();
      openError.value = { kind, ...(message !== undefined ? { message } : {}) };
    },
    showPanel: () => requestBrowserPanel('gdrive'),
  };
}

/** Opens Drive files: the first replaces the scene unless `add`, the others are added to it. */
export async function openDriveFiles(
  root: AppRoot,
  files: readonly DriveFile[],
  add: boolean,
): Promise<void> {
  for (let i = 0; i < files.length; i++) {
    const f = files[i]!;
    const request: OpenRequest = {
      fileId: f.id,
      ...(f.resourceKey ? { resourceKey: f.resourceKey } : {}),
    };
    await openDriveFile(request, sessionDeps(root, add || i > 0));
  }
}

/** Handles the address the tab was opened at when it is one of Drive's routes. */
export function handleDriveStart(root: AppRoot): Promise<boolean> {
  const where = window.location;
  return handleDriveRoute(
    { pathname: where.pathname, search: where.search, hash: where.hash },
    sessionDeps(root, false),
    () => window.history.replaceState(null, '', '/'),
  );
}
