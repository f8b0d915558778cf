// The desktop's side of `FederationHost`: the commands, the open dialog, the hub key of the last
// saved setup and the notices. The open models and the save dialog come from the caller.

import { postNotice } from '../../platform/features/notice/state';
import { hubValue } from '../../platform/hub_keys';
import { errorText, invoke, openFileDialog, type FileFilter } from '../../platform/ipc';
import { t } from '../../translations';
import type { FederationHost, Outcome, SavedSetup } from './actions';
import type { SetupSource } from './setup';

/** The dialogs' type choice; like every filter name, the program's own in every language. */
export const FEDERATION_FILTER: FileFilter = { name: 'Quovix federation', extensions: ['json'] };

export const SETUP_FILE_KEY = 'federation.setupFile';

function savedSetupOf(reply: unknown): Outcome<SavedSetup> {
  if (typeof reply === 'object' && reply !== null) {
    const { path, models } = reply as { path?: unknown; models?: unknown };
    if (typeof path === 'string' && typeof models === 'number')
      return { ok: true, value: { path, models } };
  }
  // A reply that names no file is no proof that one was written.
  return { ok: false, error: `unexpected reply ${JSON.stringify(reply)}` };
}

export function nativeFederationHost(parts: {
  models: () => readonly SetupSource[];
  chooseSavePath: (proposed: string) => Promise<string | null>;
}): FederationHost {
  const lastSaved = hubValue<unknown>(SETUP_FILE_KEY);
  return {
    models: parts.models,
    chooseSavePath: parts.chooseSavePath,
    async chooseSetupFile() {
      const paths = await openFileDialog({
        title: t('topbar.openFederationTitle'),
        multiple: false,
        filters: [FEDERATION_FILTER],
      });
      return paths?.[0] ?? null;
    },
    lastSavedPath: () => (typeof lastSaved.value === 'string' ? lastSaved.value : null),
    rememberSavedPath: (path) => {
      lastSaved.value = path;
    },
    async write(path, setup) {
      try {
        return savedSetupOf(await invoke('federation_write', { path, setup }));
      } catch (err) {
        return { ok: false, error: errorText(err) };
      }
    },
    async open(path) {
      try {
        await invoke('native_open_paths', { paths: [path], add: false, hiddenPaths: [] });
        return { ok: true, value: undefined };
      } catch (err) {
        return { ok: false, error: errorText(err) };
      }
    },
    notice: postNotice,
  };
}
