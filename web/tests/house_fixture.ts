// A natively opened sample model for panel tests: a fake native data service on the fake bridge
// that answers `get_native_store` with the desktop's golden entity store and record requests by
// slicing the real sample file, so a test reads a real model through the real native reader.
//
//   const skip = !haveRealModels;
//   test.skipIf(skip)('…', async () => {
//     const house = await openNativeFixture('IfcOpenHouse_IFC4');
//     house.store.spatialHierarchy …        // ModelStore, context records already fetched
//     house.close();                         // closes the model and removes the bridge
//   });
//
// `nativeFixtureHandler(name)` gives the same service as a bridge handler, for tests that boot a
// page with their own bridge (it answers `null` for commands it does not know, or passes them
// to `extra`). `sampleRecords(fileName)` parses any sample file's records on demand.

import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { env } from 'node:process';
import { parseRecordText } from '../src/data/entity_extractor';
import type { ModelStore, StepEntity } from '../src/data/model_store';
import { readNativeStore, type NativeModelData } from '../src/data/native_reader/reader';
import { parseStepHeader, schemaOfStepHeader } from '../src/data/step_header';
import { installBridge, type FakeBridge, type Handler } from './fake_bridge';
import { PayloadWriter, golden } from './native_reader_encode';

/** The sample models folder beside the repository (`QUOVIX_REAL_MODELS` names another). */
export const REAL_MODELS =
  env['QUOVIX_REAL_MODELS'] || resolve(__dirname, '../../../shared/ifc/real-models');
/** False when the sample models are absent: tests using the fixture skip then. */
export const haveRealModels = existsSync(REAL_MODELS);

/** The models with a golden entity store. */
export type NativeFixtureName = 'IfcOpenHouse_IFC4' | 'ISSUE_044_test_IFCCOMPOSITEPROFILEDEF';

export interface NativeFixture {
  /** The model's path as the fake service knows it (the real file's path). */
  path: string;
  /** The reader's model data (the `ModelData` seam). */
  data: NativeModelData;
  /** The full model store the panels read. */
  store: ModelStore;
  bridge: FakeBridge;
  /** Closes the native model and removes the bridge. */
  close(): void;
}

interface FileRecord {
  id: number;
  start: number;
  end: number;
  keyword: string;
}

interface SampleFile {
  bytes: Uint8Array;
  records: Map<number, FileRecord>;
}

// One byte per character, so text positions are byte offsets.
const bytewise = new TextDecoder('latin1');

function skipBlankAndComments(text: string, at: number): number {
  for (;;) {
    while (at < text.length && /\s/.test(text[at] as string)) at += 1;
    if (text.startsWith('/*', at)) {
      const end = text.indexOf('*/', at + 2);
      at = end < 0 ? text.length : end + 2;
    } else return at;
  }
}

// Every record of the data section, from its "#" to its ";" (strings and comments skipped).
function scanRecords(text: string): Map<number, FileRecord> {
  const records = new Map<number, FileRecord>();
  const data = text.search(/DATA\s*;/);
  let at = data < 0 ? text.length : text.indexOf(';', data) + 1;
  while (at < text.length) {
    at = skipBlankAndComments(text, at);
    if (text[at] !== '#') break;
    const start = at;
    let i = at;
    while (i < text.length) {
      if (text[i] === "'") {
        i += 1;
        while (i < text.length && !(text[i] === "'" && text[i + 1] !== "'"))
          i += text[i] === "'" ? 2 : 1;
        i += 1;
      } else if (text.startsWith('/*', i)) {
        const close = text.indexOf('*/', i + 2);
        i = close < 0 ? text.length : close + 2;
      } else if (text[i] === ';') break;
      else i += 1;
    }
    const end = Math.min(text.length, i + 1);
    const head = /^#(\d+)\s*=\s*([A-Za-z0-9_]+)/.exec(
      text.slice(start, Math.min(end, start + 200)),
    );
    if (head)
      records.set(Number(head[1]), { id: Number(head[1]), start, end, keyword: head[2] as string });
    at = end;
  }
  return records;
}

const samples = new Map<string, SampleFile>();

function sample(path: string): SampleFile {
  let file = samples.get(path);
  if (!file) {
    const bytes = new Uint8Array(readFileSync(path));
    file = { bytes, records: scanRecords(bytewise.decode(bytes)) };
    samples.set(path, file);
  }
  return file;
}

/** Records of any sample file, parsed on demand: enough for unit and property checks. */
export interface SampleRecords {
  path: string;
  getEntity(id: number): StepEntity | null;
  /** Ids of one keyword (any case), in file order. */
  getEntitiesByType(type: string): number[];
}

/**
 * The records of `fileName` in the sample folder (for models without a golden store); an
 * absolute path names a file elsewhere.
 */
