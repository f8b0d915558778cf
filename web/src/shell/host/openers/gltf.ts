// glTF and GLB files, meshed in the page: the file's nodes become the entities, its primitives
// the meshes.

import { batch as together } from '@preact/signals';
import { invoke } from '../../../platform/ipc';
import { GlbModelData } from '../../../viewer/gltf/store';
import { currentFileName, loaderStage, loaderSteps } from '../loader_state';
import {
  NoticeError,
  type LoadOutcome,
  type Opener,
  type OpenerContext,
  type Prepared,
} from './opener';

export const gltfOpener: Opener = {
  openPath: (root, path, name, add) => openGlbPath(root, path, name, add),
  openFile: (root, file, add) => openGlbFile(root, file, add),
};

/** A picked or dropped glTF file; a failure leaves the previous file name shown. */
async function openGlbFile(root: OpenerContext, file: File, add: boolean): Promise<LoadOutcome> {
  const previousName = currentFileName.peek();
  const outcome = await root.loadModel(
    () => prepareGlb(file.name, file.size, () => file.arrayBuffer()),
    { kind: 'file', file },
    file.name,
    add,
  );
  if (outcome.kind === 'failed') currentFileName.value = previousName;
  return outcome;
}

/** A glTF path of the desktop: its bytes are read through the desktop and meshed here. */
async function openGlbPath(
  root: OpenerContext,
  path: string,
  name: string,
  add: boolean,
): Promise<LoadOutcome> {
  const previousName = currentFileName.peek();
  const outcome = await root.loadModel(
    async () => {
      const bytes = await invoke('read_ifc_bytes', { path });
      return prepareGlb(name, bytes.byteLength, async () => bytes);
    },
    { kind: 'path', path, name },
    name,
    add,
  );
  if (outcome.kind === 'failed') currentFileName.value = previousName;
  return outcome;
}

/** A glTF file is meshed here: its nodes become the entities, its primitives the meshes. */
async function prepareGlb(
  name: string,
  size: number,
  read: () => Promise<ArrayBuffer>,
): Promise<Prepared> {
  together(() => {
    loaderSteps.value = false;
    loaderStage.value = 'loader.readingGlb';
  });
  // The glTF reader is loaded with the first glTF file, not with every viewer.
  const { ingestGlb } = await import('../../../viewer/gltf/ingest');
  const imported = await ingestGlb(await read());
  if (!imported.ok) {
    console.warn('[glb] open failed:', imported.error.message);
    throw new NoticeError({ kind: 'glb-failed', message: imported.error.message });
  }
  console.info(
    `[glb] ${name}: ${imported.entities.length} nodes, ${imported.meshes.length} meshes, ` +
      `${imported.triangleCount} triangles`,
  );
  loaderSteps.value = true;
  const store = new GlbModelData(imported.entities, size);
  return {
    name,
    sizeBytes: size,
    bytes: null,
    sourcePath: null,
    nativeStorePath: null,
    parse: async () => store,
    maxIdHint: imported.maxExpressId,
    format: 'glb',
    prebuilt: { meshes: imported.meshes, coordinateInfo: imported.coordinateInfo },
  };
}
