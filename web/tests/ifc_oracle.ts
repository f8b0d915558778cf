// An independent IFC reader for the export tests: files the exporters write are reopened with
// it, so a written file is checked by something other than our own scanner.
import * as WebIFC from 'web-ifc';
import { resolve } from 'node:path';

let api: WebIFC.IfcAPI | null = null;

async function ready(): Promise<WebIFC.IfcAPI> {
  if (api) return api;
  const next = new WebIFC.IfcAPI();
  const dir = `${resolve(process.cwd(), 'node_modules/web-ifc')}/`;
  next.SetWasmPath(dir, true);
  await next.Init();
  api = next;
  return next;
}

export interface OracleView {
  /** Express ids of the elements it makes meshes for. */
  meshed: Set<number>;
  /** The number of records it read. */
  lines: number;
  /** Ids of the records of one class (upper-case name). */
  ofType(type: string): number[];
}

/** Opens bytes with the independent reader; throws when it cannot. */
export async function openWithOracle(bytes: Uint8Array): Promise<OracleView> {
  const ifc = await ready();
  const model = ifc.OpenModel(bytes);
  if (model < 0) throw new Error('the oracle could not open the file');
  try {
    const meshed = new Set<number>();
    ifc.StreamAllMeshes(model, (m) => meshed.add(m.expressID));
    const lines = ifc.GetAllLines(model).size();
    const byType = new Map<string, number[]>();
    const all = ifc.GetAllLines(model);
    for (let i = 0; i < all.size(); i++) {
      const id = all.get(i);
      const name = ifc.GetNameFromTypeCode(ifc.GetLineType(model, id)).toUpperCase();
      let list = byType.get(name);
      if (!list) byType.set(name, (list = []));
      list.push(id);
    }
    return { meshed, lines, ofType: (type) => byType.get(type.toUpperCase()) ?? [] };
  } finally {
    ifc.CloseModel(model);
  }
}

// An attribute as the reader gives it, its value wrappers taken off.
function plain(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(plain);
  if (v && typeof v === 'object' && 'value' in v) return plain((v as { value: unknown }).value);
  return v;
}

/** The records of one class (upper-case name) as the independent reader reads their attributes. */
export async function oracleRecords(
  bytes: Uint8Array,
  type: string,
): Promise<Record<string, unknown>[]> {
  const ifc = await ready();
  const code = (WebIFC as unknown as Record<string, unknown>)[type.toUpperCase()];
  if (typeof code !== 'number') throw new Error(`the oracle has no class ${type}`);
  const model = ifc.OpenModel(bytes);
  if (model < 0) throw new Error('the oracle could not open the file');
  try {
    const ids = ifc.GetLineIDsWithType(model, code);
    const out: Record<string, unknown>[] = [];
    for (let i = 0; i < ids.size(); i++) {
      const line = ifc.GetLine(model, ids.get(i), false) as Record<string, unknown>;
      const row: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(line)) row[k] = plain(v);
      out.push(row);
    }
    return out;
  } finally {
    ifc.CloseModel(model);
  }
}
