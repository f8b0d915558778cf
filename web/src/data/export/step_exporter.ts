// Writes one model as a STEP IFC file from its source text and its edit overlay: deletions,
// attribute and type edits and property edits are baked into the records, optionally only the
// changed records (a delta), only what is visible, or converted to another schema. Records no
// edit touches keep their argument text.

import type { MutationView } from '../edit/mutation_view';
import { parseStepHeader, schemaOfStepHeader } from '../step_header';
import { PropertyValueType, QuantityType } from '../model_store';
import {
  noConverterText,
  recordConverter,
  type ConvertRecords,
  type StepSchema,
} from './convert_api';
import { pruneRecords } from './step_prune';
import { writeGeoreference, type GeorefWrite } from './georef_write';
import {
  newGlobalId,
  plainStringOf,
  readStepDocument,
  recordsText,
  refList,
  refListOfSlot,
  refOfSlot,
  refsIn,
  splitArgs,
  stepString,
  type StepRecord,
} from './step_records';
import { headerTimeStamp, modificationLine, schemaToken, writeHeader } from './step_header_writer';

/** Attribute names of a class in record order, or null when the class is unknown. */
export type AttributeNames = (type: string, schema: string) => readonly string[] | null;

export interface StepSource {
  /** The whole source file. */
  text: string;
  /** The model's schema; read from the header when absent. */
  schema?: string;
  overlay?: MutationView | null;
  /** Deletions the desktop confirmed, as the model's own ids. */
  deleted?: Iterable<number>;
  attributeNames?: AttributeNames;
  /** The model's georeference and site-reference edits, written with the other edits. */
  georef?: GeorefWrite | null;
}

export interface StepExportOptions {
  schema?: StepSchema;
  applyMutations?: boolean;
  includeGeometry?: boolean;
  deltaOnly?: boolean;
  visibleOnly?: boolean;
  subsetEntityIds?: Iterable<number>;
  isolatedEntityIds?: Iterable<number> | null;
  hiddenProductIds?: Iterable<number>;
  georefMutations?: unknown;
  normalizeMapUnitsToMetres?: boolean;
  normalizeVerticalDatumToEgm2008?: boolean;
  normalizeMapGeometry?: boolean;
  description?: string;
  author?: string;
  organization?: string;
  application?: string;
  originatingSystem?: string;
  authorization?: string;
  filename?: string;
  timeStamp?: string;
  /** The schema converter; the registered one when absent. */
  convert?: ConvertRecords;
  onProgress?: (phase: string, fraction: number) => void;
}

export interface StepExportStats {
  entityCount: number;
  newEntityCount: number;
  modifiedEntityCount: number;
  fileSize: number;
  warnings: string[];
}

export interface StepExportResult {
  content: Uint8Array;
  stats: StepExportStats;
  /** What `content` was written from, for a caller that goes on working on the records. */
  parts: WrittenParts;
}

export interface WrittenParts {
  /** "ISO-10303-21;" through "DATA;". */
  header: string;
  records: StepRecord[];
  /** The text records with a span were read from. */
  source: string | null;
}

/** The file text of written parts. */
export function partsText(parts: WrittenParts): string {
  return `${parts.header}\n${recordsText(parts.records, parts.source)}ENDSEC;\nEND-ISO-10303-21;\n`;
}

export const EXCLUSIVE_SELECTION_TEXT =
  'StepExportOptions.subsetEntityIds and visibleOnly are mutually exclusive: each computes its ' +
  'own root set and hiddenProductIds/allowedEntityIds pair, so combining them would make one ' +
  "silently overwrite the other's closure.";
export const MAP_GEOMETRY_SYNC_TEXT = 'Map geometry normalization requires exportAsync().';
export const GEOREF_IFC2X3_TEXT =
  'Georeferencing creation and editing requires IFC4 or newer. IFC2X3 does not support ' +
  'IfcProjectedCRS or IfcMapConversion.';
export const MAP_UNITS_TEXT =
  'Map-unit and vertical datum normalization require a full export to the source IFC4 or ' +
  'IFC4X3 schema.';
export const MAP_GEOMETRY_TEXT =
  'Map geometry normalization requires a full geometry export to the source IFC4 or IFC4X3 ' +
  'schema.';

