// The record rules, run through both scanners: every case is scanned by the tokenizer and by the
// scan worker's real script, and both must find exactly the records, refusals and malformed flag
// the case expects.

import { afterEach, describe, expect, test, vi } from 'vitest';
import type { ScanResult } from '../src/data/parser/scan_types';
import { SCAN_MESSAGES, scanIfcEntities } from '../src/data/parser/step_scan';
import { scanCases, type Found } from './scan_cases';
import { installScanWorkerFake } from './scan_worker_fake';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function found(bytes: Uint8Array, scan: ScanResult): Found[] {
  return scan.entityRefs.map((r) => [
    r.expressId,
    r.type,
    decoder.decode(bytes.subarray(r.byteOffset, r.byteOffset + r.byteLength)),
    r.lineNumber,
  ]);
}

describe('the record scan', () => {
  let restore: (() => void) | undefined;
  afterEach(() => {
    restore?.();
    restore = undefined;
  });

  test.each(scanCases)('$name', async ({ text, records, oversized = 0, malformed = 0 }) => {
    const bytes = encoder.encode(text);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const tokenizer = await scanIfcEntities(bytes, { disableWorkerScan: true });
    restore = installScanWorkerFake().restore;
    const worker = await scanIfcEntities(bytes);

    expect([tokenizer.scanPath, worker.scanPath]).toEqual(['tokenizer', 'worker']);
    for (const scan of [tokenizer, worker]) {
      expect(found(bytes, scan)).toEqual(records);
      expect(scan.processed).toBe(records.length);
      expect(scan.oversizedIdCount).toBe(oversized);
      expect(scan.malformedRecordCount).toBe(malformed);
    }
    const warnings = [
      ...(oversized ? [SCAN_MESSAGES.oversized(oversized)] : []),
      ...(malformed ? [SCAN_MESSAGES.malformed] : []),
    ];
    expect(warn.mock.calls).toEqual([...warnings, ...warnings].map((w) => [w]));
  });

  test('the warnings read as the users of the log know them', () => {
    expect(SCAN_MESSAGES.oversized(2)).toBe(
      '[IfcParser] scan: skipped 2 record(s) with an express id above 4294967295 (#3395)',
    );
    expect(SCAN_MESSAGES.malformed).toBe(
      "[IfcParser] scan: dropped a record with no terminating ';' (an unterminated or unescaped quoted string, comment, or truncated file); the entities returned may be an incomplete view of this file (#3695)",
    );
  });
});
