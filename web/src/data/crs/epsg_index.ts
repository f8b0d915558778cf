// The EPSG index: every EPSG coordinate reference system with its name, kind, area, datum and
// PROJ string, generated from the PROJ database by tools/epsg_index. It is a large table, so it
// loads on first use and is kept for the page.

export type EpsgKind =
  'Projected' | 'Geographic' | 'Compound' | 'Vertical' | 'Geocentric' | 'Engineering' | 'Derived';

export interface EpsgEntry {
  code: string;
  name: string;
  kind: EpsgKind;
  area: string;
  scope: string;
  datum: string;
  projection: string;
  unit: string;
  deprecated: boolean;
  aliases: string[];
  /** Every searchable field of the entry in one lower-case string, so a search is one scan. */
  searchText: string;
  /** The PROJ.4 definition; empty when none exists. */
  proj4: string;
}

type Row = [
  string,
  string,
  EpsgKind,
  string,
  string,
  string,
  string,
  string,
  number,
  string[],
  string,
];

interface IndexFile {
  version: string;
  entries: Row[];
}

let loading: Promise<IndexFile> | null = null;
let entries: EpsgEntry[] | null = null;
let byCode: Map<string, EpsgEntry> | null = null;
let datasetVersion = '';

/** Test hook: a replacement file loader (null restores the bundled one). */
let loader: (() => Promise<IndexFile>) | null = null;
export function setEpsgIndexLoaderForTests(load: (() => Promise<unknown>) | null): void {
  loader = load as (() => Promise<IndexFile>) | null;
  loading = null;
  entries = null;
  byCode = null;
}

function toEntry(r: Row): EpsgEntry {
  const [code, name, kind, area, scope, datum, projection, unit, deprecated, aliases, proj4] = r;
  const searchText = [code, name, area, scope, datum, projection, unit, ...aliases]
    .join(' ')
    .toLowerCase();
  return {
    code,
    name,
    kind,
    area,
    scope,
    datum,
    projection,
    unit,
    deprecated: deprecated === 1,
    aliases,
    searchText,
    proj4,
  };
}

async function loadFile(): Promise<IndexFile> {
  if (loader) return loader();
  const mod = (await import('./epsg_index.json')) as unknown as { default: IndexFile };
  return mod.default;
}

/** Every entry, in code order. */
export async function loadEpsgIndex(): Promise<EpsgEntry[]> {
  if (entries) return entries;
  loading ??= loadFile();
  const file = await loading;
  if (!entries) {
    entries = file.entries.map(toEntry);
    byCode = new Map(entries.map((e) => [e.code, e]));
    datasetVersion = file.version;
  }
  return entries;
}

export async function loadEpsgIndexByCode(): Promise<Map<string, EpsgEntry>> {
  await loadEpsgIndex();
  return byCode as Map<string, EpsgEntry>;
}

/** The EPSG dataset version the index was generated from. */
export async function loadEpsgIndexDatasetVersion(): Promise<string> {
  await loadEpsgIndex();
  return datasetVersion;
}

export async function lookupEpsgByCode(code: string | number): Promise<EpsgEntry | null> {
  const map = await loadEpsgIndexByCode();
  return map.get(String(code).trim()) ?? null;
}

/** The entry's PROJ.4 definition, or null when it has none. */
export async function lookupProj4(code: string | number): Promise<string | null> {
  const e = await lookupEpsgByCode(code);
  return e && e.proj4 ? e.proj4 : null;
}

function score(e: EpsgEntry, q: string, tokens: string[]): number {
  let s = 0;
  if (e.code === q) s += 1000;
  else if (e.code.startsWith(q)) s += 700;
  const name = e.name.toLowerCase();
  if (name === q) s += 500;
  else if (name.startsWith(q)) s += 350;
  else if (name.includes(q)) s += 200;
  for (const alias of e.aliases) {
    const a = alias.toLowerCase();
    if (a === q) s += 250;
    else if (a.startsWith(q)) s += 175;
    else if (a.includes(q)) s += 100;
  }
  if (e.searchText.includes(q)) s += 50;
  if (tokens.length > 1) {
    const found = tokens.filter((t) => e.searchText.includes(t)).length;
    s += found === tokens.length ? 120 : 20 * found;
  } else if (tokens.length === 1 && e.searchText.includes(tokens[0] as string)) {
    s += 20;
  }
  if (!e.deprecated) s += 10;
  return s;
}

/** Pure search over given entries; `searchEpsgIndex` runs it over the loaded index. */
export function searchEntries(
  all: readonly EpsgEntry[],
  query: string,
  opts: { limit?: number; includeDeprecated?: boolean } = {},
): EpsgEntry[] {
  const q = query.toLowerCase().trim();
  if (q === '') return [];
  const tokens = q.split(/\s+/).filter((t) => t !== '');
  const limit = opts.limit ?? 25;
  const scored: { e: EpsgEntry; s: number }[] = [];
  for (const e of all) {
    if (e.deprecated && !opts.includeDeprecated) continue;
    const s = score(e, q, tokens);
    // The "not deprecated" bonus alone is no match.
    if (s > (e.deprecated ? 0 : 10)) scored.push({ e, s });
  }
  scored.sort((a, b) => b.s - a.s || Number(a.e.code) - Number(b.e.code));
  return scored.slice(0, limit).map((x) => x.e);
}

export async function searchEpsgIndex(
  query: string,
  opts: { limit?: number; includeDeprecated?: boolean } = {},
): Promise<EpsgEntry[]> {
  return searchEntries(await loadEpsgIndex(), query, opts);
}
