// Saving and opening a federation from the native layout: the open scene as the hub's model list
// gives it, each model's visibility as this page sees it and its placement from the edit
// document, with the desktop's save and open dialogs.

import { hiddenStore } from '../../data/stores/hidden';
import { editState } from '../../platform/edit_state';
import { hubValue } from '../../platform/hub_keys';
import { errorText, invoke, saveFileDialog } from '../../platform/ipc';
import { modelById, parseModelRecords, type ModelRecord } from '../../data/sync/models';
import { t, tf } from '../../translations';
import {
  openFederationSetup,
  saveFederationSetup,
  type FederationHost,
  type Outcome,
  type SavedSetup,
} from './actions';
import { FEDERATION_FILTER, nativeFederationHost } from './native_host';
import { readTransform, type SetupLayer, type SetupSource } from './setup';

export interface SceneView {
  /** Whether the model is hidden here, or null when this page has not loaded it. */
  hiddenHere(id: string): boolean | null;
  /** The edit document's snapshot, whose `transforms` maps model ids to placements. */
  snapshot: unknown;
}

function transformsOf(snapshot: unknown): Record<string, unknown> {
  if (typeof snapshot !== 'object' || snapshot === null) return {};
  const transforms = (snapshot as { transforms?: unknown }).transforms;
  return typeof transforms === 'object' && transforms !== null && !Array.isArray(transforms)
    ? (transforms as Record<string, unknown>)
    : {};
}

// The desktop measures every file when it writes the setup, so the sizes go out as 0.
function layersOf(record: ModelRecord): SetupLayer[] | null {
  if (!record.layers) return null;
  return record.layers.map((layer) => {
    const out: SetupLayer = { name: layer.name, sizeBytes: 0, enabled: layer.enabled };
    if (layer.id) out.id = layer.id;
    if (layer.path) out.path = layer.path;
    return out;
  });
}

/** The hub's models, in scene order, as the setup records them. */
export function sceneSetupSources(records: readonly ModelRecord[], view: SceneView): SetupSource[] {
  const transforms = transformsOf(view.snapshot);
  return records.map((record) => ({
    name: record.name,
    sizeBytes: 0,
    contentKey: null,
    path: record.path,
    hidden: view.hiddenHere(record.id) ?? record.hiddenOnLoad,
    tag: record.tag,
    layers: layersOf(record),
    // A placement the desktop would refuse is left out rather than saving the whole setup fail.
    transform: readTransform(transforms[record.id]) ?? null,
  }));
}

function pageView(snapshot: unknown): SceneView {
  return {
    hiddenHere(id) {
      const model = modelById(id);
      return model ? hiddenStore.isModelHidden(model.meshIds) : null;
    },
    snapshot,
  };
}

// The placements as the desktop holds them: edits still queued here are sent first.
async function currentSnapshot(): Promise<unknown> {
  const edits = editState();
  await edits.flush().catch(() => undefined);
  const known = edits.document.value.snapshot;
  if (known !== undefined) return known;
  try {
    return ((await invoke('native_edit_snapshot')) as { snapshot?: unknown } | null)?.snapshot;
  } catch {
    return undefined;
  }
}

function chooseSavePath(proposed: string): Promise<string | null> {
  return saveFileDialog({
    title: t('topbar.saveFederationTitle'),
    defaultPath: proposed,
    filters: [FEDERATION_FILTER],
  });
}

function sceneHost(snapshot: unknown): FederationHost {
  return nativeFederationHost({
    models: () =>
      sceneSetupSources(parseModelRecords(hubValue<unknown>('models').value), pageView(snapshot)),
    chooseSavePath,
  });
}

/** Saves the open scene as a setup; null when nothing is open or the dialog is cancelled. */
export async function saveSceneFederation(): Promise<Outcome<SavedSetup> | null> {
  const host = sceneHost(await currentSnapshot());
  try {
    return await saveFederationSetup(host);
  } catch (err) {
    // The dialog itself failed: nothing was written.
    const error = errorText(err);
    host.notice(tf('federation.notSaved', { error }));
    return { ok: false, error };
  }
}

/** Asks for a setup file and opens it in place of the scene. */
export async function openSceneFederation(): Promise<Outcome<void> | null> {
  const host = sceneHost(undefined);
  try {
    return await openFederationSetup(host);
  } catch (err) {
    const error = errorText(err);
    host.notice(tf('federation.notOpened', { error }));
    return { ok: false, error };
  }
}
