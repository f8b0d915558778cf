// Property rows and attribute strings the native side answers for a whole model at once, cached
// per file until the model is unloaded.

import { errorText, invoke } from '../../platform/ipc';
import { ByteCursor, replyBytes } from './bytes';
import { nativePathOf, notifyNativeData, onNativeUnload } from './cache';
import type { OnDemandMaps } from './decode';

export interface PropertyRow {
  setId: number;
  setName: string;
  propertyName: string;
  value: string;
  raw: null | boolean | number | string;
  quantity?: number;
  typeOwn: boolean;
}

export type PropertyRows = Map<number, PropertyRow[]>;

export interface AttributeSlot {
  keyword: string;
  index: number;
  rejectEnum: boolean;
}

interface RowEntry {
  result?: PropertyRows;
  error?: Error;
  loading?: Promise<PropertyRows>;
}

const rowCache = new Map<string, RowEntry>();
const stringCache = new Map<
  string,
  { promise: Promise<Map<number, string>>; result?: Map<number, string>; error?: Error }
>();

const QUANTITY_OFFSET = 1_000_000;
const NOT_LISTED = 999_999;

function rowKey(path: string, name: string, set: string | undefined): string {
  return `${path}\0${name.toLowerCase()}\0${(set ?? '').trim().toLowerCase()}`;
}

function onDemandOf(store: unknown): OnDemandMaps | null {
  if (typeof store !== 'object' || store === null) return null;
  return (store as { onDemand?: OnDemandMaps }).onDemand ?? null;
}

export function decodePropertyRows(bytes: Uint8Array): PropertyRows {
  const cur = new ByteCursor(bytes);
  const out: PropertyRows = new Map();
  const count = cur.u32();
  for (let i = 0; i < count; i++) {
    const expressId = cur.u32();
    const setId = cur.u32();
    const flags = cur.u8();
    const rawKind = cur.u8();
    const number = cur.f64();
    const setName = cur.string();
    const propertyName = cur.string();
    const value = cur.string();
    const raw =
      rawKind === 0 ? null : rawKind === 1 ? number === 1 : rawKind === 2 ? number : value;
    const row: PropertyRow = {
      setId,
      setName,
      propertyName,
      value,
      raw,
      typeOwn: (flags & 2) !== 0,
    };
    if (flags & 1) row.quantity = number;
    const group = out.get(expressId);
    if (group) group.push(row);
    else out.set(expressId, [row]);
  }
  return out;
}

/** Type-object rows first, then property sets and quantity sets in the entity's own order. */
export function sortPropertyRows(rows: PropertyRows, maps: OnDemandMaps | null): void {
  for (const [id, group] of rows) {
    if (group.length < 2) continue;
    const props = maps?.properties.get(id) ?? [];
    const quants = maps?.quantities.get(id) ?? [];
    const rank = (row: PropertyRow): number => {
      const list = row.quantity !== undefined ? quants : props;
      const at = list.indexOf(row.setId);
      return (row.quantity !== undefined ? QUANTITY_OFFSET : 0) + (at < 0 ? NOT_LISTED : at);
    };
    group.sort((a, b) => Number(b.typeOwn) - Number(a.typeOwn) || rank(a) - rank(b));
  }
}

/** The rows of every element for a property name (all when empty), optionally in one set. */
export function fetchPropertyRows(
  store: unknown,
  name: string,
  set?: string,
): Promise<PropertyRows> {
  const path = nativePathOf(store);
  if (path === null) return Promise.resolve(new Map());
  const key = rowKey(path, name, set);
  const entry = rowCache.get(key);
  if (entry?.error) return Promise.reject(entry.error);
  if (entry?.result) return Promise.resolve(entry.result);
  if (entry?.loading) return entry.loading;
  const fresh: RowEntry = {};
  rowCache.set(key, fresh);
  const trimmed = set?.trim() ?? '';
  fresh.loading = invoke('native_property_rows', {
    path,
    name,
    set: trimmed ? (set as string) : null,
  })
    .then((reply) => {
      const rows = decodePropertyRows(replyBytes(reply));
      sortPropertyRows(rows, onDemandOf(store));
      return rows;
    })
    .then(
      (rows) => {
        if (rowCache.get(key) === fresh) fresh.result = rows;
        return rows;
      },
      (err: unknown) => {
        const error = err instanceof Error ? err : new Error(errorText(err));
        if (rowCache.get(key) === fresh) {
          fresh.error = error;
          fresh.result = new Map();
        }
        throw error;
      },
    )
    .finally(() => {
      delete fresh.loading;
      notifyNativeData();
    });
  return fresh.loading;
}

/** The cached rows, or null while they load (asking for them when nobody has yet). */
export function peekPropertyRows(store: unknown, name: string, set?: string): PropertyRows | null {
  const path = nativePathOf(store);
  if (path === null) return null;
  const entry = rowCache.get(rowKey(path, name, set));
  if (entry?.result) return entry.result;
  if (entry?.loading) return null;
  fetchPropertyRows(store, name, set).catch((err: unknown) => {
    console.warn('[native-query] property rows failed:', errorText(err));
  });
  return null;
}

