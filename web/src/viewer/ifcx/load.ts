// An IFCX model for the page: the composed stack becomes the model's data (entities, properties,
// quantities) and its prebuilt meshes. Each open model keeps its own id table, so its ids stay
// put when its layers are switched or reordered.

import type { MapConversion } from '../../data/map_conversion';
import type { ModelStore } from '../../data/model_store';
import { EntityListStore, type ValueSet } from '../../data/sync/store';
import type { CoordinateInfo, MeshData } from '../types';
import {
  composeIfcxFile,
  composeIfcxLayers,
  type ComposeOptions,
  type IfcxLayerInput,
  type IfcxModel,
} from './composer';
import { classOf } from './entities';
import type { PointNode } from './point_payloads';
import { buildIfcxMeshes } from './geometry';
import { readIfcxSets } from './properties';
import { IfcxModelStore } from './store';

export const IFCX_SCHEMA = 'IFC5';

/** The page's data of a composed IFCX model. */
export class IfcxModelData extends EntityListStore {
  constructor(readonly model: IfcxModel) {
    super(
      IFCX_SCHEMA,
      model.entities.map((e) => ({
        expressId: e.expressId,
        type: e.type,
        name: e.name,
        globalId: e.path,
        hasGeometry: e.hasGeometry,
        attributes: {
          ...(e.description ? { Description: e.description } : {}),
          ...(e.objectType ? { ObjectType: e.objectType } : {}),
        },
      })),
    );
  }

  private store: IfcxModelStore | null = null;

  /** The document's georeference; its projected CRS is always in metres. */
  mapConversion(): MapConversion | null {
    const g = this.model.georeference;
    if (!g) return null;
    return {
      eastings: g.eastings,
      northings: g.northings,
      orthogonalHeight: g.orthogonalHeight,
      xAxisAbscissa: g.xAxisAbscissa,
      xAxisOrdinate: g.xAxisOrdinate,
      scale: g.scale,
      mapUnitScale: 1,
    };
  }

  modelStore(): ModelStore {
    return (this.store ??= new IfcxModelStore(this.model));
  }

  private sets(id: number): { properties: ValueSet[]; quantities: ValueSet[] } {
    const path = this.model.idToPath.get(id);
    const node = path === undefined ? undefined : this.model.composition.nodes.get(path);
    return node ? readIfcxSets(node, classOf(node)) : { properties: [], quantities: [] };
  }

  override async propertySets(id: number): Promise<ValueSet[]> {
    return this.sets(id).properties;
  }

  override async quantitySets(id: number): Promise<ValueSet[]> {
    return this.sets(id).quantities;
  }
}

export interface IfcxPrepared {
  data: IfcxModelData;
  meshes: MeshData[];
  /** Point-cloud nodes whose payloads `decodeIfcxPointClouds` decodes. */
  pointNodes: PointNode[];
  coordinateInfo: CoordinateInfo;
  /** The largest express id over the entities and the meshes. */
  maxExpressId: number;
}

export type IfcxPrepareResult =
  | { ok: true; value: IfcxPrepared }
  /** Nothing to draw: the file is a layer meant to go over a base file. */
  | { ok: false; overlayOnly: true }
  | { ok: false; overlayOnly: false; error: string };

/** Composes the layers (one on its own, several as a stack in list order) and meshes them. */
export function prepareIfcx(
  layers: readonly IfcxLayerInput[],
  options: ComposeOptions = {},
): IfcxPrepareResult {
  const composed =
    layers.length === 1 && layers[0]!.enabled !== false
      ? composeIfcxFile(layers[0]!.buffer, options)
      : composeIfcxLayers(layers, options);
  if (!composed.ok) return { ok: false, overlayOnly: false, error: composed.error };
  const model = composed.model;
  const byPath = new Map(model.entities.map((e) => [e.path, { id: e.expressId, type: e.type }]));
  const geometry = buildIfcxMeshes(model.composition, (path) => byPath.get(path) ?? null);
  if (!geometry.ok) return { ok: false, overlayOnly: false, error: geometry.error };
  const meshes = geometry.meshes.filter((m) => m.positions.length > 0 && m.indices.length > 0);
  if (meshes.length === 0 && geometry.pointNodes.length === 0)
    return { ok: false, overlayOnly: true };
  let maxExpressId = 0;
  for (const e of model.entities) maxExpressId = Math.max(maxExpressId, e.expressId);
  for (const m of meshes) maxExpressId = Math.max(maxExpressId, m.expressId);
  return {
    ok: true,
    value: {
      data: new IfcxModelData(model),
      meshes,
      pointNodes: geometry.pointNodes,
      coordinateInfo: geometry.coordinateInfo,
      maxExpressId,
    },
  };
}

/** True when model bytes are IFCX: not a glTF container, and JSON text from the start. */
export function looksLikeIfcx(bytes: ArrayBuffer | Uint8Array): boolean {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (view.byteLength >= 4) {
    const magic = view[0]! | (view[1]! << 8) | (view[2]! << 16) | (view[3]! << 24);
    if (magic >>> 0 === 0x46546c67) return false;
  }
  return new TextDecoder()
    .decode(view.subarray(0, 100))
    .replace(/^\uFEFF/, '')
    .trim()
    .startsWith('{');
}
