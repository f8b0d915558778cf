// One model's simplification: its meshes made once by the page's engine, elements taken down a
// level per request, and a copy of the model written with the simplified bodies.

import type { GeometryEvent, MeshData, Point3 } from '../types';
import type {
  PoolMesh,
  SimplifyFrame,
  SimplifyRequest,
  SimplifyResult,
} from '../../workers/engine_abi';
import { MutationView } from '../../data/edit/mutation_view';
import { StoreEditor } from '../../data/edit/store_editor';
import type { StepSchema } from '../../data/export/convert_api';
import {
  applySimplifiedGeometry,
  type ApplyReport,
  type SimplifiedMesh,
} from '../../data/export/simplified_ifc';
import '../../data/export/record_convert_records';
import { StepExporter, type AttributeNames } from '../../data/export/step_exporter';
import { IfcParser, scanIfcEntities } from '../../data/parser/ifc_parser';
import { parseRecordText } from '../../data/entity_extractor';
import type { StepEntity } from '../../data/model_store';
import { extractLengthUnitScale } from '../../data/units';

export const NOT_INITIALIZED_TEXT = 'DemeshSession.simplify: geometry processor is not initialized';
export const NOTHING_SIMPLIFIED_TEXT = 'DemeshSession.exportIfc: nothing simplified yet';

/** What the session needs of the page's geometry processor. */
export interface DemeshProcessor {
  processAdaptive(
    bytes: Uint8Array,
    options: { sizeThreshold?: number },
  ): AsyncIterable<GeometryEvent>;
  simplifyMeshes(
    meshes: readonly PoolMesh[],
    requests: readonly SimplifyRequest[],
    frame?: SimplifyFrame,
  ): Promise<SimplifyResult>;
  dispose?(): void;
}

export interface DemeshSessionOptions {
  /** The model's meshes as the view has them; made by the session when absent. */
  meshes?: MeshData[];
  /** What the view subtracted from those meshes' positions. */
  originShift?: Point3;
  /** Metres per file unit; read from the source when absent. */
  unitScale?: number;
  geometryProcessor?: DemeshProcessor;
  /** Makes the processor when none is given; the session then disposes it. */
  createProcessor?: () => Promise<DemeshProcessor>;
  /** Attribute names by entity type; the generated schema tables when absent. */
  attributeNames?: AttributeNames;
}

export interface DemeshElement {
  expressId: number;
  level: number;
  trisBefore: number;
  trisAfter: number;
  cavitiesDropped: number;
}

export interface DemeshRun {
  /** Drawn meshes of the simplified elements, in the view's frame. */
  renderMeshes: MeshData[];
  elements: DemeshElement[];
  skipped: { expressId: number; reason: string }[];
}

export interface DemeshExport {
  bytes: Uint8Array;
  report: ApplyReport;
  upconverted: boolean;
  bytesBefore: number;
  bytesAfter: number;
}

interface Applied extends DemeshElement {
  renderMesh: MeshData;
  localPositions: Float64Array;
  localIndices: Uint32Array;
  color?: readonly number[];
}

let tableNames: Promise<AttributeNames> | null = null;
function schemaAttributeNames(): Promise<AttributeNames> {
  tableNames ??= (async () => {
    const { attributeLookupFrom } = await import('../../data/schema_attributes');
    const lookup = await attributeLookupFrom(await import('../../data/schema/schema_tables'));
    return (type: string, schema: string) => lookup(type, schema);
  })();
  return tableNames;
}

/** The export schema a source's schema name belongs to. */
function stepSchemaOf(schema: string): StepSchema {
  const upper = schema.toUpperCase();
  if (upper.startsWith('IFC2X3')) return 'IFC2X3';
  if (upper.startsWith('IFC4X3')) return 'IFC4X3';
  return 'IFC4';
}