const PSET = 'IFCPROPERTYSET';
const QSET = 'IFCELEMENTQUANTITY';
const DEFINES = 'IFCRELDEFINESBYPROPERTIES';
const SPATIAL_OR_SKELETON = new Set([
  'IFCPROJECT',
  'IFCSITE',
  'IFCBUILDING',
  'IFCBUILDINGSTOREY',
  'IFCSPACE',
  'IFCFACILITY',
  'IFCFACILITYPART',
  'IFCBRIDGE',
  'IFCROAD',
  'IFCRAILWAY',
  'IFCMARINEFACILITY',
  'IFCGRID',
]);
const ROOT_ATTRIBUTES = ['GLOBALID', 'OWNERHISTORY', 'NAME', 'DESCRIPTION'];
// Classes that stand for a product in a visibility filter but are judged by their host.
const HOSTED = new Set(['IFCOPENINGELEMENT']);

function schemaOf(value: string): StepSchema {
  const upper = value.toUpperCase();
  if (upper.startsWith('IFC2X3')) return 'IFC2X3';
  if (upper.startsWith('IFC4X3')) return 'IFC4X3';
  return 'IFC4';
}

/** A real as STEP writes it: always with a point, exponent in upper case. */
export function stepReal(n: number): string {
  if (!Number.isFinite(n)) throw new Error(`A real must be finite; got ${String(n)}.`);
  if (Object.is(n, -0)) return '0.';
  const text = String(n).toUpperCase();
  const [mantissa, exponent] = text.split('E') as [string, string | undefined];
  const withPoint = mantissa.includes('.') ? mantissa : `${mantissa}.`;
  return exponent === undefined ? withPoint : `${withPoint}E${exponent}`;
}

function stepInteger(n: number): string {
  if (!Number.isFinite(n) || Math.abs(n) >= 1e21)
    throw new Error(`An integer must be finite and below 1e21; got ${String(n)}.`);
  return String(Math.trunc(n));
}

const ENUM = /^\.[A-Za-z_][A-Za-z0-9_]*\.$/;

/** A value that a new record writes as a STEP integer ("3", never "3."), e.g. a face index. */
export interface StepIntegerValue {
  stepInteger: number;
}
export const stepIntegerValue = (n: number): StepIntegerValue => ({ stepInteger: n });

