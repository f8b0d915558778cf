// The STEP entity scan: every entity record of a file, with what had to be refused. The scan runs
// in a worker when the page can start one and on the main thread otherwise; both apply the same
// record rules, so the result does not depend on where it ran.

import type { EntityRef } from '../model_store';
import { canRunScanWorker, runScanWorker, type ScanWorkerReply } from './scan_worker';
import { MAX_EXPRESS_ID, type ParseOptions, type ScanPath, type ScanResult } from './scan_types';
import { StepTokenizer } from './tokenizer';

const LOG_PREFIX = '[IfcParser] ';

export const SCAN_MESSAGES = {
  workerFallback: LOG_PREFIX + 'Worker scan failed, falling back to main thread:',
  oversized: (count: number) =>
    `${LOG_PREFIX}scan: skipped ${count} record(s) with an express id above ${MAX_EXPRESS_ID} (#3395)`,
  malformed:
    LOG_PREFIX +
    "scan: dropped a record with no terminating ';' (an unterminated or unescaped quoted string, comment, or truncated file); the entities returned may be an incomplete view of this file (#3695)",
} as const;

function refsOfReply(reply: ScanWorkerReply): EntityRef[] {
  const refs = new Array<EntityRef>(reply.count);
  for (let i = 0; i < reply.count; i++) {
    refs[i] = {
      expressId: reply.ids[i]!,
      type: reply.types[i]!,
      byteOffset: reply.offsets[i]!,
      byteLength: reply.lengths[i]!,
      lineNumber: reply.lines[i]!,
    };
  }
  return refs;
}

interface Found {
  refs: EntityRef[];
  oversizedIdCount: number;
  malformedRecordCount: 0 | 1;
  path: ScanPath;
}

async function scanInWorker(bytes: Uint8Array): Promise<Found | null> {
  try {
    const reply = await runScanWorker(bytes);
    return {
      refs: refsOfReply(reply),
      oversizedIdCount: reply.oversizedIds,
      malformedRecordCount: reply.malformedRecords === 1 ? 1 : 0,
      path: 'worker',
    };
  } catch (error) {
    console.warn(SCAN_MESSAGES.workerFallback, error);
    return null;
  }
}

/** Finds every entity record of `bytes`; never rejects for the file's content. */
export async function scanIfcEntities(
  bytes: Uint8Array,
  options: ParseOptions = {},
): Promise<ScanResult> {
  const started = performance.now();
  const onProgress = options.onProgress;
  onProgress?.({ phase: 'scanning', percent: 0 });

  let found: Found | null = null;
  if (!options.disableWorkerScan && canRunScanWorker()) found = await scanInWorker(bytes);
  if (!found) {
    const fast = await new StepTokenizer(bytes).scanEntitiesFast(onProgress);
    found = { ...fast, path: 'tokenizer' };
  }

  if (found.oversizedIdCount > 0) console.warn(SCAN_MESSAGES.oversized(found.oversizedIdCount));
  if (found.malformedRecordCount) console.warn(SCAN_MESSAGES.malformed);
  onProgress?.({ phase: 'scanning', percent: 100 });
  return {
    entityRefs: found.refs,
    oversizedIdCount: found.oversizedIdCount,
    malformedRecordCount: found.malformedRecordCount,
    scanPath: found.path,
    elapsedMs: performance.now() - started,
    processed: found.refs.length,
  };
}
