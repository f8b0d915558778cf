// The per-file catalogue of property-set and quantity-set names the native side knows, asked for
// once per opened file. A silent request times out after a minute, but a late reply still fills it.

import { signal } from '@preact/signals';
import { errorText, invoke } from '../../platform/ipc';
import { ByteCursor, replyBytes } from './bytes';
import { nativePathOf, onNativeUnload } from './cache';

export const CATALOGUE_TIMEOUT_MS = 60_000;
export const CATALOGUE_TIMED_OUT = 'Property catalogue request timed out';
export const CATALOGUE_INCOMPLETE = 'Incomplete property catalogue response';

export interface PropertyCatalogue {
  props: Map<string, Set<string>>;
  quants: Map<string, Set<string>>;
}

interface CatalogueRecord {
  loading: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  catalog: PropertyCatalogue | null;
  error: string | null;
}

const records = new Map<string, CatalogueRecord>();
const version = signal(0);

function bump(): void {
  version.value += 1;
}

export function decodePropertyCatalogue(bytes: Uint8Array): PropertyCatalogue {
  const cur = new ByteCursor(bytes);
  const catalog: PropertyCatalogue = { props: new Map(), quants: new Map() };
  try {
    const count = cur.u32();
    for (let i = 0; i < count; i++) {
      const target = cur.u8() === 1 ? catalog.quants : catalog.props;
      const set = cur.string();
      const name = cur.string();
      let names = target.get(set);
      if (!names) target.set(set, (names = new Set()));
      names.add(name);
    }
  } catch {
    throw new Error(CATALOGUE_INCOMPLETE);
  }
  return catalog;
}

function stopTimer(record: CatalogueRecord): void {
  if (record.timer !== null) clearTimeout(record.timer);
  record.timer = null;
}

function start(path: string): CatalogueRecord {
  const record: CatalogueRecord = { loading: true, timer: null, catalog: null, error: null };
  records.set(path, record);
  const current = () => records.get(path) === record;
  record.timer = setTimeout(() => {
    record.timer = null;
    if (!current() || !record.loading) return;
    record.loading = false;
    record.error = CATALOGUE_TIMED_OUT;
    console.warn('[catalog] request timed out after 60 seconds');
    bump();
  }, CATALOGUE_TIMEOUT_MS);
  invoke('native_property_catalog', { path })
    .then((reply) => {
      if (!current()) return;
      record.catalog = decodePropertyCatalogue(replyBytes(reply));
      record.error = null;
    })
    .catch((err: unknown) => {
      if (!current()) return;
      record.error = errorText(err);
      console.warn('[catalog] property catalogue failed:', record.error);
    })
    .finally(() => {
      if (!current()) return;
      stopTimer(record);
      record.loading = false;
      bump();
    });
  return record;
}

/** The catalogue of `path`, or null while it loads or after it failed; asks on first use. */
export function getPropertyCatalogue(store: unknown): PropertyCatalogue | null {
  void version.value;
  const path = nativePathOf(store);
  if (path === null) return null;
  return (records.get(path) ?? start(path)).catalog;
}

export function isPropertyCatalogueLoading(store: unknown): boolean {
  void version.value;
  const path = nativePathOf(store);
  return path !== null && (records.get(path)?.loading ?? false);
}

export function propertyCatalogueError(store: unknown): string | null {
  void version.value;
  const path = nativePathOf(store);
  if (path === null) return null;
  return records.get(path)?.error ?? null;
}

/** Asks again, but only when the last request failed or timed out. */
export function retryPropertyCatalogue(store: unknown): void {
  void version.value;
  const path = nativePathOf(store);
  if (path === null) return;
  const record = records.get(path);
  if (record?.error) {
    stopTimer(record);
    start(path);
    bump();
  }
}

onNativeUnload((path) => {
  const record = records.get(path);
  if (!record) return;
  stopTimer(record);
  records.delete(path);
  bump();
});