/** The cached failure of a row query, or of an attribute-string query when `attribute` is set. */
export function propertyQueryError(
  store: unknown,
  name: string,
  set?: string,
  attribute = false,
): string | null {
  const path = nativePathOf(store);
  if (path === null) return null;
  const error = attribute
    ? stringCache.get(`${path}\0${name}`)?.error
    : rowCache.get(rowKey(path, name, set))?.error;
  return error ? error.message : null;
}

export function decodeAttributeStrings(bytes: Uint8Array): Map<number, string> {
  const cur = new ByteCursor(bytes);
  const out = new Map<number, string>();
  const count = cur.u32();
  for (let i = 0; i < count; i++) {
    const id = cur.u32();
    out.set(id, cur.string());
  }
  return out;
}

/**
 * A type's attribute names in record order, or null when the schema tables do not know it. The
 * schema is the model's ("IFC2X3", "IFC4", ...); without one the lookup picks its default.
 */
export type AttributeNameLookup = (keyword: string, schema?: string) => readonly string[] | null;

let attributeNames: AttributeNameLookup = () => null;

/** The installed lookup's answer for one type of a schema. */
export function attributeNamesOf(keyword: string, schema?: string): readonly string[] | null {
  return attributeNames(keyword, schema);
}

/** Installs the schema tables' attribute lists; returns the function that removes them again. */
export function setAttributeNameLookup(lookup: AttributeNameLookup): () => void {
  const previous = attributeNames;
  attributeNames = lookup;
  return () => {
    attributeNames = previous;
  };
}

function schemaOf(store: unknown): string | undefined {
  if (typeof store !== 'object' || store === null) return undefined;
  const schema = (store as { schema?: unknown }).schema;
  return typeof schema === 'string' ? schema : undefined;
}

function typeKeywordsOf(store: unknown): readonly string[] {
  if (typeof store !== 'object' || store === null) return [];
  const keywords = (store as { typeKeywords?: () => readonly string[] }).typeKeywords;
  return keywords ? keywords.call(store) : [];
}

/**
 * Where `attribute` sits in the records of every type the store indexes. For a type the tables
 * do not know, Tag is taken as the eighth attribute and anything else as the fourth, and
 * enumeration values there are skipped, since they cannot be the text asked for.
 */
export function attributeSlots(store: unknown, attribute: string): AttributeSlot[] {
  const slots: AttributeSlot[] = [];
  const schema = schemaOf(store);
  for (const keyword of typeKeywordsOf(store)) {
    const names = attributeNames(keyword, schema);
    if (names) {
      const index = names.indexOf(attribute);
      if (index >= 0) slots.push({ keyword, index, rejectEnum: false });
    } else slots.push({ keyword, index: attribute === 'Tag' ? 7 : 3, rejectEnum: true });
  }
  return slots;
}

/** The text of one attribute for every element, for attributes the entity store does not carry. */
export function getAttributeStrings(
  store: unknown,
  attribute: string,
): Promise<Map<number, string>> {
  const path = nativePathOf(store);
  if (path === null) return Promise.resolve(new Map());
  const key = `${path}\0${attribute}`;
  const cached = stringCache.get(key);
  if (cached?.error) return Promise.reject(cached.error);
  if (cached) return cached.promise;
  const entry: {
    promise: Promise<Map<number, string>>;
    result?: Map<number, string>;
    error?: Error;
  } = {
    promise: Promise.resolve(new Map()),
  };
  stringCache.set(key, entry);
  const slots = attributeSlots(store, attribute);
  entry.promise = invoke('native_attribute_strings', { path, slots })
    .then((reply) => decodeAttributeStrings(replyBytes(reply)))
    .then(
      (map) => {
        entry.result = map;
        return map;
      },
      (err: unknown) => {
        const error = err instanceof Error ? err : new Error(errorText(err));
        console.warn('[native-query] attribute strings failed:', error.message);
        entry.error = error;
        entry.result = new Map();
        throw error;
      },
    )
    .finally(() => notifyNativeData());
  return entry.promise;
}

/** The cached attribute texts, or null until the reply is in. */
export function peekAttributeStrings(
  store: unknown,
  attribute: string,
): Map<number, string> | null {
  const path = nativePathOf(store);
  if (path === null) return null;
  return stringCache.get(`${path}\0${attribute}`)?.result ?? null;
}

onNativeUnload((path) => {
  const prefix = `${path}\0`;
  for (const key of [...rowCache.keys()]) if (key.startsWith(prefix)) rowCache.delete(key);
  for (const key of [...stringCache.keys()]) if (key.startsWith(prefix)) stringCache.delete(key);
});
