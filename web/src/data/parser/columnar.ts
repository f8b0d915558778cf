// Builds the model store the panels read from one file's scan. Decoding every record would cost
// as much as the whole parse, so only what the tree and the first views need gets table rows (the
// spatial structure, elements, types, relationships, groups, a few resources), mostly by readers
// that pick single attributes out of the bytes. Sets, quantities, classifications, materials and
// documents are just indexed, and decoded when someone asks for them.

import { decodeStepString, parseRecordText } from '../entity_extractor';
import type {
  EntityIndex,
  EntityRef,
  ModelStore,
  PropertySet,
  PropertyTable,
  QuantitySet,
  QuantityTable,
  RelationshipGraph,
  SelectionRelationshipIndex,
  SpatialHierarchy,
  StepEntity,
  StepHeader,
} from '../model_store';
import { RelationshipType } from '../model_store';
import { readProperties, readQuantities } from '../property_reader';
import { RelationshipGraphBuilder, relationshipName } from '../relationship_graph';
import { typeCodeOf } from '../schema/type_codes';
import { SpatialHierarchyBuilder } from '../spatial_hierarchy';
import { parseStepHeader } from '../step_header';
import { extractLengthUnitScale } from '../units';
import {
  isPresent,
  locateAttributes,
  properlyEnded,
  quotedRange,
  readReference,
  readReferences,
} from './byte_readers';
import { Categorizer, PROPERTY_REL, type Category } from './categories';
import { buildCompactEntityIndex } from './compact_index';
import { componentLogger } from './logger';
import type { ParseOptions, ScanResult } from './scan_types';
import { SchemaInfo, type SchemaId } from './schema_info';
import {
  ColumnarEntityTable,
  FLAG_HAS_GEOMETRY,
  FLAG_IS_TYPE,
  ResidentByteSource,
  StringTable,
  type EntityRow,
} from './store_parts';
import { Yielder } from './yielder';

const log = componentLogger('ColumnarParser');
const parserLog = componentLogger('parser');

/** Where a record of a given id lies: the compact entity index, or any map of references. */
export interface EntityLookup {
  get(id: number): EntityRef | undefined;
  has(id: number): boolean;
  readonly size?: number;
}

export interface ColumnarOptions extends ParseOptions {
  /** Milliseconds between event-loop turns (80 by default, never below 16). */
  yieldIntervalMs?: number;
}

/** The header's schema, or the one the file's first bytes name; "IFC4" when neither does. */
export function detectSchema(header: StepHeader | null, bytes: Uint8Array): string {
  const prefixes = ['IFC5', 'IFC4X3', 'IFC4', 'IFC2X3'];
  for (const id of header?.schemaIdentifiers ?? []) {
    const upper = id.toUpperCase();
    const hit = prefixes.find((p) => upper.startsWith(p));
    if (hit) return hit;
  }
  const head = new TextDecoder('latin1').decode(bytes.subarray(0, 2000)).toUpperCase();
  return prefixes.find((p) => head.includes(p)) ?? 'IFC4';
}

// Relationship keyword → kind: the kind whose IFC relation is the keyword, with the two types
// whose records stand for two kinds at once.
const KIND_OF = new Map<string, number>();
for (const code of Object.values(RelationshipType))
  KIND_OF.set(relationshipName(code).toUpperCase(), code);
KIND_OF.set('IFCRELNESTS', RelationshipType.Aggregates);
KIND_OF.set('IFCRELASSIGNSTOGROUPBYFACTOR', RelationshipType.AssignsToGroup);
const SECOND_KIND = new Map<string, number>([
  ['IFCRELNESTS', RelationshipType.Nests],
  ['IFCRELASSIGNSTOGROUPBYFACTOR', RelationshipType.AssignsToGroupByFactor],
]);

const ASSOCIATION_KIND: Readonly<Record<string, number>> = {
  IFCRELASSOCIATESCLASSIFICATION: RelationshipType.AssociatesClassification,
  IFCRELASSOCIATESMATERIAL: RelationshipType.AssociatesMaterial,
  IFCRELASSOCIATESDOCUMENT: RelationshipType.AssociatesDocument,
};

