// How many records a natively opened STEP file holds, for list_models. The page's entity index
// is no count of the file: the desktop sends the element rows and a type index without the
// geometry records, and the index grows as panels fetch records on demand, so its size depends
// on what was looked at. The file is read in chunks once per model revision and counted with the
// page's own record rules; later calls answer from the cache.

import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { createRecordScanner } from '../../data/parser/record_scan';
import { nativeSourceSize, SOURCE_CHUNK } from '../../data/ids/native_source';
import { invoke } from '../../platform/ipc';

/** The records of a STEP file: every "#id = KEYWORD(...);" the page's scan would keep. */
export function countStepRecords(bytes: Uint8Array): number {
  const scan = createRecordScanner(bytes);
  let n = 0;
  while (scan.next()) n++;
  return n;
}

export interface SourceReader {
  size(path: string): Promise<number>;
  chunk(path: string, offset: number, len: number): Promise<Uint8Array>;
}

const NATIVE_READER: SourceReader = {
  size: nativeSourceSize,
  chunk: async (path, offset, len) =>
    new Uint8Array(await invoke('read_ifc_chunk', { path, offset, len })),
};

/**
 * The records of a file read in chunks of `chunk` bytes, the same number `countStepRecords` gives
 * for the whole: only records that end inside the bytes read so far are counted, and the bytes
 * after the last of them are scanned again with the next chunk. The page never holds the whole
 * file, which may be far larger than a web view can keep.
 */
export async function countRecordsInChunks(
  size: number,
  read: (offset: number, len: number) => Promise<Uint8Array>,
  chunk = SOURCE_CHUNK,
): Promise<number> {
  let carry = new Uint8Array(0);
  let n = 0;
  for (let offset = 0; offset < size; offset += chunk) {
    const len = Math.min(chunk, size - offset);
    const part = await read(offset, len);
    if (part.byteLength !== len) throw new Error('The file changed while it was counted.');
    const bytes = new Uint8Array(carry.byteLength + len);
    bytes.set(carry);
    bytes.set(part, carry.byteLength);
    const scan = createRecordScanner(bytes);
    let end = 0;
    while (scan.next()) {
      n++;
      end = scan.offset + scan.length;
    }
    carry = bytes.subarray(end);
  }
  return n;
}

const counted = new Map<string, Promise<number | null>>();

function keyOf(m: PageModel): string {
  return `${m.id}\n${m.sourcePath}\n${m.nativeRevision}`;
}

/**
 * The file's record count of each open STEP model by id; a model whose file could not be read
 * is left out. Other formats are counted by their store's index, which holds them whole.
 */
export async function recordCounts(
  models: readonly PageModel[],
  reader: SourceReader = NATIVE_READER,
): Promise<Map<string, number>> {
  const keys = new Set(models.map(keyOf));
  for (const key of [...counted.keys()]) if (!keys.has(key)) counted.delete(key);
  const out = new Map<string, number>();
  await Promise.all(
    models.map(async (m) => {
      if (m.format !== 'step' || !m.sourcePath) {
        const size = modelStoreOf(m.store)?.entityIndex.byId.size;
        if (typeof size === 'number') out.set(m.id, size);
        return;
      }
      const key = keyOf(m);
      let pending = counted.get(key);
      if (!pending) {
        const path = m.sourcePath;
        pending = reader
          .size(path)
          .then((size) => countRecordsInChunks(size, (at, len) => reader.chunk(path, at, len)))
          .catch(() => null);
        counted.set(key, pending);
      }
      const n = await pending;
      // A failed read is tried again next time.
      if (n === null) counted.delete(key);
      else out.set(m.id, n);
    }),
  );
  return out;
}