/** Metres per file unit from a bare scan of the source: only the unit records are read. */
export async function sourceUnitScale(bytes: Uint8Array): Promise<number> {
  const scan = await scanIfcEntities(bytes, { disableWorkerScan: true });
  const byId = new Map<number, (typeof scan.entityRefs)[number]>();
  const byType = new Map<string, number[]>();
  for (const ref of scan.entityRefs) {
    byId.set(ref.expressId, ref);
    const list = byType.get(ref.type);
    if (list) list.push(ref.expressId);
    else byType.set(ref.type, [ref.expressId]);
  }
  const decoder = new TextDecoder();
  const parsed = new Map<number, StepEntity | null>();
  const records = {
    getEntity(id: number): StepEntity | null {
      if (parsed.has(id)) return parsed.get(id)!;
      const ref = byId.get(id);
      let entity: StepEntity | null = null;
      if (ref) {
        try {
          entity = parseRecordText(
            decoder.decode(bytes.subarray(ref.byteOffset, ref.byteOffset + ref.byteLength)),
          );
        } catch {
          entity = null;
        }
      }
      parsed.set(id, entity);
      return entity;
    },
    getEntitiesByType: (type: string) => byType.get(type.toUpperCase()) ?? [],
    hasEntity: (id: number) => byId.has(id),
  };
  return extractLengthUnitScale(records, records).scale;
}

const triangles = (m: MeshData) => Math.floor(m.indices.length / 3);
const drawn = (m: MeshData) => (m.geometryClass ?? 0) === 0;

export class DemeshSession {
  private readonly source: Uint8Array;
  private loaded: MeshData[] | null;
  private originShift: Point3;
  private unitScale: number | null;
  private processor: DemeshProcessor | null;
  private readonly ownsProcessor: boolean;
  private readonly createProcessor: (() => Promise<DemeshProcessor>) | undefined;
  private readonly attributeNames: AttributeNames | undefined;
  private readonly applied = new Map<number, Applied>();
  private loading: Promise<void> | null = null;
  private destroyed = false;

  constructor(source: Uint8Array, options: DemeshSessionOptions = {}) {
    this.source = source;
    this.loaded = options.meshes ?? null;
    this.originShift = options.originShift ?? { x: 0, y: 0, z: 0 };
    this.unitScale = options.unitScale ?? null;
    this.processor = options.geometryProcessor ?? null;
    this.ownsProcessor = !options.geometryProcessor;
    this.createProcessor = options.createProcessor;
    this.attributeNames = options.attributeNames;
  }

  /** Makes the meshes, the unit scale and the engine once, on first use. */
  private load(): Promise<void> {
    this.loading ??= (async () => {
      if (!this.processor && this.createProcessor && !this.destroyed)
        this.processor = await this.createProcessor();
      if (this.unitScale === null) this.unitScale = await sourceUnitScale(this.source);
      if (this.loaded === null && this.processor) {
        const meshes: MeshData[] = [];
        const byId = new Map<number, MeshData[]>();
        // Threshold 0: the whole model goes through the engine's batches, never the one-call
        // path, so every mesh carries the placement the engine gives.
        for await (const event of this.processor.processAdaptive(this.source, {
          sizeThreshold: 0,
        })) {
          if (event.type === 'batch') {
            for (const m of event.meshes) {
              meshes.push(m);
              const list = byId.get(m.expressId);
              if (list) list.push(m);
              else byId.set(m.expressId, [m]);
            }
            if (event.coordinateInfo) this.originShift = { ...event.coordinateInfo.originShift };
          } else if (event.type === 'colorUpdate') {
            for (const [id, color] of event.updates)
              for (const m of byId.get(id) ?? []) m.color = color;
          } else if (event.type === 'complete') {
            this.originShift = { ...event.coordinateInfo.originShift };
          }
        }
        this.loaded = meshes;
      }
    })();
    return this.loading.catch((err: unknown) => {
      // A failed first pass may be tried again.
      this.loading = null;
      throw err;
    });
  }

  async simplify(ids: readonly number[], level?: number): Promise<DemeshRun> {
    if (!this.processor && !this.createProcessor) throw new Error(NOT_INITIALIZED_TEXT);
    await this.load();
    const processor = this.processor;
    if (!processor || this.destroyed) throw new Error(NOT_INITIALIZED_TEXT);
    const wanted = [...new Set(ids)];
    const want = new Set(wanted);
    const pool = (this.loaded ?? []).filter((m) => want.has(m.expressId));
    const requests: SimplifyRequest[] = wanted.map((expressId) => {
      const target = Math.min(5, level ?? this.levelOf(expressId) + 1);
      const placed = pool.find((m) => m.expressId === expressId && drawn(m) && m.localToWorld);
      const request: SimplifyRequest = { expressId, level: target };
      if (placed?.localToWorld) request.localToWorld = placed.localToWorld;
      return request;
    });
    const result = await processor.simplifyMeshes(pool, requests, {
      unitScale: this.unitScale ?? 1,
      originShift: this.originShift,
    });
    const run: DemeshRun = { renderMeshes: [], elements: [], skipped: [...result.skipped] };
    for (const e of result.elements) {
      const renderMesh: MeshData = {
        expressId: e.expressId,
        positions: e.renderPositions,
        normals: e.renderNormals,
        indices: e.renderIndices,
        color: e.color ?? [0.8, 0.8, 0.8, 1],
        origin: e.renderOrigin,
      };
      if (e.ifcType !== undefined) renderMesh.ifcType = e.ifcType;
      const element: DemeshElement = {
        expressId: e.expressId,
        level: e.level,
        trisBefore: e.trianglesBefore,
        trisAfter: e.trianglesAfter,
        cavitiesDropped: e.cavitiesDropped,
      };
      const applied: Applied = {
        ...element,
        renderMesh,
        localPositions: e.localPositions,
        localIndices: e.localIndices,
      };
      if (e.color) applied.color = e.color;
      this.applied.set(e.expressId, applied);
      run.renderMeshes.push(renderMesh);
      run.elements.push(element);
    }
    return run;
  }

