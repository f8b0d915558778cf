// What the page's STEP entity scan hands on: the records it found, what it had to refuse, and
// which scanner found them. The columnar store build reads only this and the compact index.

import type { EntityRef } from '../model_store';

export type ScanPath = 'worker' | 'tokenizer';

export interface ScanResult {
  /** In file order. */
  entityRefs: EntityRef[];
  /** Records refused for an express id above 4,294,967,295. */
  oversizedIdCount: number;
  /** 0 or 1: whether some record was dropped for a missing ";" of its own (never a count). */
  malformedRecordCount: 0 | 1;
  scanPath: ScanPath;
  elapsedMs: number;
  /** The number of records. */
  processed: number;
}

export interface ScanProgress {
  phase: string;
  percent: number;
}

export interface ParseOptions {
  onProgress?: (progress: ScanProgress) => void;
  /** Scan on the page's thread even when a worker could run (the re-parses of exports). */
  disableWorkerScan?: boolean;
}

/** The largest express id any table stores (u32). */
export const MAX_EXPRESS_ID = 4_294_967_295;