/** A plain value as a STEP slot: refs, enumerations and "$" pass, other strings are quoted. */
export function stepValue(v: unknown, warnings?: string[], depth = 0): string {
  if (v === null || v === undefined) return '$';
  if (typeof v === 'boolean') return v ? '.T.' : '.F.';
  // A number without its slot's type is written as a real; integer slots come as text.
  if (typeof v === 'number') return stepReal(v);
  if (typeof v === 'string') {
    if (/^#\d+$/.test(v) || v === '$' || v === '*') return v;
    if (ENUM.test(v)) return v.toUpperCase();
    return stepString(v);
  }
  if (Array.isArray(v)) {
    if (depth > 0 && v.some((x) => x === null || x === undefined))
      throw new Error('"$" is not allowed as a list member.');
    return `(${v.map((x) => stepValue(x, warnings, depth + 1)).join(',')})`;
  }
  if (typeof v === 'object') {
    const o = v as { type?: unknown; value?: unknown; stepInteger?: unknown };
    if (typeof o.stepInteger === 'number') return stepInteger(o.stepInteger);
    if (typeof o.type === 'string' && 'value' in o)
      return `${o.type.toUpperCase()}(${stepValue(o.value, warnings, depth + 1)})`;
  }
  return stepString(JSON.stringify(v));
}

function enumSlot(value: unknown, warnings: string[]): string {
  if (value === null || value === undefined || value === '') return '$';
  const text = String(value);
  const bare = text.replace(/^\.|\.$/g, '');
  if (/^[A-Za-z_][A-Za-z0-9_]*$/.test(bare)) return `.${bare.toUpperCase()}.`;
  warnings.push(
    `[StepExporter] "${text}" is not a valid STEP enumeration symbol; writing it as a quoted ` +
      'string. The record stays parseable, but the slot now holds text where the schema ' +
      'declares an enumeration.',
  );
  return stepString(text);
}

const TYPED_BY_VALUE_TYPE: Record<number, string> = {
  [PropertyValueType.String]: 'IFCLABEL',
  [PropertyValueType.Label]: 'IFCLABEL',
  [PropertyValueType.Identifier]: 'IFCIDENTIFIER',
  [PropertyValueType.Text]: 'IFCTEXT',
  [PropertyValueType.Real]: 'IFCREAL',
  [PropertyValueType.Integer]: 'IFCINTEGER',
  [PropertyValueType.Boolean]: 'IFCBOOLEAN',
  [PropertyValueType.Logical]: 'IFCLOGICAL',
  [PropertyValueType.Enum]: 'IFCLABEL',
};

/** A property's value as a typed STEP value ("IFCLABEL('x')"), or "$" for none. */
export function typedValue(value: unknown, valueType: number, dataType?: string): string {
  if (value === null || value === undefined) return '$';
  const type =
    (dataType && /^Ifc[A-Za-z0-9]+$/i.test(dataType) ? dataType : '').toUpperCase() ||
    (TYPED_BY_VALUE_TYPE[valueType] ?? 'IFCLABEL');
  if (type === 'IFCBOOLEAN' || type === 'IFCLOGICAL') {
    if (value === 'UNKNOWN' || value === 'U') return `${type}(.U.)`;
    const yes = value === true || value === 'true' || value === 'TRUE' || value === '.T.';
    return `${type}(${yes ? '.T.' : '.F.'})`;
  }
  if (type === 'IFCINTEGER' || type === 'IFCCOUNTMEASURE') {
    const n = Number(value);
    return `${type}(${stepInteger(n)})`;
  }
  if (typeof value === 'number' || /MEASURE$|^IFCREAL$|RATIO/.test(type)) {
    const n = Number(value);
    if (Number.isFinite(n)) return `${type}(${stepReal(n)})`;
  }
  return `${type}(${stepString(String(value))})`;
}

const QUANTITY_CLASS: Record<number, string> = {
  [QuantityType.Length]: 'IFCQUANTITYLENGTH',
  [QuantityType.Area]: 'IFCQUANTITYAREA',
  [QuantityType.Volume]: 'IFCQUANTITYVOLUME',
  [QuantityType.Count]: 'IFCQUANTITYCOUNT',
  [QuantityType.Weight]: 'IFCQUANTITYWEIGHT',
  [QuantityType.Time]: 'IFCQUANTITYTIME',
  [QuantityType.Number]: 'IFCQUANTITYCOUNT',
};

interface SetKind {
  cls: string;
  /** The slot of the member list. */
  members: number;
}
const SET_KINDS: Record<'property' | 'quantity', SetKind> = {
  property: { cls: PSET, members: 4 },
  quantity: { cls: QSET, members: 5 },
};

// The writable state of the export: records by id in output order, and what changed.
class Working {
  readonly byId = new Map<number, StepRecord>();
  readonly order: number[] = [];
  readonly modified = new Set<number>();
  readonly added = new Set<number>();
  readonly removed = new Set<number>();
  next: number;

  constructor(records: readonly StepRecord[], floor: number) {
    let top = floor;
    for (const r of records) {
      this.byId.set(r.id, r);
      this.order.push(r.id);
      if (r.id > top) top = r.id;
    }
    this.next = top + 1;
  }

  slots(id: number): string[] {
    const r = this.byId.get(id);
    return r ? splitArgs(r.args) : [];
  }

  rewrite(id: number, slots: readonly string[], type?: string): void {
    const r = this.byId.get(id);
    if (!r) return;
    this.byId.set(id, { id, type: type ?? r.type, args: slots.join(',') });
    if (!this.added.has(id)) this.modified.add(id);
  }

  add(type: string, args: string, id = this.next): number {
    if (id >= this.next) this.next = id + 1;
    this.byId.set(id, { id, type: type.toUpperCase(), args });
    this.order.push(id);
    this.added.add(id);
    return id;
  }

  remove(id: number): void {
    if (!this.byId.delete(id)) return;
    this.removed.add(id);
    this.modified.delete(id);
  }

  records(): StepRecord[] {
    const out: StepRecord[] = [];
    for (const id of this.order) {
      const r = this.byId.get(id);
      if (r) out.push(r);
    }
    return out;
  }
}

/** Writes one model as STEP; see `export`. */
export class StepExporter {
  private readonly schema: StepSchema;
  private readonly headerToken: string | null;

  constructor(private readonly source: StepSource) {
    const header = parseStepHeader(source.text.slice(0, 256 * 1024));
    this.headerToken = header?.schemaIdentifiers[0] ?? null;
    this.schema = schemaOf(source.schema ?? schemaOfStepHeader(header));
  }

  /** Everything changed and new, without geometry. */
  exportPropertiesOnly(options: StepExportOptions = {}): StepExportResult {
    return this.export({ ...options, includeGeometry: false, deltaOnly: true });
  }

  async exportAsync(options: StepExportOptions = {}): Promise<StepExportResult> {
    if (options.normalizeMapGeometry) throw new Error(MAP_GEOMETRY_TEXT);
    return this.export({ ...options, normalizeMapGeometry: false });
  }

  export(options: StepExportOptions = {}): StepExportResult {
    const target = options.schema ?? this.schema;
    const converting = target !== this.schema;
    this.refuse(options, target, converting);
    const progress = options.onProgress ?? (() => undefined);
    progress('preparing', 0);
    const warnings: string[] = [];
    const doc = readStepDocument(this.source.text);
    for (const id of doc.duplicates)
      warnings.push(
        `Entity #${id} appears more than once in the source; only its last record, the one ` +
          'tessik reads, was written, and every earlier record with that id was dropped.',
      );
    const overlay = options.applyMutations === false ? null : (this.source.overlay ?? null);
    const floor = overlay ? overlay.peekNextExpressId() - 1 : 0;
    const work = new Working(doc.records, floor);
    progress('entities', 0.1);

    const edited = new Set<number>();
    let createdByUser = 0;
    if (overlay) {
      createdByUser = this.bakeOverlay(overlay, work, edited, warnings);
    }
    const georef = options.applyMutations === false ? null : (this.source.georef ?? null);
    if (georef) for (const id of writeGeoreference(work, georef, warnings)) edited.add(id);
    const deletedIds = new Set<number>(this.source.deleted ?? []);
    if (overlay) for (const id of overlay.getTombstones()) deletedIds.add(id);
    if (options.applyMutations === false) deletedIds.clear();
    // Deleted records stay in `work` until the selection below, which leaves them out together
    // with what only they used.
    for (const id of [...deletedIds]) {
      if (work.byId.has(id)) edited.add(id);
      else deletedIds.delete(id);
    }

    const modifications = edited.size + createdByUser;
    const header = this.header(options, target, converting, modifications);

    if (options.deltaOnly) {
      const changed = work
        .records()
        .filter((r) => !deletedIds.has(r.id) && (work.added.has(r.id) || work.modified.has(r.id)));
      const records =
        changed.length === 0 ? [] : this.converted(changed, target, options, warnings, false);
      return this.assemble(header, records, warnings, work, edited.size, progress);
    }

    let records = work.records();
    const omitted = this.selection(records, options, overlay);
    for (const id of deletedIds) omitted.add(id);
    if (omitted.size > 0 || work.removed.size > 0) {
      records = this.withoutOmitted(records, omitted, warnings);
    }
    const whole = omitted.size === 0 && work.removed.size === 0 && modifications === 0;
    records = this.converted(records, target, options, warnings, whole);
    return this.assemble(header, records, warnings, work, edited.size, progress);
  }

  private refuse(options: StepExportOptions, target: StepSchema, converting: boolean): void {
    const selection = options.subsetEntityIds !== undefined;
    if (selection && options.visibleOnly) throw new Error(EXCLUSIVE_SELECTION_TEXT);
    if (options.normalizeMapGeometry) throw new Error(MAP_GEOMETRY_SYNC_TEXT);
    const georefEdit = options.applyMutations !== false && !!this.source.georef?.edit;
    if ((options.georefMutations || georefEdit) && target === 'IFC2X3')
      throw new Error(GEOREF_IFC2X3_TEXT);
    const full = !options.deltaOnly && !converting && target !== 'IFC2X3';
    if ((options.normalizeMapUnitsToMetres || options.normalizeVerticalDatumToEgm2008) && !full)
      throw new Error(MAP_UNITS_TEXT);
  }

  private header(
    options: StepExportOptions,
    target: StepSchema,
    converting: boolean,
    modifications: number,
  ) {
    const source = parseStepHeader(this.source.text.slice(0, 256 * 1024));
    const description =
      options.description !== undefined
        ? [options.description]
        : source?.description.length
          ? [...source.description]
          : ['Exported from tessik'];
    if (modifications > 0) description.push(modificationLine(modifications));
    const application = options.application ?? 'tessik';
    return writeHeader({
      description,
      implementationLevel: source?.implementationLevel || '2;1',
      fileName: options.filename ?? 'export.ifc',
      timeStamp: options.timeStamp ?? headerTimeStamp(),
      author: options.author !== undefined ? [options.author] : (source?.author ?? ['']),
      organization:
        options.organization !== undefined
          ? [options.organization]
          : (source?.organization ?? ['']),
      preprocessorVersion: application,
      originatingSystem: options.originatingSystem ?? source?.originatingSystem ?? application,
      authorization: options.authorization ?? source?.authorization ?? '',
      schema: converting || !this.headerToken ? schemaToken(target) : this.headerToken,
    });
  }

  private names(type: string): readonly string[] | null {
    return this.source.attributeNames?.(type, this.schema) ?? null;
  }

  // The slot of an attribute by name; without the schema's names only the four every rooted
  // entity starts with are known.
  private slotOf(type: string, attribute: string): number {
    const names = this.names(type);
    const upper = attribute.toUpperCase();
    if (names) return names.findIndex((n) => n.toUpperCase() === upper);
    return ROOT_ATTRIBUTES.indexOf(upper);
  }

  // Bakes the overlay's edits into `work`; returns how many entities the user created.
  private bakeOverlay(
    overlay: MutationView,
    work: Working,
    edited: Set<number>,
    warnings: string[],
  ): number {
    const touched = new Set<number>(overlay.collectModifiedEntityIds());
    for (const id of overlay.getPositionalEntities()) touched.add(id);
    for (const id of overlay.getTypeMutations().keys()) touched.add(id);
    const index = new PropertyIndex(work);
    for (const id of [...touched].sort((a, b) => a - b)) {
      if (overlay.hasNewEntity(id) || overlay.isDeleted(id)) continue;
      const base = overlay.resolveBaseEntityId(id);
      const record = work.byId.get(base);
      if (!record) continue;
      if (this.bakeRecord(overlay, id, record, work, warnings)) edited.add(base);
      if (this.bakeSets(overlay, id, base, work, index, warnings)) edited.add(base);
    }
    let created = 0;
    for (const e of overlay.getNewEntities()) {
      if (overlay.isDeleted(e.expressId)) continue;
      work.add(e.type, e.attributes.map((a) => stepValue(a, warnings)).join(','), e.expressId);
      created += 1;
    }
    return created;
  }

  private bakeRecord(
    overlay: MutationView,
    id: number,
    record: StepRecord,
    work: Working,
    warnings: string[],
  ): boolean {
    const attrs = overlay.getAttributeMutationsForEntity(id);
    const positional = overlay.getPositionalMutationsForEntity(id);
    const retype = overlay.getEntityTypeMutation(id);
    if (attrs.length === 0 && positional.size === 0 && !retype) return false;
    const slots = splitArgs(record.args);
    if (slots.length === 0) {
      warnings.push(
        `Entity #${record.id} (${record.type}): its argument list could not be read as a list of ` +
          'attributes, so every edit queued for it (attribute, retype and positional alike) was ' +
          'dropped rather than applied to a slot that may not be the one meant. The usual cause ' +
          'is an apostrophe inside a string attribute that was not doubled.',
      );
      return false;
    }
    let type = record.type;
    if (retype) {
      type = retype.newType.toUpperCase();
      const names = this.names(type);
      if (names) {
        while (slots.length < names.length) slots.push('$');
        slots.length = names.length;
        const at = names.findIndex((n) => n.toUpperCase() === 'PREDEFINEDTYPE');
        if (at >= 0)
          slots[at] = retype.predefinedType ? enumSlot(retype.predefinedType, warnings) : '$';
      }
    }
    for (const m of attrs) {
      const at = this.slotOf(type, m.attribute);
      if (at < 0 || at >= slots.length) {
        warnings.push(
          `Entity #${record.id} (${type}): the edit of attribute ${m.attribute} has no slot in ` +
            'this class and was not written.',
        );
        continue;
      }
      slots[at] =
        m.attribute.toUpperCase() === 'PREDEFINEDTYPE'
          ? enumSlot(m.value, warnings)
          : stepValue(m.value, warnings);
    }
    for (const [at, text] of positional) {
      if (at < 0) continue;
      while (slots.length <= at) slots.push('$');
      slots[at] = text;
    }
    work.rewrite(record.id, slots, type);
    return true;
  }

  // Property and quantity edits of one entity: in place when the set is the entity's alone,
  // else the set is copied for it and the other users keep the original.
  private bakeSets(
    overlay: MutationView,
    id: number,
    base: number,
    work: Working,
    index: PropertyIndex,
    warnings: string[],
  ): boolean {
    let changed = false;
    const records = overlay.getMutationsForEntity(id);
    const propKeys = new Map<string, Set<string>>();
    const qtyKeys = new Map<string, Set<string>>();
    const deletedSets = new Set<string>();
    for (const r of records) {
      if (!r.psetName) continue;
      const into = r.type.endsWith('_QUANTITY') ? qtyKeys : propKeys;
      if (r.type === 'DELETE_PROPERTY_SET' || r.type === 'DELETE_QUANTITY_SET') {
        deletedSets.add(`${r.type === 'DELETE_QUANTITY_SET' ? 'q' : 'p'}:${r.psetName}`);
        continue;
      }
      let names = into.get(r.psetName);
      if (!names) into.set(r.psetName, (names = new Set()));
      if (r.propName) names.add(r.propName);
    }
    for (const set of overlay.getNewPropertySets(id)) {
      if (!propKeys.has(set.name)) propKeys.set(set.name, new Set());
      for (const p of set.properties) propKeys.get(set.name)!.add(p.name);
    }
    const owner = index.ownerHistory();
    for (const [setName, names] of propKeys) {
      const existing = index.setOf(base, PSET, setName);
      const fresh = overlay.getNewPropertySets(id).find((s) => s.name === setName);
      const updates = new Map<string, string | null>();
      for (const name of names) {
        const m = overlay.getPropertyMutation(id, setName, name);
        const f = fresh?.properties.find((p) => p.name === name);
        if (m?.operation === 'DELETE') updates.set(name, null);
        else if (m) updates.set(name, propertyArgs(name, m.value, m.valueType, m.unit, m.dataType));
        else if (f) updates.set(name, propertyArgs(name, f.value, f.type, f.unit, f.dataType));
      }
      if (overlay.isPropertySetDeleted(id, setName) && existing !== null) {
        index.detach(base, existing);
        changed = true;
        continue;
      }
      if (updates.size === 0) continue;
      changed =
        index.applySet(base, existing, 'property', setName, updates, owner, warnings) || changed;
    }
    for (const [setName, names] of qtyKeys) {
      const existing = index.setOf(base, QSET, setName);
      const updates = new Map<string, string | null>();
      for (const name of names) {
        const m = overlay.getQuantityMutation(id, setName, name);
        if (!m) continue;
        if (m.operation === 'DELETE' || m.value === null) updates.set(name, null);
        else
          updates.set(name, quantityRecord(name, m.value, m.quantityType, this.names.bind(this)));
      }
      if (overlay.isQuantitySetDeleted(id, setName) && existing !== null) {
        index.detach(base, existing);
        changed = true;
        continue;
      }
      if (updates.size === 0) continue;
      changed =
        index.applySet(base, existing, 'quantity', setName, updates, owner, warnings) || changed;
    }
    for (const key of deletedSets) {
      const [kind, setName] = [key.slice(0, 1), key.slice(2)];
      const existing = index.setOf(base, kind === 'q' ? QSET : PSET, setName);
      if (existing !== null && index.linked(base, existing)) {
        index.detach(base, existing);
        changed = true;
      }
    }
    return changed;
  }

  // The ids a selection leaves out: hidden products, and with an isolation every product
  // outside it. Containers, the project and grids always stay.
  private selection(
    records: readonly StepRecord[],
    options: StepExportOptions,
    overlay: MutationView | null,
  ): Set<number> {
    const out = new Set<number>();
    const hidden = new Set(options.hiddenProductIds ?? []);
    const keep = options.subsetEntityIds
      ? new Set(options.subsetEntityIds)
      : options.isolatedEntityIds
        ? new Set(options.isolatedEntityIds)
        : null;
    if (hidden.size === 0 && keep === null) return out;
    if (overlay) for (const id of overlay.getTombstones()) hidden.delete(id);
    for (const r of records) {
      if (!this.isProduct(r)) continue;
      if (hidden.has(r.id) || (keep !== null && !keep.has(r.id))) out.add(r.id);
    }
    return out;
  }

  private isProduct(r: StepRecord): boolean {
    if (SPATIAL_OR_SKELETON.has(r.type) || HOSTED.has(r.type)) return false;
    const names = this.names(r.type);
    if (names) return names.includes('ObjectPlacement') && names.includes('Representation');
    // Without the schema: a record with a GlobalId, a placement and a representation slot.
    const slots = splitArgs(r.args);
    return (
      slots.length >= 7 &&
      /^'.{22}'$/.test(slots[0] ?? '') &&
      !r.type.startsWith('IFCREL') &&
      (refOfSlot(slots[5] ?? '') !== null || refOfSlot(slots[6] ?? '') !== null)
    );
  }

  // Leaves out the omitted records and what only they used, then withholds whatever still
  // names a record that is gone.
  private withoutOmitted(
    records: readonly StepRecord[],
    omitted: ReadonlySet<number>,
    warnings: string[],
  ): StepRecord[] {
    let top = 0;
    for (const r of records) if (r.id > top) top = r.id;
    // Records by id in a dense table, and each record's references read once and shared by
    // both walks and the pruning.
    const byId: (StepRecord | undefined)[] = new Array<StepRecord | undefined>(top + 1);
    for (const r of records) byId[r.id] = r;
    const refCache = new Map<StepRecord, number[]>();
    const refsOf = (r: StepRecord): number[] => {
      let refs = refCache.get(r);
      if (!refs) refCache.set(r, (refs = refsIn(r.args)));
      return refs;
    };
    const reach = (from: Iterable<number>, into: Uint8Array, stop?: ReadonlySet<number>) => {
      const stack = [...from];
      while (stack.length > 0) {
        const id = stack.pop()!;
        if (id > top || into[id] === 1 || stop?.has(id)) continue;
        const r = byId[id];
        if (!r) continue;
        into[id] = 1;
        for (const ref of refsOf(r)) if (ref <= top && into[ref] !== 1) stack.push(ref);
      }
    };
    let kept = records;
    if (omitted.size > 0) {
      // What the omitted products reach that nothing kept with an id of its own reaches.
      const fromOmitted = new Uint8Array(top + 1);
      reach(omitted, fromOmitted);
      const fromKept = new Uint8Array(top + 1);
      const roots = records.filter((r) => !omitted.has(r.id) && isRooted(r)).map((r) => r.id);
      reach(roots, fromKept, omitted);
      kept = records.filter((r) => fromOmitted[r.id] !== 1 || fromKept[r.id] === 1);
    }
    const pruned = pruneRecords(kept, undefined, refsOf);
    for (const r of pruned.withheld) {
      if (omitted.has(r.id)) continue;
      warnings.push(
        r.type.startsWith('IFCREL')
          ? `Relationship #${r.id} (${r.type}) was withheld from the export: it names at least ` +
              'one entity that has no line in this export, in a slot with no spelling for an ' +
              'omitted reference (a single-valued attribute, or a set whose every member is ' +
              'omitted). Anything else that relationship associated is no longer associated in ' +
              'the output.'
          : `Entity #${r.id} (${r.type}) was withheld from the export: it names at least one ` +
              'entity that has no line in this export, in a slot with no spelling for an ' +
              'omitted reference (a single-valued attribute, or a set whose every member is ' +
              'omitted).',
      );
    }
    return pruned.records;
  }

  private converted(
    records: StepRecord[],
    target: StepSchema,
    options: StepExportOptions,
    warnings: string[],
    whole: boolean,
  ): StepRecord[] {
    if (target === this.schema) return records;
    const convert = options.convert ?? recordConverter();
    if (!convert) throw new Error(noConverterText(this.schema, target));
    const result = convert({ records, from: this.schema, to: target, structural: whole });
    warnings.push(...result.warnings);
    // Only a record the converter handed back untouched may still be copied from the source.
    const untouched = new Set(records);
    return result.records.map((r) =>
      untouched.has(r) || !r.span ? r : { id: r.id, type: r.type, args: r.args },
    );
  }

  private assemble(
    header: string,
    records: readonly StepRecord[],
    warnings: string[],
    work: Working,
    modified: number,
    progress: (phase: string, fraction: number) => void,
  ): StepExportResult {
    progress('assembling', 0.95);
    const parts: WrittenParts = { header, records: [...records], source: this.source.text };
    const content = new TextEncoder().encode(partsText(parts));
    const written = new Set(records.map((r) => r.id));
    let added = 0;
    for (const id of work.added) if (written.has(id)) added += 1;
    return {
      content,
      stats: {
        entityCount: records.length,
        newEntityCount: added,
        modifiedEntityCount: modified,
        fileSize: content.byteLength,
        warnings,
      },
      parts,
    };
  }
}

// A record that carries an id of its own (a GlobalId first), or one nothing needs to name.
function isRooted(r: StepRecord): boolean {
  const first = r.args.slice(0, 30);
  return /^\s*'[0-9A-Za-z_$]{22}'/.test(first) || r.type === 'IFCOWNERHISTORY';
}

function propertyArgs(
  name: string,
  value: unknown,
  valueType: number,
  unit?: string,
  dataType?: string,
): string {
  void unit;
  return `IFCPROPERTYSINGLEVALUE(${stepString(name)},$,${typedValue(value, valueType, dataType)},$)`;
}

function quantityRecord(
  name: string,
  value: number,
  quantityType: number,
  names: (type: string) => readonly string[] | null,
): string {
  const cls = QUANTITY_CLASS[quantityType] ?? 'IFCQUANTITYLENGTH';
  const count = names(cls)?.length ?? 4;
  const slots = [stepString(name), '$', '$', stepReal(value)];
  while (slots.length < count) slots.push('$');
  return `${cls}(${slots.join(',')})`;
}

// The property and quantity sets of the model, who uses them, and the edits that split or
// change them.
class PropertyIndex {
  private readonly relsOf = new Map<number, number[]>();
  private readonly users = new Map<number, number>();
  private readonly owner: string;

  constructor(private readonly work: Working) {
    let owner = '$';
    for (const r of work.records()) {
      if (owner === '$' && r.type === 'IFCOWNERHISTORY') owner = `#${r.id}`;
      if (r.type !== DEFINES) continue;
      const slots = splitArgs(r.args);
      const set = refOfSlot(slots[5] ?? '');
      const related = refListOfSlot(slots[4] ?? '') ?? [];
      if (set === null) continue;
      this.users.set(set, (this.users.get(set) ?? 0) + related.length);
      for (const obj of related) {
        let list = this.relsOf.get(obj);
        if (!list) this.relsOf.set(obj, (list = []));
        list.push(r.id);
      }
    }
    this.owner = owner;
  }

  ownerHistory(): string {
    return this.owner;
  }

  /** The set of class `cls` named `name` that defines `obj`, or null. */
  setOf(obj: number, cls: string, name: string): number | null {
    for (const rel of this.relsOf.get(obj) ?? []) {
      const set = refOfSlot(this.work.slots(rel)[5] ?? '');
      if (set === null) continue;
      const r = this.work.byId.get(set);
      if (!r || r.type !== cls) continue;
      if (plainStringOf(splitArgs(r.args)[2] ?? '') === name) return set;
    }
    return null;
  }

  linked(obj: number, set: number): boolean {
    return (this.relsOf.get(obj) ?? []).some(
      (rel) => refOfSlot(this.work.slots(rel)[5] ?? '') === set,
    );
  }

  /** Takes `obj` out of every relationship that gives it `set`; an emptied one goes. */
  detach(obj: number, set: number): void {
    for (const rel of this.relsOf.get(obj) ?? []) {
      const slots = this.work.slots(rel);
      if (refOfSlot(slots[5] ?? '') !== set) continue;
      const related = (refListOfSlot(slots[4] ?? '') ?? []).filter((x) => x !== obj);
      if (related.length === 0) this.work.remove(rel);
      else {
        slots[4] = refList(related);
        this.work.rewrite(rel, slots);
      }
      this.users.set(set, (this.users.get(set) ?? 1) - 1);
    }
    this.relsOf.set(
      obj,
      (this.relsOf.get(obj) ?? []).filter((rel) => this.work.byId.has(rel)),
    );
  }

  /**
   * Writes the members `updates` names (a record text, or null to remove) into `obj`'s set
   * `name`: in place when `obj` is its only user, else into a copy of its own.
   */
  applySet(
    obj: number,
    existing: number | null,
    kind: 'property' | 'quantity',
    name: string,
    updates: ReadonlyMap<string, string | null>,
    owner: string,
    warnings: string[],
  ): boolean {
    const { cls, members } = SET_KINDS[kind];
    const current =
      existing === null ? [] : (refListOfSlot(this.work.slots(existing)[members] ?? '') ?? []);
    const list: number[] = [];
    const seen = new Set<string>();
    for (const member of current) {
      const r = this.work.byId.get(member);
      const memberName = r ? plainStringOf(splitArgs(r.args)[0] ?? '') : null;
      if (memberName !== null && updates.has(memberName)) {
        seen.add(memberName);
        const text = updates.get(memberName);
        if (text) list.push(this.addRecord(text));
        continue;
      }
      list.push(member);
    }
    for (const [memberName, text] of updates)
      if (!seen.has(memberName) && text) list.push(this.addRecord(text));
    if (existing !== null && (this.users.get(existing) ?? 0) <= 1) {
      if (list.length === 0) {
        this.detach(obj, existing);
        this.work.remove(existing);
        return true;
      }
      const slots = this.work.slots(existing);
      slots[members] = refList(list);
      this.work.rewrite(existing, slots);
      return true;
    }
    if (existing !== null) this.detach(obj, existing);
    if (list.length === 0) return existing !== null;
    const slots =
      kind === 'property'
        ? [stepString(newGlobalId()), owner, stepString(name), '$', refList(list)]
        : [stepString(newGlobalId()), owner, stepString(name), '$', '$', refList(list)];
    const set = this.work.add(cls, slots.join(','));
    const rel = this.work.add(
      DEFINES,
      [stepString(newGlobalId()), owner, '$', '$', refList([obj]), `#${set}`].join(','),
    );
    this.relsOf.set(obj, [...(this.relsOf.get(obj) ?? []), rel]);
    this.users.set(set, 1);
    void warnings;
    return true;
  }

  private addRecord(text: string): number {
    const open = text.indexOf('(');
    return this.work.add(text.slice(0, open), text.slice(open + 1, -1));
  }
}
