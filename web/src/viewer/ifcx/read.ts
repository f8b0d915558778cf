// Reading one IFCX (IFC5 JSON) file: UTF-8 text, a header whose ifcxVersion names the format,
// and a list of node records. A record may be written as an object or as the array
// [path, children, inherits, attributes].

export type Reference = string | null;

/** One node record as written in a file. */
export interface IfcxRecord {
  path: string;
  children: ReadonlyMap<string, Reference>;
  inherits: ReadonlyMap<string, Reference>;
  attributes: ReadonlyMap<string, unknown>;
}

export type ReadResult = { ok: true; records: IfcxRecord[] } | { ok: false; error: string };

/** The reading failures; `layer` is the layer's name when the file is one of a stack. */
export const READ_ERRORS = {
  json: (layer: string | null, detail: string): string =>
    `Invalid IFCX file${quoted(layer)}: JSON parse error - ${detail}`,
  header: (layer: string | null): string =>
    `Invalid IFCX file${quoted(layer)}: missing or invalid header.ifcxVersion`,
  record: (layer: string | null, index: number): string =>
    `Invalid IFCX file${quoted(layer)}: data[${index}] is not a node record with a text path`,
} as const;

function quoted(layer: string | null): string {
  return layer === null ? '' : ` "${layer}"`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A map of name to path; anything that is not a text or null is not a reference and is skipped. */
function references(value: unknown): Map<string, Reference> {
  const out = new Map<string, Reference>();
  if (!isObject(value)) return out;
  for (const [name, target] of Object.entries(value))
    if (typeof target === 'string' || target === null) out.set(name, target);
  return out;
}

function attributeMap(value: unknown): Map<string, unknown> {
  return isObject(value) ? new Map(Object.entries(value)) : new Map();
}

function record(value: unknown): IfcxRecord | null {
  if (Array.isArray(value)) {
    const [path, children, inherits, attributes] = value as unknown[];
    if (typeof path !== 'string') return null;
    return {
      path,
      children: references(children),
      inherits: references(inherits),
      attributes: attributeMap(attributes),
    };
  }
  if (!isObject(value) || typeof value.path !== 'string') return null;
  return {
    path: value.path,
    children: references(value.children),
    inherits: references(value.inherits),
    attributes: attributeMap(value.attributes),
  };
}

/** Decodes and parses one file; `layer` names it in the messages when it is one of a stack. */
export function readIfcx(bytes: ArrayBuffer | Uint8Array, layer: string | null = null): ReadResult {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let doc: unknown;
  try {
    // The decoder drops a leading byte-order mark; malformed sequences become U+FFFD and surface
    // as JSON errors where they matter.
    doc = JSON.parse(new TextDecoder('utf-8').decode(view));
  } catch (err) {
    return {
      ok: false,
      error: READ_ERRORS.json(layer, err instanceof Error ? err.message : String(err)),
    };
  }
  const header = isObject(doc) ? doc.header : undefined;
  const version = isObject(header) ? header.ifcxVersion : undefined;
  if (typeof version !== 'string' || !version.toLowerCase().includes('ifcx'))
    return { ok: false, error: READ_ERRORS.header(layer) };
  const data = (doc as Record<string, unknown>).data;
  const records: IfcxRecord[] = [];
  if (Array.isArray(data)) {
    for (let i = 0; i < data.length; i++) {
      const r = record(data[i]);
      if (!r) return { ok: false, error: READ_ERRORS.record(layer, i) };
      records.push(r);
    }
  }
  return { ok: true, records };
}
