// The buildingSMART Data Dictionary client: the dictionary list, the class of an IFC type with
// its properties, and the edits that add a class's standard sets to elements. The service's
// address is a setting; answers 429 and 503 are retried a few times, a 404 is "no class", and
// lookups are cached for a day in memory and in the session.

import type { EditStore } from '../../data/edit_store';
import { PropertyValueType, QuantityType } from '../../data/model_store';

export interface BsddDictionary {
  uri: string;
  name: string;
  version: string;
  organization: string;
  status: string;
  verified: boolean;
}

export interface BsddProperty {
  code: string;
  name: string;
  uri: string;
  description: string;
  dataType: string;
  propertySet: string;
  units: string[];
}

export interface BsddClass {
  uri: string;
  code: string;
  name: string;
  definition: string;
  properties: BsddProperty[];
}

export const BSDD_ADDRESS_KEY = 'norvel:bsdd-address';
export const BSDD_DICTIONARY_KEY = 'norvel:bsdd-dictionary';
export const BSDD_CACHE_PREFIX = 'ifcviewer.bsdd.v2:';
export const BSDD_CACHE_MS = 24 * 60 * 60 * 1000;
export const BSDD_MAX_RETRIES = 3;
export const BSDD_MAX_WAIT_MS = 5000;
export const DICTIONARY_LIST_FAILED = '[bsdd] dictionary list unavailable — offering IFC only:';

export const IFC_DICTIONARY: BsddDictionary = {
  uri: 'https://identifier.buildingsmart.org/uri/buildingsmart/ifc/4.3',
  name: 'IFC',
  version: '4.3',
  organization: 'buildingSMART',
  status: 'Active',
  verified: true,
};

/** The service address the user set, or null. */
export function bsddAddress(storage: Storage | null = safeLocal()): string | null {
  try {
    const v = storage?.getItem(BSDD_ADDRESS_KEY)?.trim() ?? '';
    return v === '' ? null : v.replace(/\/+$/, '');
  } catch {
    return null;
  }
}

export function setBsddAddress(address: string, storage: Storage | null = safeLocal()): void {
  try {
    if (address.trim() === '') storage?.removeItem(BSDD_ADDRESS_KEY);
    else storage?.setItem(BSDD_ADDRESS_KEY, address.trim());
  } catch {
    // A page without storage keeps no setting.
  }
}

