// Placements and federation setups in the browser build, which has no desktop to write or read a
// file: a placement moves the model in this page's scene, "Save federation…" downloads the setup
// of the open models, and "Open federation…" takes the setup with its model files from the
// browser's file picker, as a dropped setup is opened.

import { hiddenStore } from '../../data/stores/hidden';
import {
  installPlacementKeeper,
  isIdentity,
  readPlacement,
  type PlacementKeeper,
} from '../../data/model_placements';
import { modelStoreOf } from '../../data/sync/store';
import { postNotice } from '../../platform/features/notice/state';
import { saveText } from '../../platform/saves';
import { saveFederationSetup, type FederationHost } from '../../panels/federation/actions';
import { installFederationRoute, type FederationRoute } from '../../panels/federation/route';
import {
  proposedSetupPath,
  type SetupLayer,
  type SetupSource,
} from '../../panels/federation/setup';
import { tf } from '../../translations';
import type { AppRoot } from './app_root';
import { SCAN_EXTENSIONS } from './drop';
import type { ModelsRegistry } from './models';

/** What the browser's picker offers for a setup: the setup file and the model files it names. */
export const SETUP_PICKER_ACCEPT = [
  'json',
  'ifc',
  'ifczip',
  'ifcx',
  'glb',
  'gltf',
  ...SCAN_EXTENSIONS,
]
  .map((e) => `.${e}`)
  .join(',');

/** The page's placements: each model's own, applied to the page's scene as they change. */
export function pagePlacementKeeper(root: AppRoot): PlacementKeeper {
  return {
    get(modelId) {
      const model = root.registry.models.value.find((m) => m.id === modelId);
      return model?.placement ? readPlacement(model.placement) : null;
    },
    async set(modelId, placement) {
      if (!root.registry.get(modelId)) throw new Error('The model is no longer open');
      root.registry.setPlacement(
        modelId,
        placement && !isIdentity(placement) ? { ...placement } : null,
      );
      root.refreshModelPlacements();
    },
  };
}

// A picked file's size is exact; a model of another source records none, so no size mismatch is
// ever reported for it.
function sizeOf(registry: ModelsRegistry, index: number): number {
  const source = registry.sources.peek()[index];
  return source?.kind === 'file' ? source.file.size : 0;
}

function layersOf(
  layers: readonly { id: string; name: string; buffer: ArrayBuffer; enabled: boolean }[],
): SetupLayer[] | null {
  if (layers.length === 0) return null;
  return layers.map((l) => ({
    id: l.id,
    name: l.name,
    sizeBytes: l.buffer.byteLength,
    enabled: l.enabled,
  }));
}

/** The open models in the page's order, as a setup records them. */
export function pageSetupSources(registry: ModelsRegistry): SetupSource[] {
  return registry.models.peek().map((m, index) => ({
    name: m.name,
    sizeBytes: sizeOf(registry, index),
    contentKey: (m.store ? modelStoreOf(m.store)?.source.contentKey : null) ?? null,
    hidden: m.meshIds.size > 0 && hiddenStore.isModelHidden(m.meshIds),
    tag: m.modelTag,
    path: m.sourcePath,
    layers: layersOf(m.ifcxLayers),
    transform: m.placement ?? null,
  }));
}

/** Saving as a download: the browser chooses where the file goes, the page only names it. */
export function downloadFederationHost(
  registry: ModelsRegistry,
  download: (text: string, fileName: string) => Promise<unknown> = (text, name) =>
    saveText(text, name, 'application/json'),
): FederationHost {
  let lastSaved: string | null = null;
  return {
    models: () => pageSetupSources(registry),
    // A page has no save dialog: the download takes the name of the last save, else of the
    // first model (its files have no folder here).
    chooseSavePath: async () =>
      proposedSetupPath(lastSaved, registry.models.peek()[0]?.name ?? null),
    chooseSetupFile: async () => null,
    lastSavedPath: () => lastSaved,
    rememberSavedPath: (path) => {
      lastSaved = path;
    },
    async write(fileName, setup) {
      try {
        await download(JSON.stringify(setup, null, 2), fileName);
        return { ok: true, value: { path: fileName, models: setup.models.length } };
      } catch (err) {
        return { ok: false, error: err instanceof Error ? err.message : String(err) };
      }
    },
    open: async () => ({ ok: false, error: 'a page opens setups from the files it is given' }),
    notice: postNotice,
  };
}

/** The browser's file picker, for several files at once; the files picked (none: cancelled). */
export function pickFiles(accept: string): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.accept = accept;
    input.hidden = true;
    input.dataset.federationInput = '';
    const done = (files: File[]): void => {
      input.remove();
      resolve(files);
    };
    input.addEventListener('change', () => done([...(input.files ?? [])]));
    input.addEventListener('cancel', () => done([]));
    document.body.appendChild(input);
    input.click();
  });
}

export function browserFederationRoute(
  root: AppRoot,
  pick: (accept: string) => Promise<File[]> = pickFiles,
  host: FederationHost = downloadFederationHost(root.registry),
): FederationRoute {
  return {
    save: () => {
      saveFederationSetup(host).catch((err: unknown) =>
        postNotice(tf('federation.notSaved', { error: String(err) })),
      );
    },
    open: () => {
      void pick(SETUP_PICKER_ACCEPT).then((files) => {
        // The picked setup opens with the model files picked beside it; any it names that were
        // not picked are asked for, as for a dropped setup.
        if (files.length > 0)
          return root.open(
            files.map((file) => ({ kind: 'file', file })),
            false,
          );
      });
    },
  };
}

/** Installs the page's placement keeper and federation route; returns the function that ends them. */
export function installBrowserFederation(root: AppRoot): () => void {
  const stopKeeper = installPlacementKeeper(pagePlacementKeeper(root));
  const stopRoute = installFederationRoute(browserFederationRoute(root));
  return () => {
    stopRoute();
    stopKeeper();
  };
}
