// IFCX files and layer stacks: the layers are composed in the page, which gives the entities
// and the meshes at once.

import { invoke } from '../../../platform/ipc';
import { IfcxIdentity } from '../../../viewer/ifcx/entities';
import { prepareIfcx } from '../../../viewer/ifcx/load';
import { decodeIfcxPointClouds } from '../../../viewer/ifcx/point_payloads';
import { loaderStage } from '../loader_state';
import type { IfcxLayerEntry, ReloadSource } from '../models';
import {
  NoticeError,
  type LoadOutcome,
  type Opener,
  type OpenerContext,
  type Prepared,
} from './opener';

export const ifcxOpener: Opener = {
  openPath: (root, path, name, add) =>
    root.loadModel(
      async () => {
        const bytes = await invoke('read_ifc_bytes', { path });
        return prepareIfcxLayers(name, path, [{ id: 'base', name, buffer: bytes, enabled: true }]);
      },
      { kind: 'path', path, name },
      name,
      add,
    ),
  openFile: (root, file, add) =>
    root.loadModel(
      async () =>
        prepareIfcxLayers(file.name, null, [
          { id: 'base', name: file.name, buffer: await file.arrayBuffer(), enabled: true },
        ]),
      { kind: 'file', file },
      file.name,
      add,
    ),
};

/** Loads an IFCX layer stack, each layer's bytes read as the stack is prepared. */
export function openLayerStack(
  root: OpenerContext,
  name: string,
  layers: readonly { id: string; name: string; enabled: boolean; read(): Promise<ArrayBuffer> }[],
  source: ReloadSource,
  add: boolean,
): Promise<LoadOutcome> {
  return root.loadModel(
    async () =>
      prepareIfcxLayers(
        name,
        null,
        await Promise.all(
          layers.map(async (l) => ({
            id: l.id,
            name: l.name,
            buffer: await l.read(),
            enabled: l.enabled,
          })),
        ),
      ),
    source,
    name,
    add,
  );
}

/** IFCX layers are composed here: the stack gives the entities, the meshes and the points. */
async function prepareIfcxLayers(
  name: string,
  sourcePath: string | null,
  layers: IfcxLayerEntry[],
  identity: IfcxIdentity = new IfcxIdentity(),
): Promise<Prepared> {
  loaderStage.value = 'loader.composingLayers';
  const prepared = prepareIfcx(layers, { identity });
  if (!prepared.ok) {
    if (prepared.overlayOnly) throw new NoticeError({ kind: 'ifcx-overlay' });
    console.warn('[ifcx] open failed:', prepared.error);
    throw new Error(prepared.error);
  }
  const { data, meshes, pointNodes, coordinateInfo, maxExpressId } = prepared.value;
  const pointClouds = await decodeIfcxPointClouds(pointNodes);
  const sizeBytes = layers.reduce((sum, l) => sum + l.buffer.byteLength, 0);
  console.info(`[ifcx] ${name}: ${data.ids().length} entities, ${meshes.length} meshes`);
  return {
    name,
    sizeBytes,
    bytes: null,
    sourcePath,
    nativeStorePath: null,
    parse: async () => data,
    maxIdHint: maxExpressId,
    format: 'ifcx',
    prebuilt: { meshes, coordinateInfo, ...(pointClouds.length > 0 ? { pointClouds } : {}) },
    ifcx: { layers, identity },
  };
}
