// The mesh gatherer for models the page holds alone (files dropped into the browser): the page's
// engine meshes each model's resident bytes again, once, for the export. Models after the first
// take the first one's relative-to-centre offset, so a merged scene keeps its models lined up.

import { GeometryProcessor } from '../../viewer/bridge';
import type { GeometryEvent, Point3 } from '../../viewer/types';
import type { GatheredMesh } from './mesh_routes';
import type { RouteModel } from './routes';

/** Elements that carry no body of their own in an exported scene. */
const NOT_EXPORTED: ReadonlySet<string> = new Set(['IFCOPENINGELEMENT', 'IFCOPENINGSTANDARDCASE']);

export const PAGE_GATHER_TEXTS = {
  noBytes: ': the page holds no bytes of this model, so its meshes cannot be gathered.',
} as const;

export interface MeshStream {
  processAdaptive(
    bytes: Uint8Array,
    options: { sharedRtcOffset?: Point3 },
  ): AsyncIterable<GeometryEvent>;
  dispose(): void;
}

export interface PageGatherDeps {
  /** The whole source bytes the page holds for a model, or null. */
  bytesOf(model: RouteModel): Uint8Array | null;
  /** A page engine at a detail level ("" = the engine's default). */
  stream?(level: string): MeshStream;
}

function pageStream(level: string): MeshStream {
  const made = GeometryProcessor.create({
    preferNative: false,
    enableInstancing: false,
    ...(level !== '' && level !== 'medium' ? { tessellationQuality: level } : {}),
  });
  if (!made.ok) throw new Error(made.error);
  return made.processor;
}

/** The meshes of page-held models, ids local to each model, in the viewer's Y-up frame. */
export async function gatherPageMeshes(
  models: readonly RouteModel[],
  level: string,
  deps: PageGatherDeps,
): Promise<Map<string, GatheredMesh[]>> {
  const out = new Map<string, GatheredMesh[]>();
  if (models.length === 0) return out;
  const sources = models.map((m) => {
    const bytes = deps.bytesOf(m);
    if (!bytes) throw new Error(`${m.name}${PAGE_GATHER_TEXTS.noBytes}`);
    return bytes;
  });
  const engine = (deps.stream ?? pageStream)(level);
  let shared: Point3 | undefined;
  try {
    for (const [i, model] of models.entries()) {
      const meshes: GatheredMesh[] = [];
      const events = engine.processAdaptive(sources[i]!, shared ? { sharedRtcOffset: shared } : {});
      for await (const event of events) {
        if (event.type === 'rtcOffset') {
          if (event.hasRtc) shared ??= event.rtcOffset;
          continue;
        }
        if (event.type !== 'batch') continue;
        // Small files mesh in one go and report their offset with the batch instead.
        if (event.coordinateInfo?.rtcOffset) shared ??= event.coordinateInfo.rtcOffset;
        for (const mesh of event.meshes) {
          if (mesh.geometryClass === 1 || mesh.geometryClass === 2) continue;
          if (NOT_EXPORTED.has((mesh.ifcType ?? '').toUpperCase())) continue;
          if (mesh.indices.length < 3) continue;
          const gathered: GatheredMesh = {
            expressId: mesh.expressId,
            positions: mesh.positions,
            normals: mesh.normals,
            indices: mesh.indices,
            color: mesh.color,
          };
          if (mesh.ifcType !== undefined) gathered.ifcType = mesh.ifcType;
          if (mesh.origin) gathered.origin = mesh.origin;
          meshes.push(gathered);
        }
      }
      out.set(model.id, meshes);
    }
  } finally {
    engine.dispose();
  }
  return out;
}
