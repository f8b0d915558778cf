// The scan worker: the record scan off the page's main thread. Its script is made from the two
// self-contained functions below (the worker's message handler and the record rules it shares with
// the tokenizer), held as text in the page bundle and started from one object URL per page. The
// page posts a copy of the whole byte buffer; the worker answers once, with its four u32 columns
// transferred, and is terminated.

import { createRecordScanner, type RecordScanner } from './record_scan';

/** The worker's one reply. The four columns are trimmed to `count`. */
export interface ScanWorkerReply {
  ids: Uint32Array;
  offsets: Uint32Array;
  lengths: Uint32Array;
  lines: Uint32Array;
  /** Per record, its keyword (one string per distinct keyword, shared by its records). */
  types: string[];
  count: number;
  oversizedIds: number;
  malformedRecords: 0 | 1;
}

/** What the page posts. */
export interface ScanWorkerRequest {
  bytes: Uint8Array;
}

/** The part of a worker's global scope the handler uses. */
export interface ScanWorkerScope {
  onmessage: ((event: MessageEvent<ScanWorkerRequest>) => void) | null;
  postMessage(message: ScanWorkerReply, transfer: Transferable[]): void;
}

/**
 * Installs the worker's message handler. Self-contained like `createRecordScanner`, which it is
 * handed, because it too runs from its source text.
 */
export function scanWorkerMain(
  scope: ScanWorkerScope,
  createScanner: (bytes: Uint8Array) => RecordScanner,
): void {
  scope.onmessage = (event) => {
    const bytes = event.data.bytes;
    const scanner = createScanner(bytes);
    let capacity = Math.max(Math.ceil((bytes.length / (1024 * 1024)) * 13500), 1000);
    let ids = new Uint32Array(capacity);
    let offsets = new Uint32Array(capacity);
    let lengths = new Uint32Array(capacity);
    let lines = new Uint32Array(capacity);
    const types: string[] = [];
    let count = 0;
    const grow = (column: Uint32Array<ArrayBuffer>): Uint32Array<ArrayBuffer> => {
      const wider = new Uint32Array(capacity);
      wider.set(column);
      return wider;
    };
    while (scanner.next()) {
      if (count === ids.length) {
        capacity *= 2;
        ids = grow(ids);
        offsets = grow(offsets);
        lengths = grow(lengths);
        lines = grow(lines);
      }
      ids[count] = scanner.id;
      offsets[count] = scanner.offset;
      lengths[count] = scanner.length;
      lines[count] = scanner.line;
      types.push(scanner.type);
      count++;
    }
    const trim = (column: Uint32Array): Uint32Array =>
      column.length === count ? column : column.slice(0, count);
    const reply: ScanWorkerReply = {
      ids: trim(ids),
      offsets: trim(offsets),
      lengths: trim(lengths),
      lines: trim(lines),
      types,
      count,
      oversizedIds: scanner.oversized,
      malformedRecords: scanner.malformed,
    };
    scope.postMessage(reply, [
      reply.ids.buffer,
      reply.offsets.buffer,
      reply.lengths.buffer,
      reply.lines.buffer,
    ]);
  };
}

/** The worker's script. */
export function scanWorkerSource(): string {
  return `"use strict";\n(${scanWorkerMain.toString()})(self, ${createRecordScanner.toString()});\n`;
}

let workerUrl: string | undefined;

function scanWorkerUrl(): string {
  workerUrl ??= URL.createObjectURL(new Blob([scanWorkerSource()], { type: 'text/javascript' }));
  return workerUrl;
}

/** Whether the page can start workers at all. */
export function canRunScanWorker(): boolean {
  return typeof Worker !== 'undefined';
}

// By tag, not `instanceof`: a clone may come from another realm.
function isU32Column(value: unknown, count: number): boolean {
  return (
    ArrayBuffer.isView(value) &&
    Object.prototype.toString.call(value) === '[object Uint32Array]' &&
    (value as Uint32Array).length === count
  );
}

function isReply(data: unknown): data is ScanWorkerReply {
  if (typeof data !== 'object' || data === null) return false;
  const r = data as Partial<ScanWorkerReply>;
  const count = r.count;
  return (
    typeof count === 'number' &&
    [r.ids, r.offsets, r.lengths, r.lines].every((column) => isU32Column(column, count)) &&
    Array.isArray(r.types) &&
    r.types.length === count
  );
}

/**
 * Scans `bytes` in a worker. Rejects when the worker cannot start, errors ("Scan worker error: " +
 * its message) or answers with something else than a reply.
 */
export function runScanWorker(bytes: Uint8Array): Promise<ScanWorkerReply> {
  return new Promise<ScanWorkerReply>((resolve, reject) => {
    const worker = new Worker(scanWorkerUrl());
    worker.onmessage = (event: MessageEvent<unknown>) => {
      worker.terminate();
      if (isReply(event.data)) resolve(event.data);
      else reject(new Error('Scan worker error: the reply is not a scan result'));
    };
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault();
      worker.terminate();
      reject(new Error('Scan worker error: ' + event.message));
    };
    worker.onmessageerror = () => {
      worker.terminate();
      reject(new Error('Scan worker error: the reply could not be read'));
    };
    const request: ScanWorkerRequest = { bytes };
    worker.postMessage(request);
  });
}
