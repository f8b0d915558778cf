// The page's STEP parser: the entity scan, then either the columnar model store the panels read
// (`parseColumnar`) or every record extracted whole (`parse`, for the re-parses that need all).

import type { EntityIndex, PropertySet, StepEntity } from '../model_store';
import { propertySet } from '../property_reader';
import { parseRecordText } from '../entity_extractor';
import { buildCompactEntityIndex } from './compact_index';
import {
  buildColumnarStore,
  loadSchemaInfo,
  type ColumnarModelStore,
  type ColumnarOptions,
} from './columnar';
import { ifcDebugOn } from './logger';
import type { ParseOptions } from './scan_types';
import { SchemaInfo } from './schema_info';
import { scanIfcEntities } from './step_scan';
import { Yielder } from './yielder';
import { parseStepHeader } from '../step_header';
import { detectSchema } from './columnar';

export { scanIfcEntities };

/** One relationship record of the full extraction: its relating and related ids. */
export interface ExtractedRelationship {
  expressId: number;
  type: string;
  relating: number[];
  related: number[];
}

/** Every record of a file extracted whole. */
export interface FullParseResult {
  entities: Map<number, StepEntity>;
  /** IfcPropertySet id → its set. */
  propertySets: Map<number, PropertySet>;
  relationships: ExtractedRelationship[];
  entityIndex: EntityIndex;
  fileSize: number;
  entityCount: number;
}

function toBytes(input: ArrayBuffer | Uint8Array): Uint8Array {
  return input instanceof Uint8Array ? input : new Uint8Array(input);
}

function ids(v: unknown): number[] {
  if (typeof v === 'number' && Number.isInteger(v)) return [v];
  return Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number') : [];
}

const utf8 = new TextDecoder('utf-8');
const EXTRACT_PROGRESS_EVERY = 1_000;

export class IfcParser {
  /** The model store of a STEP file, built from the scan without extracting every record. */
  async parseColumnar(
    input: ArrayBuffer | Uint8Array,
    options: ColumnarOptions = {},
  ): Promise<ColumnarModelStore> {
    const bytes = toBytes(input);
    const scan = await scanIfcEntities(bytes, options);
    if (ifcDebugOn())
      console.debug(
        `Fast scan: ${scan.processed} entities in ${Math.round(scan.elapsedMs)}ms (path=${scan.scanPath})`,
      );
    return buildColumnarStore(bytes, scan, undefined, options);
  }

  /** Every record extracted whole, with the property sets and relationships read from them. */
  async parse(
    input: ArrayBuffer | Uint8Array,
    options: ParseOptions = {},
  ): Promise<FullParseResult> {
    const bytes = toBytes(input);
    const report = options.onProgress;
    report?.({ phase: 'scan', percent: 0 });
    const scan = await scanIfcEntities(bytes, {
      disableWorkerScan: options.disableWorkerScan === true,
    });
    const index = await buildCompactEntityIndex(scan.entityRefs);
    report?.({ phase: 'scan', percent: 100 });

    const yielder = new Yielder();
    const entities = new Map<number, StepEntity>();
    const byType = new Map<string, number[]>();
    const refs = scan.entityRefs;
    for (let i = 0; i < refs.length; i++) {
      const ref = refs[i]!;
      if (i % EXTRACT_PROGRESS_EVERY === 0) {
        report?.({ phase: 'extract', percent: Math.round((i / Math.max(1, refs.length)) * 100) });
        await yielder.maybe();
      }
      const list = byType.get(ref.type);
      if (list) list.push(ref.expressId);
      else byType.set(ref.type, [ref.expressId]);
      let entity: StepEntity | null = null;
      try {
        entity = parseRecordText(
          utf8.decode(bytes.subarray(ref.byteOffset, ref.byteOffset + ref.byteLength)),
        );
      } catch (err) {
        console.warn(`Failed to extract entity #${ref.expressId} (${ref.type}):`, err);
      }
      if (entity) entities.set(entity.expressId, entity);
    }
    report?.({ phase: 'extract', percent: 100 });

    report?.({ phase: 'properties', percent: 0 });
    const records = { getEntity: (id: number) => entities.get(id) ?? null };
    const propertySets = new Map<number, PropertySet>();
    for (const id of byType.get('IFCPROPERTYSET') ?? []) {
      const set = propertySet(records, id);
      if (set) propertySets.set(id, set);
    }
    report?.({ phase: 'properties', percent: 100 });

    report?.({ phase: 'relationships', percent: 0 });
    const info = await loadSchemaInfo();
    const schema = SchemaInfo.tableOf(detectSchema(parseStepHeader(bytes), bytes));
    const relationships: ExtractedRelationship[] = [];
    for (const [type, list] of byType) {
      if (!type.startsWith('IFCREL')) continue;
      const attributes = info.attributes(schema, type);
      if (!attributes) continue;
      const relating = attributes.findIndex((a) => a.startsWith('Relating'));
      const related = attributes.findIndex((a) => a.startsWith('Related'));
      if (relating < 0 || related < 0) continue;
      for (const id of list) {
        const e = entities.get(id);
        if (!e) continue;
        relationships.push({
          expressId: id,
          type,
          relating: ids(e.attributes[relating]),
          related: ids(e.attributes[related]),
        });
      }
    }
    relationships.sort((a, b) => a.expressId - b.expressId);
    report?.({ phase: 'relationships', percent: 100 });

    return {
      entities,
      propertySets,
      relationships,
      entityIndex: { byId: index, byType },
      fileSize: bytes.byteLength,
      entityCount: scan.processed,
    };
  }
}
