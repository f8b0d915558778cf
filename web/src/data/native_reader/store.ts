// The full model store of a natively opened STEP model, as every BIM panel reads it: the entity
// table and index from the decoded entity store, the relationship graph from its edges, the
// spatial hierarchy, and records parsed from the sparse source once they have been fetched.

import { EntityExtractor } from '../entity_extractor';
import type {
  EntityIndex,
  EntityTable,
  ModelStore,
  PropertySet,
  PropertyTable,
  QuantitySet,
  QuantityTable,
  RelationshipGraph,
  SpatialHierarchy,
  StepEntity,
  StepHeader,
} from '../model_store';
import { readProperties, readQuantities } from '../property_reader';
import { buildRelationshipGraph } from '../relationship_graph';
import { SpatialHierarchyBuilder } from '../spatial_hierarchy';
import { parseStepHeader } from '../step_header';
import { notifyNativeData, readUntilStable, type NativeEntityCache } from './cache';
import type { DecodedNativeStore, OnDemandMaps } from './decode';
import { attributeNamesOf } from './properties';
import type { NativeSparseSource } from './source';

/** What the store needs of the model data it belongs to. */
export interface NativeStoreOwner {
  readonly decoded: DecodedNativeStore;
  readonly schema: string;
  readonly fileSize: number;
  readonly __nativeEntityCache: NativeEntityCache;
  typeKeywords(): string[];
  idsOfKeyword(keyword: string): readonly number[];
}

class NativeEntityTable implements EntityTable {
  readonly count: number;
  readonly expressId: Uint32Array;
  private readonly rows = new Map<number, number>();
  private byGlobalId: Map<string, number> | null = null;

  constructor(private readonly decoded: DecodedNativeStore) {
    this.count = decoded.entities.length;
    this.expressId = new Uint32Array(this.count);
    decoded.entities.forEach((e, row) => {
      this.expressId[row] = e.expressId;
      this.rows.set(e.expressId, row);
    });
  }

  private row(id: number) {
    const row = this.rows.get(id);
    return row === undefined ? undefined : this.decoded.entities[row];
  }

  getTypeName(id: number): string {
    return this.row(id)?.type ?? '';
  }

  getName(id: number): string {
    return this.row(id)?.name ?? '';
  }

  getGlobalId(id: number): string {
    return this.row(id)?.globalId ?? '';
  }

  getDescription(id: number): string {
    return this.decoded.attrs.get(id)?.description ?? '';
  }

  getObjectType(id: number): string {
    return this.decoded.attrs.get(id)?.objectType ?? '';
  }

  getExpressIdByGlobalId(globalId: string): number {
    if (!this.byGlobalId) {
      this.byGlobalId = new Map();
      for (const e of this.decoded.entities)
        if (e.globalId && !this.byGlobalId.has(e.globalId))
          this.byGlobalId.set(e.globalId, e.expressId);
    }
    return this.byGlobalId.get(globalId) ?? -1;
  }

  hasGeometry(id: number): boolean {
    return this.row(id)?.hasGeometry === true;
  }

  isType(id: number): boolean {
    const type = this.getTypeName(id).toUpperCase();
    return type.endsWith('TYPE') || type.endsWith('STYLE');
  }
}

// Every set comes from the records on demand; the tables themselves hold nothing.
const EMPTY_PROPERTIES: PropertyTable = { getForEntity: () => [] };
const EMPTY_QUANTITIES: QuantityTable = { getForEntity: () => [] };

export class NativeModelStore implements ModelStore {
  readonly schemaVersion: string;
  readonly entityCount: number;
  readonly fileSize: number;
  readonly parseTime = 0;
  readonly sourceHeader: StepHeader | null;
  readonly source: NativeSparseSource;
  readonly entityIndex: EntityIndex;
  readonly entities: EntityTable;
  readonly properties = EMPTY_PROPERTIES;
  readonly quantities = EMPTY_QUANTITIES;
  readonly relationships: RelationshipGraph;
  readonly onDemandPropertyMap: ReadonlyMap<number, readonly number[]>;
  readonly onDemandQuantityMap: ReadonlyMap<number, readonly number[]>;
  readonly onDemandClassificationMap: ReadonlyMap<number, readonly number[]>;
  readonly onDemandMaterialMap: ReadonlyMap<number, readonly number[]>;
  readonly onDemandDocumentMap: ReadonlyMap<number, readonly number[]>;
  readonly __nativeEntityCache: NativeEntityCache;
  private readonly unitScale: number;
  private hierarchy: SpatialHierarchy | null = null;
  private readonly extractor: EntityExtractor;
  private readonly parsed = new Map<number, StepEntity>();