export function sampleRecords(fileName: string): SampleRecords {
  const path = fileName.startsWith('/') ? fileName : `${REAL_MODELS}/${fileName}`;
  const file = sample(path);
  const parsed = new Map<number, StepEntity | null>();
  const ordered = [...file.records.values()].sort((a, b) => a.start - b.start);
  return {
    path,
    getEntity(id) {
      if (!parsed.has(id)) {
        const r = file.records.get(id);
        parsed.set(
          id,
          r ? parseRecordText(bytewise.decode(file.bytes.subarray(r.start, r.end))) : null,
        );
      }
      return parsed.get(id) ?? null;
    },
    getEntitiesByType(type) {
      const upper = type.toUpperCase();
      return ordered.filter((r) => r.keyword.toUpperCase() === upper).map((r) => r.id);
    },
  };
}

/** The record batch layout of `native_entity_text` and `native_entity_closure`. */
function recordReply(file: SampleFile, ids: readonly number[]): Uint8Array {
  const w = new PayloadWriter();
  const found = ids.map((id) => file.records.get(id)).filter((r) => r !== undefined);
  w.u32(found.length);
  for (const r of found)
    w.u32(r.id)
      .u64(r.start)
      .u32(r.end - r.start)
      .str(r.keyword)
      .raw(file.bytes.subarray(r.start, r.end));
  return w.bytes();
}

type Walk = 'geometry' | 'leaf' | 'follow';
const GEOMETRY_ROOTS = [
  'IFCREPRESENTATIONITEM',
  'IFCREPRESENTATION',
  'IFCPRODUCTREPRESENTATION',
  'IFCREPRESENTATIONMAP',
  'IFCOBJECTPLACEMENT',
  'IFCREPRESENTATIONCONTEXT',
];

// How the desktop's closure treats each keyword of the file: representation items,
// representations, placements and contexts only with geometry; other products sent, not followed.
async function walkClasses(file: SampleFile): Promise<Map<string, Walk>> {
  const tables = await import('../src/data/schema/schema_tables');
  const named = schemaOfStepHeader(parseStepHeader(file.bytes.subarray(0, 65536)));
  const own = named === 'IFC5' ? 'IFC4X3' : named;
  const out = new Map<string, Walk>();
  for (const { keyword } of file.records.values()) {
    const upper = keyword.toUpperCase();
    if (out.has(upper)) continue;
    // The file's schema first; a keyword it does not know is looked up in IFC4.
    let schema = own;
    let self = await tables.entity(schema, upper);
    if (!self.ok || !self.value) self = await tables.entity((schema = 'IFC4'), upper);
    if (!self.ok || !self.value) {
      out.set(upper, 'follow');
      continue;
    }
    const parents = await tables.supertypes(schema, upper);
    const chain = [upper, ...(parents.ok ? parents.value.map((p) => p.name.toUpperCase()) : [])];
    if (chain.some((t) => GEOMETRY_ROOTS.includes(t))) out.set(upper, 'geometry');
    else if (chain.includes('IFCPRODUCT')) out.set(upper, 'leaf');
    else out.set(upper, 'follow');
  }
  return out;
}

function references(text: string): number[] {
  const out: number[] = [];
  const equals = text.indexOf('=');
  let inString = false;
  for (let i = equals + 1; i < text.length; i++) {
    const c = text[i];
    if (c === "'") inString = !inString;
    else if (!inString && c === '#') {
      const m = /^#(\d+)/.exec(text.slice(i, i + 12));
      if (m) out.push(Number(m[1]));
    }
  }
  return out;
}

/** The desktop's reference closure of `roots`, in visiting order. */
function closureIds(
  file: SampleFile,
  classes: ReadonlyMap<string, Walk>,
  roots: readonly number[],
  geometry: boolean,
): number[] {
  const queue: [number, boolean][] = roots.map((id) => [id, true]);
  const visited = new Set<number>();
  const out: number[] = [];
  for (let k = 0; k < queue.length; k++) {
    const [id, root] = queue[k] as [number, boolean];
    if (visited.has(id)) continue;
    visited.add(id);
    const record = file.records.get(id);
    if (!record) continue;
    let follow = true;
    if (!root) {
      const walk = classes.get(record.keyword.toUpperCase()) ?? 'follow';
      if (walk === 'geometry' && !geometry) continue;
      if (walk === 'leaf') follow = false;
    }
    out.push(id);
    if (follow)
      for (const ref of references(bytewise.decode(file.bytes.subarray(record.start, record.end))))
        queue.push([ref, false]);
  }
  return out;
}

interface RowSlice {
  propertyName: string;
  setName: string;
  bytes: Uint8Array;
}

