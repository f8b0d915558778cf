// The page's sparse copy of a natively opened file: only the records fetched so far, each kept at
// the byte offset where it starts in the file.

const utf8 = new TextDecoder('utf-8');

export const NATIVE_SOURCE_STAYS = 'native model: the IFC source stays in the desktop engine';

export class NativeSparseSource {
  readonly chunks = new Map<number, Uint8Array>();
  readonly isResident = false;
  readonly contentKey: string;
  cachedBytes = 0;

  constructor(
    path: string,
    readonly byteLength: number,
  ) {
    this.contentKey = `native:${path}:${byteLength}`;
  }

  /** The file's size, as `byteLength`: the source stands for the whole file. */
  get length(): number {
    return this.byteLength;
  }

  has(offset: number): boolean {
    return this.chunks.has(offset);
  }

  put(offset: number, bytes: Uint8Array): void {
    const previous = this.chunks.get(offset);
    if (previous === undefined) this.cachedBytes += bytes.byteLength;
    else this.cachedBytes += bytes.byteLength - previous.byteLength;
    this.chunks.set(offset, bytes);
  }

  /** The record stored at exactly `start`, cut to the range; a range inside a record is not found. */
  find(start: number, end: number): Uint8Array | undefined {
    const chunk = this.chunks.get(start);
    if (!chunk) return undefined;
    const length = end - start;
    return chunk.byteLength > length ? chunk.subarray(0, Math.max(0, length)) : chunk;
  }

  slice(start: number, end: number): Uint8Array {
    return this.find(start, end) ?? new Uint8Array(0);
  }

  decodeUtf8(start: number, end: number): string {
    const bytes = this.find(start, end);
    return bytes ? utf8.decode(bytes) : '';
  }

  // The whole file never reaches the page: callers needing it must use a native command.
  materialize(): never {
    throw new Error(NATIVE_SOURCE_STAYS);
  }

  withMaterialized(): never {
    throw new Error(NATIVE_SOURCE_STAYS);
  }

  toTransferable(): never {
    throw new Error(NATIVE_SOURCE_STAYS);
  }

  withMaterializedAsync(): Promise<never> {
    return Promise.reject(new Error(NATIVE_SOURCE_STAYS));
  }
}
