// validate_schema: each model's records checked against its schema's entity tables within a time
// budget: classes the schema does not know, attribute counts, and the GlobalId's form and
// uniqueness. A model the desktop opened natively is read from its file in chunks, since the page
// holds only the records the panels fetched.

import { parseRecordText } from '../../data/entity_extractor';
import { nativeSourceSize, SOURCE_CHUNK } from '../../data/ids/native_source';
import { nativeCacheOf } from '../../data/native_reader/cache';
import type { ModelStore, StepEntity } from '../../data/model_store';
import { createRecordScanner } from '../../data/parser/record_scan';
import { invoke } from '../../platform/ipc';
import { entity, enumeration, supertypes } from '../../data/schema/schema_tables';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import type { ToolArgs, ToolResult } from './executor';
import type { Json } from './schema';

export const ISSUE_GROUPS = 40;
export const NOT_IN_SCHEMA = 20;
export const NOT_CHECKED =
  'EXPRESS WHERE rules and functions, value types other than enumerations, inverse cardinalities, and geometry/resource entities. A clean result means none of the listed checks failed — not that the file is fully schema-valid.';
export const NO_SOURCE =
  'The model has no STEP source in the browser (IFC5 or desktop native store).';

interface Group {
  kind: string;
  entityType: string;
  attribute: string;
  count: number;
  sampleIds: number[];
  values: string[];
}

function family(schema: string): 'IFC2X3' | 'IFC4' | 'IFC4X3' | null {
  const upper = schema.toUpperCase();
  if (upper.startsWith('IFC2X3')) return 'IFC2X3';
  if (upper.startsWith('IFC4X3')) return 'IFC4X3';
  if (upper.startsWith('IFC4')) return 'IFC4';
  return null;
}

interface AttributeRule {
  name: string;
  optional: boolean;
  /** The items of its enumeration type, upper-cased, when its value is an enumeration. */
  items: Set<string> | null;
}

/** Every attribute of a class in record order, or null when the schema does not know it. */
async function attributesOf(schema: string, upper: string): Promise<AttributeRule[] | null> {
  const own = await entity(schema, upper);
  if (!own.ok || !own.value) return null;
  const ups = await supertypes(schema, own.value.name);
  const chain = [...(ups.ok ? ups.value : [])].reverse().concat(own.value);
  const out: AttributeRule[] = [];
  for (const record of chain) {
    const optional = new Set(record.optional ?? []);
    const enums = new Map(record.enumerations ?? []);
    for (const name of record.attributes) {
      const type = enums.get(name);
      const found = type ? await enumeration(schema, type) : null;
      const items =
        found?.ok && found.value ? new Set(found.value.map((v) => v.toUpperCase())) : null;
      out.push({ name, optional: optional.has(name), items });
    }
  }
  return out;
}

/** One record of a model in entity-table order: its id, class, and its parsed text on demand. */
interface RecordEntry {
  id: number;
  type: string;
  read: () => StepEntity | null;
}

/** Reads a natively opened model's file: its size, and a chunk of it. */
export interface FileReader {
  size(path: string): Promise<number>;
  chunk(path: string, offset: number, len: number): Promise<Uint8Array>;
}

const NATIVE_FILE: FileReader = {
  size: nativeSourceSize,
  chunk: async (path, offset, len) =>
    new Uint8Array(await invoke('read_ifc_chunk', { path, offset, len })),
};

async function* storeRecords(store: ModelStore): AsyncGenerator<RecordEntry> {
  for (const id of Array.from(store.entities.expressId))
    yield { id, type: store.entities.getTypeName(id), read: () => store.getEntity(id) };
}

/**
 * The records of a file read in chunks: a record is taken once it ends inside the bytes read so
 * far, and the bytes after the last one are scanned again with the next chunk, so the page never
 * holds the whole file.
 */
export async function* fileRecords(
  path: string,
  reader: FileReader,
  chunk = SOURCE_CHUNK,
): AsyncGenerator<RecordEntry> {
  const size = await reader.size(path);
  const decoder = new TextDecoder();
  let carry = new Uint8Array(0);
  for (let offset = 0; offset < size; offset += chunk) {
    const len = Math.min(chunk, size - offset);
    const part = await reader.chunk(path, offset, len);
    if (part.byteLength !== len) throw new Error('The file changed while it was read.');
    const bytes = new Uint8Array(carry.byteLength + len);
    bytes.set(carry);
    bytes.set(part, carry.byteLength);
    const scan = createRecordScanner(bytes);
    let end = 0;
    while (scan.next()) {
      const at = scan.offset;
      end = at + scan.length;
      const text = bytes.subarray(at, end);
      yield { id: scan.id, type: scan.type, read: () => parseRecordText(decoder.decode(text)) };
    }
    carry = bytes.slice(end);
  }
}

/** A class name as the schema tables spell it, for a record keyword in upper case. */
async function className(schema: string, upper: string, fallback: string): Promise<string> {
  if (fallback !== upper) return fallback;
  const own = await entity(schema, upper);
  return own.ok && own.value ? own.value.name : fallback;
}

