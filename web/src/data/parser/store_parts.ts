// The pieces of a page-built model store: the resident byte source over the file's bytes, the
// interned string table, and the columnar entity table with its per-id accessors.

import type { ByteSource, EntityTable } from '../model_store';

const utf8 = new TextDecoder('utf-8');

/** The whole file in the page's memory. */
export class ResidentByteSource implements ByteSource {
  readonly isResident = true;
  readonly contentKey: string;

  constructor(readonly bytes: Uint8Array) {
    this.contentKey = `resident:${bytes.byteLength}`;
  }

  get byteLength(): number {
    return this.bytes.byteLength;
  }

  get length(): number {
    return this.bytes.byteLength;
  }

  slice(start: number, end: number): Uint8Array {
    return this.bytes.subarray(Math.max(0, start), Math.min(this.bytes.byteLength, end));
  }

  decodeUtf8(start: number, end: number): string {
    return utf8.decode(this.slice(start, end));
  }

  materialize(): Uint8Array {
    return this.bytes;
  }

  withMaterialized<T>(body: (bytes: Uint8Array) => T): T {
    return body(this.bytes);
  }

  withMaterializedAsync<T>(body: (bytes: Uint8Array) => Promise<T>): Promise<T> {
    return body(this.bytes);
  }

  toTransferable(): ArrayBuffer {
    return this.bytes.slice().buffer;
  }
}

/** Interned strings: each distinct text once; index 0 stands for an absent string. */
export class StringTable {
  static readonly NULL_INDEX = 0;
  private readonly texts: string[] = [''];
  private readonly index = new Map<string, number>();

  intern(text: string | null | undefined): number {
    if (text === null || text === undefined || text === '') return StringTable.NULL_INDEX;
    let at = this.index.get(text);
    if (at === undefined) {
      at = this.texts.length;
      this.texts.push(text);
      this.index.set(text, at);
    }
    return at;
  }

  get(index: number): string {
    return this.texts[index] ?? '';
  }

  get count(): number {
    return this.texts.length;
  }
}

export const FLAG_HAS_GEOMETRY = 1;
export const FLAG_IS_TYPE = 2;

/** One retained record as the build collects it, before the columns are laid out. */
export interface EntityRow {
  expressId: number;
  typeCode: number;
  globalId: number;
  name: number;
  description: number;
  objectType: number;
  flags: number;
  /** String index of the type's schema spelling. */
  typeName: number;
}

/** Reads a text attribute of a record on demand (for rows whose column was not filled). */
export type LateText = (id: number, attribute: 'Description' | 'ObjectType') => string;

export class ColumnarEntityTable implements EntityTable {
  readonly count: number;
  readonly expressId: Uint32Array;
  readonly typeCode: Uint16Array;
  readonly globalIds: Uint32Array;
  readonly names: Uint32Array;
  readonly descriptions: Uint32Array;
  readonly objectTypes: Uint32Array;
  readonly flags: Uint8Array;
  readonly containedInStorey: Int32Array;
  readonly definedByType: Int32Array;
  readonly geometryIndex: Int32Array;
  readonly typeNames: Uint32Array;
  /** Type code → [first row, last row]. */
  readonly typeRanges = new Map<number, [number, number]>();
  private readonly rowOf = new Map<number, number>();
  private byGlobalId: Map<string, number> | null = null;
  private readonly late = new Map<string, string>();

  constructor(
    rows: readonly EntityRow[],
    private readonly strings: StringTable,
    private readonly lateText: LateText | null = null,
  ) {
    const n = rows.length;
    this.count = n;
    this.expressId = new Uint32Array(n);
    this.typeCode = new Uint16Array(n);
    this.globalIds = new Uint32Array(n);
    this.names = new Uint32Array(n);
    this.descriptions = new Uint32Array(n);
    this.objectTypes = new Uint32Array(n);
    this.flags = new Uint8Array(n);
    this.containedInStorey = new Int32Array(n).fill(-1);
    this.definedByType = new Int32Array(n).fill(-1);
    this.geometryIndex = new Int32Array(n).fill(-1);
    this.typeNames = new Uint32Array(n);
    rows.forEach((r, i) => {
      this.expressId[i] = r.expressId;
      this.typeCode[i] = r.typeCode;
      this.globalIds[i] = r.globalId;
      this.names[i] = r.name;
      this.descriptions[i] = r.description;
      this.objectTypes[i] = r.objectType;
      this.flags[i] = r.flags;
      this.typeNames[i] = r.typeName;
      // A repeated id keeps its first row, as the scan's index keeps one record per id.
      if (!this.rowOf.has(r.expressId)) this.rowOf.set(r.expressId, i);
      const range = this.typeRanges.get(r.typeCode);
      if (range) range[1] = i;
      else this.typeRanges.set(r.typeCode, [i, i]);
    });
  }

  row(id: number): number {
    return this.rowOf.get(id) ?? -1;
  }

  private text(column: Uint32Array, id: number): string {
    const row = this.row(id);
    return row < 0 ? '' : this.strings.get(column[row] as number);
  }

  getTypeName(id: number): string {
    return this.text(this.typeNames, id);
  }

  getTypeEnum(id: number): number {
    const row = this.row(id);
    return row < 0 ? -1 : (this.typeCode[row] as number);
  }

  getName(id: number): string {
    return this.text(this.names, id);
  }

  getGlobalId(id: number): string {
    return this.text(this.globalIds, id);
  }

  // Description and ObjectType of the bulk rows are not read up front; the first ask reads them.
  private lateOrColumn(column: Uint32Array, id: number, attribute: 'Description' | 'ObjectType') {
    const row = this.row(id);
    if (row < 0) return '';
    const index = column[row] as number;
    if (index !== StringTable.NULL_INDEX || !this.lateText) return this.strings.get(index);
    const key = `${attribute}:${id}`;
    let text = this.late.get(key);
    if (text === undefined) {
      text = this.lateText(id, attribute);
      this.late.set(key, text);
    }
    return text;
  }

  getDescription(id: number): string {
    return this.lateOrColumn(this.descriptions, id, 'Description');
  }

  getObjectType(id: number): string {
    return this.lateOrColumn(this.objectTypes, id, 'ObjectType');
  }

  getExpressIdByGlobalId(globalId: string): number {
    if (!this.byGlobalId) {
      this.byGlobalId = new Map();
      for (let i = 0; i < this.count; i++) {
        const gid = this.strings.get(this.globalIds[i] as number);
        if (gid && !this.byGlobalId.has(gid)) this.byGlobalId.set(gid, this.expressId[i] as number);
      }
    }
    return this.byGlobalId.get(globalId) ?? -1;
  }

  hasGeometry(id: number): boolean {
    const row = this.row(id);
    return row >= 0 && ((this.flags[row] as number) & FLAG_HAS_GEOMETRY) !== 0;
  }

  isType(id: number): boolean {
    const row = this.row(id);
    return row >= 0 && ((this.flags[row] as number) & FLAG_IS_TYPE) !== 0;
  }
}
