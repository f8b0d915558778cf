// The entity data of an imported glTF file: a flat list of nodes, each a building element proxy
// with a name and geometry. The panels read it through a small model store: an entity table and
// index, no relationships, no spatial breakdown and no bytes to parse records from.

import type {
  ByteSource,
  EntityIndex,
  EntityRef,
  EntityTable,
  ModelStore,
  StepEntity,
} from '../../data/model_store';
import { buildRelationshipGraph } from '../../data/relationship_graph';
import { EntityListStore } from '../../data/sync/store';
import type { GlbEntity } from './ingest';

export const GLB_SCHEMA = 'IFC4';

const NO_BYTES: ByteSource = {
  byteLength: 0,
  length: 0,
  isResident: true,
  contentKey: 'glb:none',
  slice: () => new Uint8Array(0),
  decodeUtf8: () => '',
};

class GlbEntityTable implements EntityTable {
  readonly count: number;
  readonly expressId: Uint32Array;
  private readonly byId = new Map<number, GlbEntity>();

  constructor(entities: readonly GlbEntity[]) {
    this.count = entities.length;
    this.expressId = Uint32Array.from(entities, (e) => e.expressId);
    for (const e of entities) this.byId.set(e.expressId, e);
  }

  getTypeName(id: number): string {
    return this.byId.get(id)?.type ?? '';
  }

  getName(id: number): string {
    return this.byId.get(id)?.name ?? '';
  }

  // glTF nodes have no GlobalId, description or object type.
  getGlobalId(_id: number): string {
    return '';
  }

  getDescription(_id: number): string {
    return '';
  }

  getObjectType(_id: number): string {
    return '';
  }

  getExpressIdByGlobalId(_globalId: string): number {
    return -1;
  }

  hasGeometry(id: number): boolean {
    return this.byId.has(id);
  }

  isType(_id: number): boolean {
    return false;
  }
}

/** The model store of an imported glTF file. */
export class GlbModelStore implements ModelStore {
  readonly schemaVersion = GLB_SCHEMA;
  readonly entityCount: number;
  readonly parseTime = 0;
  readonly lengthUnitScale = 1;
  readonly sourceHeader = null;
  readonly source = NO_BYTES;
  readonly entityIndex: EntityIndex;
  readonly entities: GlbEntityTable;
  readonly properties = { getForEntity: () => [] };
  readonly quantities = { getForEntity: () => [] };
  readonly relationships = buildRelationshipGraph([]);
  readonly spatialHierarchy = null;

  constructor(
    entities: readonly GlbEntity[],
    readonly fileSize: number,
  ) {
    this.entityCount = entities.length;
    this.entities = new GlbEntityTable(entities);
    const refs = new Map<number, EntityRef>();
    const ids: number[] = [];
    for (const e of entities) {
      refs.set(e.expressId, {
        expressId: e.expressId,
        type: e.type.toUpperCase(),
        byteOffset: 0,
        byteLength: 0,
        lineNumber: 0,
      });
      ids.push(e.expressId);
    }
    this.entityIndex = {
      byId: refs,
      byType: new Map(ids.length > 0 ? [[entities[0]!.type.toUpperCase(), ids]] : []),
    };
  }

  getEntity(id: number): StepEntity | null {
    const ref = this.entityIndex.byId.get(id);
    return ref ? { expressId: id, type: ref.type, attributes: [] } : null;
  }

  getEntitiesByType(type: string): number[] {
    return [...(this.entityIndex.byType.get(type.toUpperCase()) ?? [])];
  }
}

/** The page's model data of an imported glTF file, with its model store for the panels. */
export class GlbModelData extends EntityListStore {
  private readonly store: GlbModelStore;

  constructor(entities: readonly GlbEntity[], fileSize: number) {
    super(GLB_SCHEMA, entities);
    this.store = new GlbModelStore(entities, fileSize);
  }

  modelStore(): ModelStore {
    return this.store;
  }
}