async function checkModel(
  model: PageModel,
  records: AsyncIterable<RecordEntry>,
  schemaText: string,
  schema: 'IFC2X3' | 'IFC4' | 'IFC4X3',
  only: string,
  budgetMs: number,
  now: () => number,
): Promise<ToolResult> {
  const started = now();
  const classes = new Map<string, AttributeRule[] | null>();
  const notInSchema: string[] = [];
  const groups = new Map<string, Group>();
  const guids = new Set<string>();
  let total = 0;
  let checked = 0;
  const issue = (kind: string, type: string, attribute: string, id: number, value: string) => {
    const key = `${kind}\0${type}\0${attribute}`;
    const g = groups.get(key) ?? {
      kind,
      entityType: type,
      attribute,
      count: 0,
      sampleIds: [],
      values: [],
    };
    g.count++;
    if (g.sampleIds.length < 10) g.sampleIds.push(id + model.offset);
    if (value && g.values.length < 5 && !g.values.includes(value)) g.values.push(value);
    groups.set(key, g);
  };
  const names = new Map<string, string>();
  for await (const entry of records) {
    const { id } = entry;
    const upper = entry.type.toUpperCase();
    if (only && upper !== only) continue;
    total++;
    if (now() - started > budgetMs) continue;
    checked++;
    let attributes = classes.get(upper);
    if (attributes === undefined) {
      attributes = await attributesOf(schema, upper);
      classes.set(upper, attributes);
      names.set(upper, await className(schema, upper, entry.type));
      if (!attributes) notInSchema.push(names.get(upper)!);
    }
    if (!attributes) continue;
    const record = entry.read();
    if (!record) continue;
    const type = names.get(upper)!;
    if (record.attributes.length !== attributes.length)
      issue('attribute-count', type, `${record.attributes.length} of ${attributes.length}`, id, '');
    const shared = Math.min(record.attributes.length, attributes.length);
    for (let i = 0; i < shared; i++) {
      const rule = attributes[i]!;
      const value = record.attributes[i];
      if (value === null || value === undefined) {
        if (!rule.optional) issue('missing-required', type, rule.name, id, '');
        continue;
      }
      if (value === '*' || !rule.items || typeof value !== 'string') continue;
      if (!/^\.[A-Za-z0-9_]+\.$/.test(value)) continue;
      if (!rule.items.has(value.slice(1, -1).toUpperCase()))
        issue('bad-enum', type, rule.name, id, value);
    }
    const guid = record.attributes[0];
    if (attributes[0]?.name === 'GlobalId' && typeof guid === 'string') {
      if (guid.length !== 22) issue('globalid-format', type, 'GlobalId', id, guid);
      else if (guids.has(guid)) issue('globalid-duplicate', type, 'GlobalId', id, guid);
      guids.add(guid);
    }
  }
  const issues = [...groups.values()].sort((a, b) => b.count - a.count);
  const reply: ToolResult = { model: model.name, schema: schemaText, checked };
  if (checked < total)
    reply.truncated = `Time budget ran out after ${checked} of ${total} entities; pass type to check one class fully.`;
  reply.issueCount = issues.reduce((n, g) => n + g.count, 0);
  reply.issues = issues.slice(0, ISSUE_GROUPS) as unknown as Json[];
  if (notInSchema.length > 0) reply.classesNotInSchema = notInSchema.slice(0, NOT_IN_SCHEMA);
  return reply;
}

/** The reply of validate_schema over the open models. */
export async function validateSchemaTool(
  args: ToolArgs,
  models: readonly PageModel[],
  options: { edited?: boolean; now?: () => number; reader?: FileReader } = {},
): Promise<ToolResult> {
  const now = options.now ?? (() => performance.now());
  const only = typeof args.type === 'string' ? args.type.trim().toUpperCase() : '';
  const budget = Math.max(1000, Math.floor(10000 / Math.max(1, models.length)));
  const out: Json[] = [];
  for (const model of models) {
    const store = modelStoreOf(model.store);
    const schema = store?.schemaVersion ?? '';
    const fam = family(schema);
    if (!store || !fam) {
      out.push({ model: model.name, error: `No EXPRESS registry for schema ${schema}.` });
      continue;
    }
    const native =
      nativeCacheOf(model.store) || nativeCacheOf(store) || store.sourceKind !== 'step';
    if (!native) {
      out.push(await checkModel(model, storeRecords(store), schema, fam, only, budget, now));
      continue;
    }
    if (model.format !== 'step' || !model.sourcePath) {
      out.push({ model: model.name, error: NO_SOURCE });
      continue;
    }
    const records = fileRecords(model.sourcePath, options.reader ?? NATIVE_FILE);
    try {
      out.push(await checkModel(model, records, schema, fam, only, budget, now));
    } catch (err) {
      out.push({ model: model.name, error: `The model's file could not be read: ${String(err)}` });
    }
  }
  const reply: ToolResult = { models: out, notChecked: NOT_CHECKED };
  if (options.edited)
    reply.note = 'Checked the file as loaded; pending edits in the viewer are not included.';
  return reply;
}
