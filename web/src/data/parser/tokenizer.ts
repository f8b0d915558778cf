// The main-thread scan, used when no scan worker can run (no workers in the page, a worker that
// failed, or a caller that asks for the page's thread). It runs the same record rules as the worker
// and gives the event loop a turn every 5,000 records so the page stays responsive.

import type { EntityRef } from '../model_store';
import { createRecordScanner } from './record_scan';
import type { ScanProgress } from './scan_types';

/** Records between two progress reports (and two turns of the event loop). */
export const TOKENIZER_PROGRESS_EVERY = 5_000;

export interface FastScan {
  /** In file order. */
  refs: EntityRef[];
  oversizedIdCount: number;
  malformedRecordCount: 0 | 1;
}

/** The scan's percentage after `records` records of a file of `size` bytes: an estimate from a
 * typical 13,500 records per MiB, held below 95 until the scan is done. */
export function scanPercent(records: number, size: number): number {
  const expected = Math.max((size / (1024 * 1024)) * 13_500, 10_000);
  return Math.min(95, (records / expected) * 95);
}

function nextTurn(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

export class StepTokenizer {
  constructor(private readonly bytes: Uint8Array) {}

  async scanEntitiesFast(onProgress?: (progress: ScanProgress) => void): Promise<FastScan> {
    const scanner = createRecordScanner(this.bytes);
    const refs: EntityRef[] = [];
    while (scanner.next()) {
      refs.push({
        expressId: scanner.id,
        type: scanner.type,
        byteOffset: scanner.offset,
        byteLength: scanner.length,
        lineNumber: scanner.line,
      });
      if (refs.length % TOKENIZER_PROGRESS_EVERY === 0) {
        onProgress?.({ phase: 'scanning', percent: scanPercent(refs.length, this.bytes.length) });
        await nextTurn();
      }
    }
    return { refs, oversizedIdCount: scanner.oversized, malformedRecordCount: scanner.malformed };
  }
}