/** The attribute positions of one relationship type; null when the schema does not know it. */
interface RelationPositions {
  relating: number;
  related: number;
  last: number;
}

function emptySelectionIndex(): SelectionRelationshipIndex {
  return {
    typeRows: 0,
    typeReferences: 0,
    unverifiedTypeRows: [],
    missing: [],
    typeDefinitions: new Map(),
    typeExceptionalReferences: 0,
    typeRefusals: new Map(),
    exceptionalSubjects: new Map(),
    exceptionalDefinitionTargets: new Map(),
    retryTypeRows: [],
  };
}

const EMPTY_PROPERTIES: PropertyTable = { getForEntity: () => [] };
const EMPTY_QUANTITIES: QuantityTable = { getForEntity: () => [] };

// Parsed records kept for re-reads; cleared when full, since panels read few records at a time.
const RECORD_CACHE_LIMIT = 20_000;

/** The store of a model the page parsed from its own bytes. */
export class ColumnarModelStore implements ModelStore {
  readonly sourceKind = 'step' as const;
  readonly properties = EMPTY_PROPERTIES;
  readonly quantities = EMPTY_QUANTITIES;
  parseTime = 0;
  lengthUnitScale = 1;
  lengthUnitSource: 'declared' | 'default' = 'default';
  entities: ColumnarEntityTable;
  relationships: RelationshipGraph;
  spatialHierarchy: SpatialHierarchy | null = null;
  onDemandPropertyMap = new Map<number, number[]>();
  onDemandQuantityMap = new Map<number, number[]>();
  onDemandClassificationMap = new Map<number, number[]>();
  onDemandMaterialMap = new Map<number, number[]>();
  onDemandDocumentMap = new Map<number, number[]>();
  private readonly parsed = new Map<number, StepEntity | null>();

  constructor(
    readonly schemaVersion: string,
    readonly entityCount: number,
    readonly fileSize: number,
    readonly sourceHeader: StepHeader | null,
    readonly source: ResidentByteSource,
    readonly entityIndex: EntityIndex,
    readonly strings: StringTable,
    entities: ColumnarEntityTable,
    relationships: RelationshipGraph,
    readonly selectionRelationshipIndex: SelectionRelationshipIndex,
  ) {
    this.entities = entities;
    this.relationships = relationships;
  }

  hasEntity(id: number): boolean {
    return this.entityIndex.byId.has(id);
  }

  getEntity(id: number): StepEntity | null {
    const known = this.parsed.get(id);
    if (known !== undefined) return known;
    const ref = this.entityIndex.byId.get(id);
    if (!ref) return null;
    let entity: StepEntity | null = null;
    try {
      entity = parseRecordText(
        this.source.decodeUtf8(ref.byteOffset, ref.byteOffset + ref.byteLength),
      );
    } catch (err) {
      console.warn(`Failed to extract entity #${id} (${ref.type}):`, err);
    }
    if (this.parsed.size >= RECORD_CACHE_LIMIT) this.parsed.clear();
    this.parsed.set(id, entity);
    return entity;
  }

  getEntitiesByType(type: string): number[] {
    return [...(this.entityIndex.byType.get(type.toUpperCase()) ?? [])];
  }

  getProperties(id: number): PropertySet[] {
    return this.onDemandPropertyMap.size > 0
      ? readProperties(this, id)
      : this.properties.getForEntity(id);
  }

  getQuantities(id: number): QuantitySet[] {
    return this.onDemandQuantityMap.size > 0
      ? readQuantities(this, id)
      : this.quantities.getForEntity(id);
  }
}

function pushUnique(map: Map<number, number[]>, key: number, value: number): void {
  const list = map.get(key);
  if (!list) map.set(key, [value]);
  else if (!list.includes(value)) list.push(value);
}

function unique(ids: readonly number[]): number[] {
  return ids.length < 2 ? [...ids] : [...new Set(ids)];
}

const utf8 = new TextDecoder('utf-8');