  levelOf(id: number): number {
    return this.applied.get(id)?.level ?? 0;
  }

  simplifiedIds(): number[] {
    return [...this.applied.keys()];
  }

  /** The element's meshes as the model drew them before any simplification. */
  originalMeshesFor(ids: readonly number[]): MeshData[] {
    const want = new Set(ids);
    return (this.loaded ?? []).filter((m) => want.has(m.expressId));
  }

  reset(ids?: readonly number[]): void {
    if (!ids) this.applied.clear();
    else for (const id of ids) this.applied.delete(id);
  }

  /** The `n` elements with the most drawn triangles, largest first (ties by id). */
  async heaviest(n: number): Promise<{ expressId: number; triangles: number }[]> {
    await this.load();
    const sums = new Map<number, number>();
    for (const m of this.loaded ?? [])
      if (drawn(m)) sums.set(m.expressId, (sums.get(m.expressId) ?? 0) + triangles(m));
    return [...sums]
      .map(([expressId, t]) => ({ expressId, triangles: t }))
      .sort((a, b) => b.triangles - a.triangles || a.expressId - b.expressId)
      .slice(0, Math.max(0, n));
  }

  /** Every mesh of the model as the session made (or was given) them. */
  async allMeshes(): Promise<readonly MeshData[]> {
    await this.load();
    return this.loaded ?? [];
  }

  getOriginShift(): Point3 {
    return { ...this.originShift };
  }

  destroy(): void {
    this.destroyed = true;
    if (this.ownsProcessor) this.processor?.dispose?.();
    this.processor = null;
    this.applied.clear();
    this.loaded = null;
  }

  /** The model written again with every simplified element's body replaced. */
  async exportIfc(): Promise<DemeshExport> {
    if (this.applied.size === 0) throw new Error(NOTHING_SIMPLIFIED_TEXT);
    const names = this.attributeNames ?? (await schemaAttributeNames());
    const parser = new IfcParser();
    let bytes = this.source;
    let store = await parser.parseColumnar(bytes, { disableWorkerScan: true });
    let schema = stepSchemaOf(store.schemaVersion || 'IFC4');
    let upconverted = false;
    if (schema === 'IFC2X3') {
      // The face sets the bodies become are IFC4 records: the model moves up first.
      const text = new TextDecoder().decode(bytes);
      bytes = new StepExporter({ text, schema: 'IFC2X3', attributeNames: names }).export({
        schema: 'IFC4',
      }).content;
      store = await parser.parseColumnar(bytes, { disableWorkerScan: true });
      schema = 'IFC4';
      upconverted = true;
    }
    const text = new TextDecoder().decode(bytes);
    const view = new MutationView('demesh');
    const editor = new StoreEditor(store, view);
    const meshes: SimplifiedMesh[] = [...this.applied.values()].map((a) => {
      const mesh: SimplifiedMesh = {
        expressId: a.expressId,
        positions: a.localPositions,
        indices: a.localIndices,
      };
      if (a.color) mesh.color = a.color;
      return mesh;
    });
    const report = applySimplifiedGeometry({ text, schema, attributeNames: names }, editor, meshes);
    const out = new StepExporter({ text, schema, overlay: view, attributeNames: names }).export({
      schema,
      applyMutations: true,
    }).content;
    return {
      bytes: out,
      report,
      upconverted,
      bytesBefore: this.source.byteLength,
      bytesAfter: out.byteLength,
    };
  }
}
