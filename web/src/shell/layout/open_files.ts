// Opening files from the top strip of the native layout: the open dialog, the rule that a
// federation setup opens alone, and the request to the native open queue.

import { postNotice } from '../../platform/features/notice/state';
import { t } from '../../translations';
import { errorText, invoke, openFileDialog, type FileFilter } from '../../platform/ipc';

const POINT_CLOUDS = ['las', 'laz', 'e57', 'pts', 'xyz', 'asc', 'ply', 'pcd'];

/** The dialog's type choices; their names are the program's own, the same in every language. */
export const OPEN_FILTERS: readonly FileFilter[] = [
  {
    name: 'Models, scans and federation',
    extensions: ['ifc', 'ifcx', 'ifczip', 'glb', 'gltf', 'json', ...POINT_CLOUDS],
  },
  { name: 'IFC', extensions: ['ifc', 'ifcx', 'ifczip'] },
  { name: 'glTF', extensions: ['glb', 'gltf'] },
  { name: 'Point clouds', extensions: POINT_CLOUDS },
];

export const OPEN_FAILED_PREFIX = 'Project not opened: ';

export interface OpenRequestArgs {
  paths: string[];
  add: boolean;
}

/**
 * What to ask the open queue for: a federation setup among the paths is opened alone and always
 * replaces the scene; otherwise every path, added or replacing as asked.
 */
export function openRequest(paths: readonly string[], add: boolean): OpenRequestArgs | null {
  const valid = paths.filter((p) => typeof p === 'string' && p.length > 0);
  if (valid.length === 0) return null;
  const setup = valid.find((p) => p.toLowerCase().endsWith('.json'));
  if (setup !== undefined) return { paths: [setup], add: false };
  return { paths: valid, add };
}

/** Opens the paths through the native open queue; a failure goes to the notice as an error. */
export async function openPaths(paths: readonly string[], add: boolean): Promise<void> {
  const request = openRequest(paths, add);
  if (!request) return;
  try {
    await invoke('native_open_paths', { ...request, hiddenPaths: [] });
  } catch (err) {
    // Nothing opened: the reason stays in the status strip until the user dismisses it.
    postNotice(OPEN_FAILED_PREFIX + errorText(err), 'error');
  }
}

/** Asks the user for files, then opens them (Open replaces the scene, Add adds to it). */
export async function chooseAndOpen(add: boolean): Promise<void> {
  let paths: string[] | null;
  try {
    paths = await openFileDialog({
      title: t(add ? 'topbar.addDialogTitle' : 'topbar.openDialogTitle'),
      multiple: true,
      filters: [...OPEN_FILTERS],
    });
  } catch (err) {
    postNotice(OPEN_FAILED_PREFIX + errorText(err), 'error');
    return;
  }
  if (paths && paths.length > 0) await openPaths(paths, add);
}