  /** True while the hierarchy may lack records it reads; `refreshHierarchy` completes it. */
  needsRefresh = false;

  /**
   * `contextReady`: the context records (project, units, spatial structure, storeys) are in, so
   * the hierarchy is built from them at once; otherwise it starts from the table and graph.
   */
  constructor(
    readonly owner: NativeStoreOwner,
    contextReady = false,
  ) {
    const decoded = owner.decoded;
    const cache = owner.__nativeEntityCache;
    this.schemaVersion = owner.schema;
    this.entityCount = decoded.entities.length;
    this.fileSize = owner.fileSize;
    this.sourceHeader = decoded.head.byteLength > 0 ? parseStepHeader(decoded.head) : null;
    this.source = cache.source;
    this.__nativeEntityCache = cache;
    const byType = new Map<string, readonly number[]>();
    for (const keyword of owner.typeKeywords()) byType.set(keyword, owner.idsOfKeyword(keyword));
    this.entityIndex = { byId: cache.byId, byType };
    this.entities = new NativeEntityTable(decoded);
    this.relationships = buildRelationshipGraph(decoded.relEdges);
    this.onDemandPropertyMap = decoded.onDemand.properties;
    this.onDemandQuantityMap = decoded.onDemand.quantities;
    this.onDemandClassificationMap = decoded.onDemand.classifications;
    this.onDemandMaterialMap = decoded.onDemand.materials;
    this.onDemandDocumentMap = decoded.onDemand.documents;
    this.unitScale = decoded.lengthUnitScale > 0 ? decoded.lengthUnitScale : 1;
    this.extractor = new EntityExtractor(this.source);
    if (decoded.projectId === 0) return;
    if (contextReady) {
      const before = cache.requests;
      try {
        this.hierarchy = this.buildHierarchy();
      } catch (err) {
        console.warn('[native-store] spatial hierarchy failed:', err);
      }
      this.needsRefresh = cache.requests !== before;
    } else {
      this.hierarchy = SpatialHierarchyBuilder.buildFromCache(this.entities, this.relationships, {
        quiet: true,
      });
      this.needsRefresh = true;
    }
  }

  private buildHierarchy(): SpatialHierarchy {
    const schema = this.schemaVersion;
    return SpatialHierarchyBuilder.build(this.entities, this.relationships, this, this.unitScale, {
      attributeNames: (keyword) => attributeNamesOf(keyword, schema),
    });
  }

  get lengthUnitScale(): number {
    return this.unitScale;
  }

  get spatialHierarchy(): SpatialHierarchy | null {
    return this.hierarchy;
  }

  /** The model's schema, as the native reader's helpers ask a store. */
  get schema(): string {
    return this.schemaVersion;
  }

  /** The decoded on-demand maps, as the native property-row reader sorts by them. */
  get onDemand(): OnDemandMaps {
    return this.owner.decoded.onDemand;
  }

  typeKeywords(): string[] {
    return this.owner.typeKeywords();
  }

  /** The record parsed whole; null while it is unknown or not fetched (the lookup asks for it). */
  getEntity(id: number): StepEntity | null {
    const known = this.parsed.get(id);
    if (known) return known;
    const ref = this.entityIndex.byId.get(id);
    if (!ref || !this.source.has(ref.byteOffset)) return null;
    const entity = this.extractor.extractEntity(ref);
    if (entity) this.parsed.set(id, entity);
    return entity;
  }

  getEntitiesByType(type: string): number[] {
    return [...(this.entityIndex.byType.get(type.toUpperCase()) ?? [])];
  }

  getProperties(id: number): PropertySet[] {
    return readProperties(this, id);
  }

  getQuantities(id: number): QuantitySet[] {
    return readQuantities(this, id);
  }

  /**
   * Builds the hierarchy again from the records (long names, storey elevations), re-reading
   * until every record it needs has arrived, and tells the views. A store without a project has
   * none.
   */
  async refreshHierarchy(): Promise<void> {
    if (this.owner.decoded.projectId === 0) return;
    const hierarchy = await readUntilStable([this], () => this.buildHierarchy());
    this.hierarchy = hierarchy;
    this.needsRefresh = false;
    notifyNativeData();
  }
}