// Joins byte ranges with NUL separators and decodes them in one call.
function decodeJoined(bytes: Uint8Array, ranges: readonly number[]): string[] {
  const count = ranges.length / 2;
  if (count === 0) return [];
  let total = count - 1;
  for (let i = 0; i < count; i++)
    total += (ranges[i * 2 + 1] as number) - (ranges[i * 2] as number);
  const joined = new Uint8Array(total);
  let at = 0;
  for (let i = 0; i < count; i++) {
    const s = ranges[i * 2] as number;
    const e = ranges[i * 2 + 1] as number;
    joined.set(bytes.subarray(s, e), at);
    at += e - s;
    if (i < count - 1) joined[at++] = 0;
  }
  return utf8.decode(joined).split('\0');
}

function stringAttr(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

class Build {
  private readonly source: ResidentByteSource;
  private readonly strings = new StringTable();
  private readonly yielder: Yielder;
  private readonly started = performance.now();
  private readonly refs: EntityRef[];
  private readonly byType = new Map<string, number[]>();
  private readonly perCategory = new Map<Category, number[]>();
  private readonly graph = new RelationshipGraphBuilder();
  private readonly spellings = new Map<string, number>();
  private readonly positions = new Map<string, RelationPositions | null>();
  // Per ref index: GlobalId, Name, Description, ObjectType string indices and flags.
  private readonly gid: Uint32Array;
  private readonly name: Uint32Array;
  private readonly description: Uint32Array;
  private readonly objectType: Uint32Array;
  private readonly flags: Uint8Array;
  private schema = 'IFC4';
  private table: SchemaId = 'IFC4';
  private relationSchema: SchemaId | null = null;
  private header: StepHeader | null = null;
  private categorizer!: Categorizer;
  private spans = new Int32Array(32);
  private readonly selection = emptySelectionIndex();

  constructor(
    private readonly bytes: Uint8Array,
    private readonly scan: ScanResult,
    private readonly lookup: EntityLookup,
    private readonly info: SchemaInfo,
    private readonly options: ColumnarOptions,
  ) {
    this.source = new ResidentByteSource(bytes);
    this.yielder = new Yielder(options.yieldIntervalMs);
    this.refs = scan.entityRefs;
    const n = this.refs.length;
    this.gid = new Uint32Array(n);
    this.name = new Uint32Array(n);
    this.description = new Uint32Array(n);
    this.objectType = new Uint32Array(n);
    this.flags = new Uint8Array(n);
  }

  private progress(phase: string, percent: number): void {
    this.options.onProgress?.({ phase, percent });
  }

  private timed(step: string, since: number): void {
    log.debug(`${step} in ${Math.round(performance.now() - since)}ms`);
  }

  private spansFor(count: number): Int32Array {
    if (this.spans.length < count * 2) this.spans = new Int32Array(count * 2);
    return this.spans;
  }

  private spelling(upper: string): number {
    let at = this.spellings.get(upper);
    if (at === undefined) {
      at = this.strings.intern(this.info.spelling(upper, this.table) ?? upper);
      this.spellings.set(upper, at);
    }
    return at;
  }

  private attrIndex(upper: string, name: string, fallback: number): number {
    const at = this.info.attributeIndex(this.table, upper, name);
    return at === null ? fallback : at;
  }

  private recordText(ref: EntityRef): string {
    return this.source.decodeUtf8(ref.byteOffset, ref.byteOffset + ref.byteLength);
  }

  private extract(ref: EntityRef): StepEntity | null {
    try {
      return parseRecordText(this.recordText(ref));
    } catch (err) {
      console.warn(`Failed to extract entity #${ref.expressId} (${ref.type}):`, err);
      return null;
    }
  }

  // Step 1: header and schema.
  private readHeader(): void {
    this.header = parseStepHeader(this.bytes);
    this.schema = detectSchema(this.header, this.bytes);
    this.table = SchemaInfo.tableOf(this.schema);
    const named = this.header ? this.schema : null;
    this.relationSchema =
      named === 'IFC2X3' || named === 'IFC4' || named === 'IFC4X3' ? (named as SchemaId) : null;
    this.categorizer = new Categorizer(this.info, this.table);
  }

  // Step 2: categories and the type index.
  private async categorize(): Promise<void> {
    const since = performance.now();
    this.categorizer.sanityCheck();
    const refs = this.refs;
    for (let i = 0; i < refs.length; i++) {
      if ((i & 1023) === 0) await this.yielder.maybe();
      const ref = refs[i] as EntityRef;
      const category = this.categorizer.categoryOf(ref.type);
      let list = this.perCategory.get(category);
      if (!list) this.perCategory.set(category, (list = []));
      list.push(i);
      const ids = this.byType.get(ref.type);
      if (ids) ids.push(ref.expressId);
      else this.byType.set(ref.type, [ref.expressId]);
    }
    const counts = [...this.perCategory].map(([c, l]) => `${c}=${l.length}`).join(', ');
    log.debug(`categories: ${counts}`);
    this.timed('categorised', since);
  }

  private indicesOf(category: Category): number[] {
    return this.perCategory.get(category) ?? [];
  }

  // Step 3: spatial and group records, extracted whole.
  private async wholeRecords(): Promise<void> {
    const since = performance.now();
    const spatial = this.indicesOf('spatial');
    for (let k = 0; k < spatial.length; k++) {
      if ((k & 1023) === 0) await this.yielder.maybe();
      const i = spatial[k] as number;
      const ref = this.refs[i] as EntityRef;
      const e = this.extract(ref);
      if (!e) continue;
      const a = e.attributes;
      this.gid[i] = this.strings.intern(stringAttr(a[0]));
      this.name[i] = this.strings.intern(stringAttr(a[2]));
      this.description[i] = this.strings.intern(stringAttr(a[3]));
      this.objectType[i] = this.strings.intern(stringAttr(a[4]));
      const rep = this.attrIndex(ref.type, 'Representation', 6);
      if (rep === 6 && a[6] !== null && a[6] !== undefined)
        this.flags[i] = (this.flags[i] as number) | FLAG_HAS_GEOMETRY;
    }
    const groups = this.indicesOf('group');
    for (let k = 0; k < groups.length; k++) {
      if ((k & 1023) === 0) await this.yielder.maybe();
      const i = groups[k] as number;
      const ref = this.refs[i] as EntityRef;
      const e = this.extract(ref);
      if (!e) continue;
      const at = (name: string, fallback: number) =>
        stringAttr(e.attributes[this.attrIndex(ref.type, name, fallback)]);
      this.gid[i] = this.strings.intern(at('GlobalId', 0));
      this.name[i] = this.strings.intern(at('Name', 2) || at('LongName', 5));
      this.description[i] = this.strings.intern(at('Description', 3));
      this.objectType[i] = this.strings.intern(at('ObjectType', 4));
    }
    this.timed('spatial and group records', since);
  }

  // Step 4: GlobalId and Name of the bulk categories, two UTF-8 decodes per category.
  private async names(category: Category): Promise<void> {
    const indices = this.indicesOf(category);
    const bytes = this.bytes;
    const gidRanges: number[] = [];
    const nameRanges: number[] = [];
    const gidRows: number[] = [];
    const nameRows: number[] = [];
    const whole: number[] = [];
    const layout = new Map<string, [number, number, boolean]>();
    for (let k = 0; k < indices.length; k++) {
      if ((k & 2047) === 0) await this.yielder.maybe();
      const i = indices[k] as number;
      const ref = this.refs[i] as EntityRef;
      let own = layout.get(ref.type);
      if (!own) {
        const known = this.info.attributes(this.table, ref.type);
        const gidAt = known ? known.indexOf('GlobalId') : 0;
        const nameAt = known ? known.indexOf('Name') : 2;
        own = [gidAt, nameAt, known?.[6] === 'Representation'];
        layout.set(ref.type, own);
      }
      const [gidAt, nameAt, representation] = own;
      const want = Math.max(gidAt, nameAt, representation ? 6 : -1) + 1;
      if (want <= 0) continue;
      const start = ref.byteOffset;
      const end = ref.byteOffset + ref.byteLength;
      const found = locateAttributes(bytes, start, end, want, this.spansFor(want));
      if (!found) continue;
      const s = found.spans;
      const span = (at: number): [number, number] | null =>
        at >= 0 && at < found.found ? [s[at * 2] as number, s[at * 2 + 1] as number] : null;
      if (representation) {
        const rep = span(6);
        if (rep && isPresent(bytes, rep[0], rep[1]))
          this.flags[i] = (this.flags[i] as number) | FLAG_HAS_GEOMETRY;
      }
      const g = span(gidAt);
      const nm = span(nameAt);
      const gq = g ? quotedRange(bytes, g[0], g[1]) : null;
      const nq = nm ? quotedRange(bytes, nm[0], nm[1]) : null;
      if ((gidAt >= 0 && !gq) || (nameAt >= 0 && !nq)) {
        // A comment inside the record may hide a quoted text: read the record whole.
        if (found.comment || bytesHaveComment(bytes, start, end)) {
          whole.push(i);
          continue;
        }
      }
      if (gq) {
        gidRanges.push(gq[0], gq[1]);
        gidRows.push(i);
      }
      if (nq) {
        nameRanges.push(nq[0], nq[1]);
        nameRows.push(i);
      }
    }
    const gids = decodeJoined(bytes, gidRanges);
    gidRows.forEach((i, k) => (this.gid[i] = this.strings.intern(gids[k])));
    const names = decodeJoined(bytes, nameRanges);
    nameRows.forEach(
      (i, k) => (this.name[i] = this.strings.intern(decodeStepString(names[k] ?? ''))),
    );
    for (const i of whole) {
      const ref = this.refs[i] as EntityRef;
      const e = this.extract(ref);
      if (!e) continue;
      const gidAt = this.attrIndex(ref.type, 'GlobalId', 0);
      const nameAt = this.attrIndex(ref.type, 'Name', 2);
      this.gid[i] = this.strings.intern(stringAttr(e.attributes[gidAt]));
      this.name[i] = this.strings.intern(stringAttr(e.attributes[nameAt]));
    }
  }

  // Relating and related positions of a relationship type, by the schema chosen for relations.
  private relationPositions(upper: string): RelationPositions | null {
    const known = this.positions.get(upper);
    if (known !== undefined) return known;
    const order: SchemaId[] = this.relationSchema
      ? [this.relationSchema]
      : ['IFC4X3', 'IFC4', 'IFC2X3'];
    let result: RelationPositions | null = null;
    for (const schema of order) {
      const attributes = this.info.attributes(schema, upper);
      if (!attributes) continue;
      const relating = attributes.findIndex((a) => a.startsWith('Relating'));
      const related = attributes.findIndex((a) => a.startsWith('Related'));
      if (relating >= 0 && related >= 0)
        result = { relating, related, last: attributes.length - 1 };
      break;
    }
    this.positions.set(upper, result);
    return result;
  }

  /**
   * Reads a relationship record's relating and related attributes at byte level; null when the
   * record does not have the expected shape. `relatingList` accepts a plain list as relating.
   */
  private readRelation(
    ref: EntityRef,
    at: RelationPositions,
    relatingList: boolean,
  ): { relating: number[]; related: number[] } | null {
    const bytes = this.bytes;
    const end = ref.byteOffset + ref.byteLength;
    const want = Math.max(at.relating, at.related) + 1;
    const found = locateAttributes(bytes, ref.byteOffset, end, want, this.spansFor(want));
    if (!found || found.found < want) return null;
    const s = found.spans;
    const ok = (k: number) => properlyEnded(bytes, s[k * 2 + 1] as number, end, k === at.last);
    if (!ok(at.relating) || !ok(at.related)) return null;
    const related = readReferences(
      bytes,
      s[at.related * 2] as number,
      s[at.related * 2 + 1] as number,
    );
    if (!related) return null;
    const rs = s[at.relating * 2] as number;
    const re = s[at.relating * 2 + 1] as number;
    let relating: number[] | null;
    if (relatingList) relating = readReferences(bytes, rs, re);
    else {
      const one = readReference(bytes, rs, re);
      relating = one < 0 ? null : [one];
    }
    if (!relating || relating.length === 0) return null;
    return { relating: unique(relating), related: unique(related) };
  }

  // Step 5: the hierarchy relationships, read at byte level into edges.
  private async relationships(): Promise<void> {
    const since = performance.now();
    const index = this.selection;
    const indices = this.indicesOf('hierarchy-rel');
    for (let k = 0; k < indices.length; k++) {
      if ((k & 1023) === 0) await this.yielder.maybe();
      const ref = this.refs[indices[k] as number] as EntityRef;
      const at = this.relationPositions(ref.type);
      const read = at ? this.readRelation(ref, at, false) : null;
      const byType = ref.type === 'IFCRELDEFINESBYTYPE';
      if (byType) index.typeRows += 1;
      if (!read) {
        if (byType) {
          index.unverifiedTypeRows.push(ref.expressId);
          index.missing.push(ref.expressId);
        }
        continue;
      }
      if (byType) index.typeReferences += read.related.length * read.relating.length;
      const kind = KIND_OF.get(ref.type);
      if (kind === undefined) continue;
      const second = SECOND_KIND.get(ref.type);
      const from = read.relating[0] as number;
      for (const to of read.related) {
        this.graph.addEdge(from, to, kind, ref.expressId);
        if (second !== undefined) this.graph.addEdge(from, to, second, ref.expressId);
      }
    }
    this.timed('relationships', since);
  }

  // Step 6: the entity rows.
  private rows(): EntityRow[] {
    const rows: EntityRow[] = [];
    const order: Category[] = [
      'spatial',
      'geometry',
      'type-object',
      'hierarchy-rel',
      'relevant',
      'group',
    ];
    for (const category of order)
      for (const i of this.indicesOf(category)) {
        const ref = this.refs[i] as EntityRef;
        const typeName = this.spelling(ref.type);
        rows.push({
          expressId: ref.expressId,
          typeCode: typeCodeOf(ref.type),
          globalId: this.gid[i] as number,
          name: this.name[i] as number,
          description: this.description[i] as number,
          objectType: this.objectType[i] as number,
          flags: (this.flags[i] as number) | (category === 'type-object' ? FLAG_IS_TYPE : 0),
          typeName,
        });
      }
    return rows;
  }

  // Description or ObjectType of a bulk row, read from its record when first asked.
  private lateText(id: number, attribute: 'Description' | 'ObjectType'): string {
    const ref = this.lookup.get(id);
    if (!ref) return '';
    const at = this.info.attributeIndex(this.table, ref.type, attribute);
    if (at === null || at < 0) return '';
    const v = this.extract(ref)?.attributes[at];
    return typeof v === 'string' ? v : '';
  }

  // Step 9: property definitions, read at byte level into the on-demand maps.
  private async propertyDefinitions(store: ColumnarModelStore): Promise<void> {
    const since = performance.now();
    const index = store.selectionRelationshipIndex;
    const at: RelationPositions = { related: 4, relating: 5, last: 5 };
    const indices = this.indicesOf('property-rel');
    for (let k = 0; k < indices.length; k++) {
      if ((k & 1023) === 0) await this.yielder.maybe();
      const ref = this.refs[indices[k] as number] as EntityRef;
      index.typeRows += 1;
      const read = this.readRelation(ref, at, true);
      if (!read) {
        index.unverifiedTypeRows.push(ref.expressId);
        index.missing.push(ref.expressId);
        continue;
      }
      index.typeReferences += read.related.length * read.relating.length;
      let allSets = true;
      for (const def of read.relating) {
        const type = this.lookup.get(def)?.type;
        for (const object of read.related) {
          this.graph.addEdge(def, object, RelationshipType.DefinesByProperties, ref.expressId);
          if (type === 'IFCPROPERTYSET') pushUnique(store.onDemandPropertyMap, object, def);
          else if (type === 'IFCELEMENTQUANTITY')
            pushUnique(store.onDemandQuantityMap, object, def);
        }
        if (type !== 'IFCPROPERTYSET' && type !== 'IFCELEMENTQUANTITY') allSets = false;
      }
      if (!allSets) index.unverifiedTypeRows.push(ref.expressId);
      for (const object of read.related)
        if (store.entities.isType(object)) pushUnique(index.typeDefinitions, object, ref.expressId);
    }
    this.timed('property definitions', since);
  }

  // Related ids of a relationship read whole, by its schema positions.
  private relatedOf(e: StepEntity): { related: number[]; relating: number[] } {
    const at = this.relationPositions(e.type) ?? { relating: 5, related: 4, last: 5 };
    const ids = (v: unknown): number[] =>
      Array.isArray(v)
        ? v.filter((x): x is number => typeof x === 'number' && Number.isInteger(x))
        : typeof v === 'number'
          ? [v]
          : [];
    return {
      related: unique(ids(e.attributes[at.related])),
      relating: unique(ids(e.attributes[at.relating])),
    };
  }

  // Reads a relationship whole for a repair pass: the record, or why it could not be had.
  private fullRead(id: number): { entity: StepEntity } | { refused: string } | { failed: unknown } {
    const ref = this.lookup.get(id);
    if (!ref) return { refused: `#${id} is not in the entity index` };
    try {
      const entity = parseRecordText(this.recordText(ref));
      return entity ? { entity } : { refused: `#${id} is not a readable STEP record` };
    } catch (err) {
      return { failed: err };
    }
  }

  // Step 10, first pass: the unverified type rows, read whole.
  async typeCoveragePass(index: SelectionRelationshipIndex): Promise<void> {
    const rows = unique(index.unverifiedTypeRows);
    for (let k = 0; k < rows.length; k++) {
      if ((k & 255) === 0) await this.yielder.maybe();
      const id = rows[k] as number;
      const read = this.fullRead(id);
      if ('entity' in read) {
        const { related, relating } = this.relatedOf(read.entity);
        if (read.entity.type === PROPERTY_REL)
          for (const def of relating) pushUnique(index.exceptionalDefinitionTargets, def, id);
        index.typeExceptionalReferences += related.length * relating.length;
      } else if ('refused' in read) {
        index.typeRefusals.set(id, read.refused);
      } else {
        parserLog.warn('Exceptional type coverage requires a retry', { id, error: read.failed });
        if (!index.retryTypeRows.includes(id)) index.retryTypeRows.push(id);
      }
    }
  }

  // Step 10, second pass: the relationships the byte-level readers missed, by subject.
  async subjectPass(index: SelectionRelationshipIndex, ids: readonly number[]): Promise<void> {
    const rows = unique(ids);
    for (let k = 0; k < rows.length; k++) {
      if ((k & 255) === 0) await this.yielder.maybe();
      const id = rows[k] as number;
      const read = this.fullRead(id);
      if ('entity' in read) {
        for (const subject of this.relatedOf(read.entity).related)
          pushUnique(index.exceptionalSubjects, subject, id);
      } else {
        parserLog.warn('Exceptional relationship indexing requires a retry', { id });
        if (!index.retryTypeRows.includes(id)) index.retryTypeRows.push(id);
      }
    }
  }

  // Step 11: classifications, materials and documents.
  private async associations(store: ColumnarModelStore): Promise<number[]> {
    const since = performance.now();
    const index = store.selectionRelationshipIndex;
    const added: number[] = [];
    const at: RelationPositions = { related: 4, relating: 5, last: 5 };
    // Object → ids of the relationships that assigned its materials, parallel to its map list.
    const materialRels = new Map<number, number[]>();
    const indices = this.indicesOf('association-rel');
    for (let k = 0; k < indices.length; k++) {
      if ((k & 1023) === 0) await this.yielder.maybe();
      const ref = this.refs[indices[k] as number] as EntityRef;
      const read = this.readRelation(ref, at, false);
      if (!read || read.relating.length !== 1) {
        index.missing.push(ref.expressId);
        added.push(ref.expressId);
        continue;
      }
      const relating = read.relating[0] as number;
      const kind = ASSOCIATION_KIND[ref.type] as number;
      for (const object of read.related) {
        this.graph.addEdge(relating, object, kind, ref.expressId);
        if (ref.type === 'IFCRELASSOCIATESCLASSIFICATION')
          pushUnique(store.onDemandClassificationMap, object, relating);
        else if (ref.type === 'IFCRELASSOCIATESDOCUMENT')
          pushUnique(store.onDemandDocumentMap, object, relating);
        else
          insertMaterial(store.onDemandMaterialMap, materialRels, object, relating, ref.expressId);
      }
    }
    this.timed('associations', since);
    return added;
  }

  async run(): Promise<ColumnarModelStore> {
    this.progress('building', 0);
    this.readHeader();
    await this.categorize();
    this.progress('parsing entities', 10);
    await this.wholeRecords();
    this.progress('parsing geometry names', 12);
    const namesSince = performance.now();
    for (const category of ['geometry', 'type-object', 'relevant'] as const)
      await this.names(category);
    this.timed('names', namesSince);

    this.progress('parsing relationships', 20);
    await this.relationships();

    this.progress('building entities', 30);
    const entityIndex: EntityIndex = {
      byId: {
        get: (id) => this.lookup.get(id),
        has: (id) => this.lookup.has(id),
        get size() {
          return size;
        },
      },
      byType: this.byType,
    };
    const size = this.lookup.size ?? this.refs.length;
    const store = new ColumnarModelStore(
      this.schema,
      this.scan.processed,
      this.bytes.byteLength,
      this.header,
      this.source,
      entityIndex,
      this.strings,
      new ColumnarEntityTable(this.rows(), this.strings, (id, attribute) =>
        this.lateText(id, attribute),
      ),
      this.graph.build(),
      this.selection,
    );

    this.progress('extracting units', 85);
    const unit = extractLengthUnitScale(store, this.lookup);
    store.lengthUnitScale = unit.scale;
    store.lengthUnitSource = unit.source;

    this.progress('building hierarchy', 90);
    const hierarchySince = performance.now();
    try {
      const table = this.table;
      store.spatialHierarchy = SpatialHierarchyBuilder.build(
        store.entities,
        store.relationships,
        store,
        store.lengthUnitScale,
        { attributeNames: (keyword) => this.info.attributes(table, keyword.toUpperCase()) },
      );
    } catch (err) {
      log.warn('Failed to build spatial hierarchy:', err);
      store.spatialHierarchy = null;
    }
    this.timed('hierarchy', hierarchySince);

    await this.propertyDefinitions(store);
    const selection = store.selectionRelationshipIndex;
    await this.typeCoveragePass(selection);
    await this.subjectPass(selection, selection.missing);

    this.progress('parsing property refs', 92);
    this.progress('parsing associations', 95);
    const added = await this.associations(store);

    store.relationships = this.graph.build();
    store.parseTime = performance.now() - this.started;
    this.progress('complete', 100);
    await this.subjectPass(selection, added);
    store.parseTime = performance.now() - this.started;
    log.debug(
      `store: ${store.entities.count} rows of ${store.entityCount} records in ` +
        `${Math.round(store.parseTime)}ms`,
    );
    return store;
  }
}

function bytesHaveComment(bytes: Uint8Array, start: number, end: number): boolean {
  for (let i = start; i + 1 < end; i++) if (bytes[i] === 0x2f && bytes[i + 1] === 0x2a) return true;
  return false;
}

// Inserts a material so the object's list follows the assigning relationships' ids, ascending.
function insertMaterial(
  map: Map<number, number[]>,
  rels: Map<number, number[]>,
  object: number,
  material: number,
  relationship: number,
): void {
  let list = map.get(object);
  let relList = rels.get(object);
  if (!list || !relList) {
    map.set(object, [material]);
    rels.set(object, [relationship]);
    return;
  }
  if (list.includes(material)) return;
  let at = relList.length;
  while (at > 0 && (relList[at - 1] as number) > relationship) at -= 1;
  list.splice(at, 0, material);
  relList.splice(at, 0, relationship);
}

let schemaInfo: Promise<SchemaInfo> | null = null;

/** The schema tables, loaded once per page. */
export function loadSchemaInfo(): Promise<SchemaInfo> {
  schemaInfo ??= SchemaInfo.load().catch((err: unknown) => {
    schemaInfo = null;
    throw err;
  });
  return schemaInfo;
}

/**
 * Builds the model store of a scanned STEP file. `lookup` answers where each record lies; without
 * one the compact entity index of the scan is built. Throws only when the schema tables are
 * unusable or a reference lies outside the u32 range.
 */
export async function buildColumnarStore(
  bytes: Uint8Array,
  scan: ScanResult,
  lookup?: EntityLookup,
  options: ColumnarOptions = {},
): Promise<ColumnarModelStore> {
  const info = await loadSchemaInfo();
  const index = lookup ?? (await buildCompactEntityIndex(scan.entityRefs));
  return new Build(bytes, scan, index, info, options).run();
}