// The golden "all rows" reply split into its rows, each kept as its bytes.
function goldenRows(name: NativeFixtureName): RowSlice[] | null {
  if (name !== 'ISSUE_044_test_IFCCOMPOSITEPROFILEDEF') return null;
  const bytes = golden(`native_query/${name}.rows.bin`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const utf8 = new TextDecoder();
  const rows: RowSlice[] = [];
  let at = 4;
  const str = () => {
    const length = view.getUint32(at, true);
    const text = utf8.decode(bytes.subarray(at + 4, at + 4 + length));
    at += 4 + length;
    return text;
  };
  for (let i = 0, count = view.getUint32(0, true); i < count; i++) {
    const start = at;
    at += 4 + 4 + 1 + 1 + 8;
    const setName = str();
    const propertyName = str();
    str();
    rows.push({ propertyName, setName, bytes: bytes.subarray(start, at) });
  }
  return rows;
}

// `native_property_rows` for one name: the golden rows whose name (and set, when given) match.
function rowsReply(rows: RowSlice[], name: string, set: string | null): Uint8Array {
  const wantedSet = set === null ? null : set.trim().toLowerCase();
  const kept = rows.filter(
    (r) =>
      (name === '' || r.propertyName.toLowerCase() === name.toLowerCase()) &&
      (wantedSet === null || wantedSet === '' || r.setName.toLowerCase() === wantedSet),
  );
  const w = new PayloadWriter().u32(kept.length);
  for (const r of kept) w.raw(r.bytes);
  return w.bytes();
}

// `native_attribute_strings`: the non-empty string at each slot, for the slot's keyword.
function attributeStrings(
  file: SampleFile,
  slots: readonly { keyword: string; index: number; rejectEnum: boolean }[],
): Uint8Array {
  const byKeyword = new Map(slots.map((s) => [s.keyword.toUpperCase(), s]));
  const items: [number, string][] = [];
  for (const r of [...file.records.values()].sort((a, b) => a.start - b.start)) {
    const slot = byKeyword.get(r.keyword.toUpperCase());
    if (!slot) continue;
    const entity = parseRecordText(bytewise.decode(file.bytes.subarray(r.start, r.end)));
    const value = entity?.attributes[slot.index];
    if (typeof value !== 'string' || value === '') continue;
    if (slot.rejectEnum && /^\.[A-Za-z0-9_]+\.$/.test(value)) continue;
    items.push([r.id, value]);
  }
  const w = new PayloadWriter().u32(items.length);
  for (const [id, text] of items) w.u32(id).str(text);
  return w.bytes();
}

function args(v: unknown): Record<string, unknown> {
  return typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
}

function ids(v: unknown): number[] {
  return Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number') : [];
}

/** The sample's path and a bridge handler playing the native data service for it. */
export async function nativeFixtureHandler(
  name: NativeFixtureName,
  extra: Handler = () => null,
): Promise<{ path: string; handler: Handler }> {
  const path = `${REAL_MODELS}/${name}.ifc`;
  const handler = await nativeServiceHandler(
    path,
    golden(`native_store/${name}.qvst`),
    goldenRows(name),
    extra,
    name,
  );
  return { path, handler };
}

/**
 * A bridge handler playing the native data service for any IFC file and its entity store (as
 * `get_native_store` gave it): records and closures are sliced from the file; property rows and
 * the catalogue exist only where golden ones are given.
 */
export async function nativeServiceHandler(
  path: string,
  store: Uint8Array,
  rows: RowSlice[] | null = null,
  extra: Handler = () => null,
  name = path,
): Promise<Handler> {
  const file = sample(path);
  const classes = await walkClasses(file);
  const handler: Handler = (cmd, raw, headers) => {
    const a = args(raw);
    const mine = a.path === path;
    switch (cmd) {
      case 'ifc_file_size':
        return mine ? file.bytes.byteLength : extra(cmd, raw, headers);
      case 'get_native_store':
        return mine ? store.slice() : extra(cmd, raw, headers);
      case 'native_entity_text':
        return mine ? recordReply(file, ids(a.ids)) : extra(cmd, raw, headers);
      case 'native_entity_closure':
        return mine
          ? recordReply(file, closureIds(file, classes, ids(a.ids), a.geometry === true))
          : extra(cmd, raw, headers);
      case 'native_property_catalog':
        if (!mine) return extra(cmd, raw, headers);
        if (!rows) throw new Error(`no golden property catalogue for ${name}`);
        return golden(`native_query/${name}.catalog.bin`);
      case 'native_property_rows':
        if (!mine) return extra(cmd, raw, headers);
        if (!rows) throw new Error(`no golden property rows for ${name}`);
        return rowsReply(rows, String(a.name ?? ''), typeof a.set === 'string' ? a.set : null);
      case 'native_attribute_strings':
        return mine
          ? attributeStrings(file, Array.isArray(a.slots) ? a.slots : [])
          : extra(cmd, raw, headers);
      case 'native_model_close':
        return mine ? null : extra(cmd, raw, headers);
      default:
        return extra(cmd, raw, headers);
    }
  };
  return handler;
}

/**
 * Opens a sample model through the native reader on a fake bridge and resolves once its context
 * records are fetched and its spatial hierarchy is complete.
 */
export async function openNativeFixture(
  name: NativeFixtureName,
  extra?: Handler,
): Promise<NativeFixture> {
  const { path, handler } = await nativeFixtureHandler(name, extra);
  const bridge = installBridge(handler);
  const file = sample(path);
  const data = readNativeStore(golden(`native_store/${name}.qvst`), path, file.bytes.byteLength);
  const store = data.modelStore();
  await data.whenReady();
  return {
    path,
    data,
    store,
    bridge,
    close() {
      data.close();
      bridge.uninstall();
    },
  };
}
