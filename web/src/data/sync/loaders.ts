// Loading one model's entity data into the page, by format: the desktop already opened the file,
// so every format is one command away. Which command depends only on the path's extension.

import { invoke } from '../../platform/ipc';
import {
  EntityListStore,
  NativeStepStore,
  type EntityInfo,
  type ModelData,
  type ModelFormat,
} from './store';

const SCAN_EXTENSIONS = new Set(['las', 'laz', 'e57', 'pts', 'xyz', 'asc', 'ply', 'pcd']);

function extension(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The model's format by its path's extension; anything unrecognised is STEP. */
export function formatOfPath(path: string): ModelFormat {
  const ext = extension(path);
  if (SCAN_EXTENSIONS.has(ext)) return 'scan';
  if (ext === 'glb' || ext === 'gltf') return 'glb';
  if (ext === 'ifcx') return 'ifcx';
  return 'step';
}

export interface IfcxLayer {
  id: string;
  path: string;
  name: string;
  enabled: boolean;
}

export interface LoadedStore {
  format: ModelFormat;
  store: ModelData;
  /** Local ids with geometry. */
  meshIds: number[];
  fileSizeBytes: number | null;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function entityOf(raw: unknown): ListedEntity | null {
  if (!isObject(raw) || typeof raw.expressId !== 'number') return null;
  return {
    expressId: raw.expressId,
    type: text(raw.type),
    name: text(raw.name),
    globalId: text(raw.globalId),
    hasGeometry: raw.hasGeometry === true,
    ...(isObject(raw.attributes) ? { attributes: raw.attributes } : {}),
  };
}

type ListedEntity = EntityInfo & { attributes?: Record<string, unknown> };

function entities(list: unknown): ListedEntity[] {
  return Array.isArray(list) ? list.map(entityOf).filter((e): e is ListedEntity => e !== null) : [];
}

// Binary replies come as an ArrayBuffer; a view over one is copied out to its own buffer.
function asBuffer(reply: unknown): ArrayBuffer {
  if (reply instanceof ArrayBuffer) return reply;
  if (ArrayBuffer.isView(reply)) {
    const copy = new Uint8Array(reply.byteLength);
    copy.set(new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength));
    return copy.buffer;
  }
  throw new Error('native store reply is not binary');
}

async function fileSize(path: string): Promise<number | null> {
  try {
    const size = await invoke('ifc_file_size', { path });
    return typeof size === 'number' && Number.isFinite(size) ? size : null;
  } catch {
    // The size only feeds the file information; a model loads without it.
    return null;
  }
}

/** The one entity that stands for a whole point cloud. */
export function scanStore(name: string): EntityListStore {
  return new EntityListStore('IFC4', [
    { expressId: 1, type: 'IfcGeographicElement', name, globalId: '', hasGeometry: true },
  ]);
}

/** Loads a model's store; rejects with the command's error. */
/**
 * Turns a `native_ifcx_metadata` reply into model data whose panels read the entities' property
 * sets; installed by the pages (the IFCX reader sits above this layer). Without one, or when it
 * gives nothing, an IFCX model is the plain entity list.
 */
export type IfcxDataBuilder = (meta: unknown, fileSizeBytes: number | null) => ModelData | null;
let ifcxDataBuilder: IfcxDataBuilder | null = null;
export function setIfcxDataBuilder(builder: IfcxDataBuilder | null): void {
  ifcxDataBuilder = builder;
}

export async function loadStore(
  path: string,
  name: string,
  layers: IfcxLayer[] | undefined,
): Promise<LoadedStore> {
  const format = formatOfPath(path);
  const fileSizeBytes = await fileSize(path);
  let store: ModelData;
  switch (format) {
    case 'scan':
      store = scanStore(name);
      break;
    case 'glb': {
      const list = entities(await invoke('native_glb_metadata', { path }));
      store = new EntityListStore('IFC4', list);
      return { format, store, meshIds: list.map((e) => e.expressId), fileSizeBytes };
    }
    case 'ifcx': {
      const meta = await invoke('native_ifcx_metadata', { path, layers: layers ?? [] });
      const list = entities(isObject(meta) ? meta.entities : null);
      const built = ifcxDataBuilder?.(meta, fileSizeBytes) ?? null;
      if (!built) {
        store = new EntityListStore('IFC5', list);
        break;
      }
      // The native reader knows which entities carry geometry; the metadata holds no meshes.
      const meshIds = list.filter((e) => e.hasGeometry).map((e) => e.expressId);
      return { format, store: built, meshIds, fileSizeBytes };
    }
    case 'step': {
      const reply: unknown = await invoke('get_native_store', { path });
      store = new NativeStepStore(asBuffer(reply), path, fileSizeBytes);
      break;
    }
  }
  return { format, store, meshIds: store.geometryIds(), fileSizeBytes };
}
