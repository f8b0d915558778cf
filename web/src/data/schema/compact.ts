// Decoding of the compact table texts the schema generator writes: {s: strings, k: key lists,
// v: value}. Strings and key lists are shared, which keeps the tables small in the bundle.

export type TableValue = string | number | boolean | null | undefined | TableValue[] | TableRecord;
export interface TableRecord {
  [key: string]: TableValue;
}

interface CompactTable {
  s: string[];
  k: number[][];
  v: unknown;
}

export function decodeTable(text: string): TableValue {
  const table = JSON.parse(text) as CompactTable;
  const keys = table.k.map((list) => list.map((i) => stringAt(table.s, i)));
  return decodeValue(table.s, keys, table.v);
}

function stringAt(strings: string[], i: number): string {
  const s = strings[i];
  if (s === undefined) throw new Error(`schema table: no string ${i}`);
  return s;
}

function decodeValue(strings: string[], keys: string[][], v: unknown): TableValue {
  if (typeof v === 'number') {
    if (v >= 0) return stringAt(strings, v);
    if (v === -1) return true;
    if (v === -2) return false;
    if (v === -3) return undefined;
    return null;
  }
  if (!Array.isArray(v) || v.length === 0) throw new Error('schema table: malformed value');
  const [tag, ...rest] = v as [number, ...unknown[]];
  if (tag === -1) return rest[0] as number;
  if (tag === 0) return rest.map((x) => decodeValue(strings, keys, x));
  const names = keys[tag - 1];
  if (tag < 0 || names === undefined) throw new Error(`schema table: no key list ${tag - 1}`);
  const record: TableRecord = {};
  names.forEach((name, i) => {
    const value = decodeValue(strings, keys, rest[i]);
    if (value !== undefined) record[name] = value;
  });
  return record;
}