function safeLocal(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function safeSession(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

/** How a dictionary is shown: name, version, and its status when unverified or in preview. */
export function dictionaryLabel(d: BsddDictionary): string {
  const preview = d.status.toLowerCase() === 'preview';
  const note = !d.verified ? ` · ${d.status || 'unverified'}` : preview ? ` · ${d.status}` : '';
  return `${d.name} ${d.version}${note}`;
}

const str = (v: unknown): string =>
  typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';

export class BsddHttpError extends Error {
  constructor(
    readonly status: number,
    text: string,
  ) {
    super(`bSDD API ${status}: ${text}`);
  }
}

export interface BsddClientOptions {
  address: string;
  fetch?: typeof fetch;
  sleep?: (ms: number) => Promise<void>;
  session?: Storage | null;
  now?: () => number;
  log?: (...args: unknown[]) => void;
}

type Cached = { at: number; value: BsddClass | null };

export class BsddClient {
  private readonly address: string;
  private readonly fetcher: typeof fetch;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly session: Storage | null;
  private readonly now: () => number;
  private readonly log: (...args: unknown[]) => void;
  private readonly memory = new Map<string, Cached>();
  private failureLogged = false;

  constructor(o: BsddClientOptions) {
    this.address = o.address.replace(/\/+$/, '');
    this.fetcher = o.fetch ?? ((...a) => fetch(...a));
    this.sleep = o.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.session = o.session === undefined ? safeSession() : o.session;
    this.now = o.now ?? (() => Date.now());
    this.log = o.log ?? ((...a) => console.warn(...a));
  }

  // One GET with the service's retry rule for 429 and 503.
  private async get(path: string): Promise<unknown> {
    for (let attempt = 0; ; attempt++) {
      const res = await this.fetcher(this.address + path, {
        headers: { Accept: 'application/json' },
      });
      if (res.ok) return res.json();
      if ((res.status === 429 || res.status === 503) && attempt < BSDD_MAX_RETRIES) {
        const header = res.headers.get('Retry-After');
        const after = header === null || header.trim() === '' ? NaN : Number(header);
        const wait = Number.isFinite(after) && after >= 0 ? after * 1000 : 1000 * (attempt + 1);
        await this.sleep(Math.min(wait, BSDD_MAX_WAIT_MS));
        continue;
      }
      throw new BsddHttpError(res.status, (await res.text().catch(() => '')).slice(0, 300));
    }
  }

  private failed(err: unknown): void {
    if (this.failureLogged) return;
    this.failureLogged = true;
    this.log('[bsdd] request failed:', err);
  }

  /** The dictionaries to choose from: IFC first, then verified ones, then by name. */
  async dictionaries(): Promise<BsddDictionary[]> {
    try {
      const body = (await this.get('/api/Dictionary/v1?Limit=1000')) as Record<string, unknown>;
      const list = Array.isArray(body?.['dictionaries']) ? (body['dictionaries'] as unknown[]) : [];
      const out: BsddDictionary[] = [];
      for (const raw of list) {
        const d = raw as Record<string, unknown>;
        if (!str(d['uri']) || d['isLatestVersion'] === false) continue;
        out.push({
          uri: str(d['uri']),
          name: str(d['name']),
          version: str(d['version']),
          organization: str(d['organizationNameOwner'] ?? d['organization']),
          status: str(d['status']),
          verified: d['isVerified'] === true,
        });
      }
      if (!out.some((d) => d.uri === IFC_DICTIONARY.uri)) out.push(IFC_DICTIONARY);
      return out.sort(
        (a, b) =>
          Number(b.uri === IFC_DICTIONARY.uri) - Number(a.uri === IFC_DICTIONARY.uri) ||
          Number(b.verified) - Number(a.verified) ||
          a.name.localeCompare(b.name),
      );
    } catch (err) {
      this.log(DICTIONARY_LIST_FAILED, err);
      return [IFC_DICTIONARY];
    }
  }

  private cached(key: string): Cached | null {
    const now = this.now();
    const mem = this.memory.get(key);
    if (mem && now - mem.at < BSDD_CACHE_MS) return mem;
    try {
      const text = this.session?.getItem(BSDD_CACHE_PREFIX + key);
      if (text) {
        const v = JSON.parse(text) as Cached;
        if (typeof v?.at === 'number' && now - v.at < BSDD_CACHE_MS) {
          this.memory.set(key, v);
          return v;
        }
      }
    } catch {
      // An unreadable cache entry is a miss.
    }
    return null;
  }

  private remember(key: string, value: BsddClass | null): BsddClass | null {
    const entry = { at: this.now(), value };
    this.memory.set(key, entry);
    try {
      this.session?.setItem(BSDD_CACHE_PREFIX + key, JSON.stringify(entry));
    } catch {
      // A full session storage keeps the answer in memory only.
    }
    return value;
  }

  /** The dictionary's class of an IFC class with its properties; null for "no class". */
  async lookupClass(
    ifcClass: string,
    dictionaryUri: string,
    language = 'en',
  ): Promise<BsddClass | null> {
    const key = `${language}|${dictionaryUri}|${ifcClass}`;
    const hit = this.cached(key);
    if (hit) return hit.value;
    try {
      let uri: string | null = null;
      if (dictionaryUri === IFC_DICTIONARY.uri) {
        const direct = `${dictionaryUri}/class/${ifcClass}`;
        const read = await this.readClass(direct, language).catch((err: unknown) => {
          if (err instanceof BsddHttpError) return null;
          throw err;
        });
        if (read) return this.remember(key, read);
      }
      uri = await this.search(ifcClass, dictionaryUri);
      if (!uri) return this.remember(key, null);
      return this.remember(key, await this.readClass(uri, language));
    } catch (err) {
      if (err instanceof BsddHttpError && err.status === 404) return this.remember(key, null);
      this.failed(err);
      throw err;
    }
  }

  private async search(ifcClass: string, dictionaryUri: string): Promise<string | null> {
    const q = encodeURIComponent(ifcClass);
    const body = (await this.get(
      `/api/Class/Search/v1?SearchText=${q}&RelatedIfcEntities=${q}&DictionaryUris=${encodeURIComponent(dictionaryUri)}`,
    )) as Record<string, unknown>;
    const classes = (Array.isArray(body?.['classes']) ? body['classes'] : []) as Record<
      string,
      unknown
    >[];
    const want = ifcClass.toLowerCase();
    const same = classes.find((c) =>
      [c['code'], c['referenceCode'], c['name']].some((v) => str(v).toLowerCase() === want),
    );
    return str((same ?? classes[0])?.['uri']) || null;
  }

  private async readClass(uri: string, language: string): Promise<BsddClass> {
    const body = (await this.get(
      `/api/Class/v1?Uri=${encodeURIComponent(uri)}&IncludeClassProperties=true&languageCode=${encodeURIComponent(language)}`,
    )) as Record<string, unknown>;
    let props = Array.isArray(body?.['classProperties'])
      ? (body['classProperties'] as unknown[])
      : [];
    if (props.length === 0) {
      const more = (await this.get(
        `/api/Class/Properties/v1?ClassUri=${encodeURIComponent(uri)}`,
      )) as Record<string, unknown>;
      props = Array.isArray(more?.['classProperties'])
        ? (more['classProperties'] as unknown[])
        : [];
    }
    return {
      uri: str(body['uri']) || uri,
      code: str(body['code']),
      name: str(body['name']),
      definition: str(body['definition']),
      properties: props.map((raw) => {
        const p = raw as Record<string, unknown>;
        return {
          code: str(p['propertyCode'] ?? p['code']),
          name: str(p['name']),
          uri: str(p['propertyUri'] ?? p['uri']),
          description: str(p['description'] ?? p['definition']),
          dataType: str(p['dataType']),
          propertySet: str(p['propertySet']),
          units: Array.isArray(p['units']) ? (p['units'] as unknown[]).map(str) : [],
        };
      }),
    };
  }
}

/** True for a set that holds quantities: "Qto_…" or one of base quantities. */
export const isQuantitySet = (name: string): boolean =>
  name.toLowerCase().startsWith('qto_') || name.toLowerCase().includes('basequantit');

/** The kind of a quantity from its name. */
export function quantityKindOf(name: string): number {
  const n = name.toLowerCase();
  if (n.includes('volume')) return QuantityType.Volume;
  if (n.includes('area')) return QuantityType.Area;
  if (n.includes('weight') || n.includes('mass')) return QuantityType.Weight;
  if (n.includes('count') || n.includes('number')) return QuantityType.Count;
  if (n.includes('time') || n.includes('duration')) return QuantityType.Time;
  return QuantityType.Length;
}

/** A new property's default value and type from its data type. */
export function propertyDefault(dataType: string): { value: unknown; type: number } {
  switch (dataType.trim().toLowerCase()) {
    case 'boolean':
      return { value: false, type: PropertyValueType.Boolean };
    case 'integer':
      return { value: 0, type: PropertyValueType.Integer };
    case 'real':
    case 'number':
      return { value: 0, type: PropertyValueType.Real };
    default:
      return { value: '', type: PropertyValueType.String };
  }
}

const propName = (p: BsddProperty): string => p.code || p.name;

/** The class's properties grouped by set, in first-seen order. */
export function setsOf(c: BsddClass): Map<string, BsddProperty[]> {
  const out = new Map<string, BsddProperty[]>();
  for (const p of c.properties) {
    const set = p.propertySet || c.code || c.name;
    out.set(set, [...(out.get(set) ?? []), p]);
  }
  return out;
}

/** Adds properties of one set to every target as one undo step; the count of elements written. */
export function addFromClass(
  set: string,
  properties: readonly BsddProperty[],
  targets: readonly number[],
  edits: EditStore,
): number {
  if (targets.length === 0 || properties.length === 0) return 0;
  if (!edits.editMode.peek()) edits.beginEdit();
  const quantities = isQuantitySet(set);
  const count = edits.group(() => {
    let n = 0;
    for (const id of targets) {
      let wrote = false;
      for (const p of properties) {
        const name = propName(p);
        if (!name) continue;
        if (quantities) wrote = edits.setQuantity(id, set, name, 0, quantityKindOf(name)) || wrote;
        else {
          const d = propertyDefault(p.dataType);
          wrote = edits.setProperty(id, set, name, d.value, d.type) || wrote;
        }
      }
      if (wrote) n++;
    }
    return n;
  });
  edits.syncNative();
  return count;
}

export { propName as bsddPropertyName };
