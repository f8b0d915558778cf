// Which scanner runs and how each one behaves towards the page: the worker's one object URL, its
// copy of the bytes and its end after one reply; the fallbacks and their warning; the tokenizer's
// progress and its turns of the event loop.

import { afterEach, describe, expect, test, vi } from 'vitest';
import { createRecordScanner } from '../src/data/parser/record_scan';
import { scanWorkerMain, type ScanWorkerReply } from '../src/data/parser/scan_worker';
import { SCAN_MESSAGES, scanIfcEntities } from '../src/data/parser/step_scan';
import type { ScanProgress } from '../src/data/parser/scan_types';
import { installScanWorkerFake, type FakeWorkerMode } from './scan_worker_fake';

const encoder = new TextEncoder();

function records(count: number): Uint8Array {
  let text = 'DATA;\n';
  for (let i = 1; i <= count; i++) text += `#${i}=IFCCARTESIANPOINT((${i}.,0.,0.));\n`;
  return encoder.encode(text);
}

describe('choosing the scanner', () => {
  let restore: (() => void) | undefined;
  afterEach(() => {
    restore?.();
    restore = undefined;
  });

  test.each<[string, FakeWorkerMode]>([
    ['a worker that errors', 'error'],
    ['a worker that cannot start', 'fail-start'],
  ])('%s: warned, and the tokenizer scans instead', async (_, mode) => {
    const fake = installScanWorkerFake(mode);
    restore = fake.restore;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const scan = await scanIfcEntities(records(3));
    expect(scan.scanPath).toBe('tokenizer');
    expect(scan.entityRefs.map((r) => r.expressId)).toEqual([1, 2, 3]);
    expect(warn).toHaveBeenCalledTimes(1);
    const [text, error] = warn.mock.calls[0]!;
    expect(text).toBe(SCAN_MESSAGES.workerFallback);
    expect(text).toBe('[IfcParser] Worker scan failed, falling back to main thread:');
    expect(String(error)).toMatch(
      mode === 'error' ? /^Error: Scan worker error: the worker ran out of memory$/ : /blocked/,
    );
    expect(fake.terminated).toBe(fake.started);
  });

  test('disableWorkerScan keeps the scan on the page, though a worker could run', async () => {
    const fake = installScanWorkerFake();
    restore = fake.restore;
    const scan = await scanIfcEntities(records(3), { disableWorkerScan: true });
    expect(scan.scanPath).toBe('tokenizer');
    expect(fake.started).toBe(0);
  });

  test('a page without workers scans on its thread without a warning', async () => {
    vi.stubGlobal('Worker', undefined);
    restore = () => vi.unstubAllGlobals();
    const warn = vi.spyOn(console, 'warn');
    const scan = await scanIfcEntities(records(3));
    expect(scan.scanPath).toBe('tokenizer');
    expect(warn).not.toHaveBeenCalled();
  });

  test('the worker gets a copy of the bytes, is ended after its reply, and its script URL is made once', async () => {
    const fake = installScanWorkerFake();
    restore = fake.restore;
    const bytes = records(2_500); // more than the worker's first columns hold
    const before = bytes.slice();
    // A fresh page: the module that holds the script URL, loaded anew.
    vi.resetModules();
    const page = await import('../src/data/parser/step_scan');
    const first = await page.scanIfcEntities(bytes);
    const second = await page.scanIfcEntities(bytes);
    expect([first.scanPath, second.scanPath]).toEqual(['worker', 'worker']);
    expect(first.processed).toBe(2_500);
    expect(second.entityRefs).toEqual(first.entityRefs);
    expect(bytes).toEqual(before);
    expect(fake.started).toBe(2);
    expect(fake.terminated).toBe(2);
    expect(fake.objectUrls).toBe(1);
  });
});

describe('progress', () => {
  let restore: (() => void) | undefined;
  afterEach(() => {
    restore?.();
    restore = undefined;
  });

  test('the tokenizer reports every 5,000 records and gives the event loop a turn each time', async () => {
    const bytes = records(12_000);
    const seen: ScanProgress[] = [];
    const timer = vi.spyOn(globalThis, 'setTimeout');
    const scan = await scanIfcEntities(bytes, {
      disableWorkerScan: true,
      onProgress: (p) => seen.push(p),
    });
    expect(scan.processed).toBe(12_000);
    // 12,000 short records are well under a MiB: the estimate's floor of 10,000 records holds.
    expect(seen).toEqual([
      { phase: 'scanning', percent: 0 },
      { phase: 'scanning', percent: 47.5 },
      { phase: 'scanning', percent: 95 },
      { phase: 'scanning', percent: 100 },
    ]);
    expect(timer.mock.calls.filter(([, delay]) => delay === 0)).toHaveLength(2);
  });

  test('the estimate grows with the file: 13,500 records per MiB', async () => {
    // 5,000 records padded to 2 MiB: expected 27,000 records, so 5,000 is 17.6 %.
    const text = '#1=IFCX();\n'.repeat(5_000);
    const bytes = new Uint8Array(2 * 1024 * 1024).fill(0x20);
    bytes.set(encoder.encode(text));
    const seen: number[] = [];
    await scanIfcEntities(bytes, {
      disableWorkerScan: true,
      onProgress: (p) => seen.push(p.percent),
    });
    expect(seen[1]).toBeCloseTo((5_000 / 27_000) * 95, 10);
  });

  test('the worker reports the start and the end', async () => {
    restore = installScanWorkerFake().restore;
    const seen: number[] = [];
    const scan = await scanIfcEntities(records(6_000), { onProgress: (p) => seen.push(p.percent) });
    expect(scan.scanPath).toBe('worker');
    expect(seen).toEqual([0, 100]);
  });
});

describe('the worker reply', () => {
  test('four u32 columns trimmed to the count, transferred, and the shared keyword strings', () => {
    let handler: ((event: MessageEvent<{ bytes: Uint8Array }>) => void) | null = null;
    const sent: [ScanWorkerReply, Transferable[]][] = [];
    scanWorkerMain(
      {
        set onmessage(h: typeof handler) {
          handler = h;
        },
        get onmessage() {
          return handler;
        },
        postMessage: (reply, transfer) => sent.push([reply, transfer]),
      },
      createRecordScanner,
    );
    const bytes = encoder.encode("#7=IFCWALL('a');\n#9=ifcwall(#7);\n#4294967296=IFCX();");
    handler!(new MessageEvent('message', { data: { bytes } }));
    expect(sent).toHaveLength(1);
    const [reply, transfer] = sent[0]!;
    expect(reply).toEqual({
      ids: Uint32Array.of(7, 9),
      offsets: Uint32Array.of(0, 17),
      lengths: Uint32Array.of(16, 15),
      lines: Uint32Array.of(1, 2),
      types: ['IFCWALL', 'IFCWALL'],
      count: 2,
      oversizedIds: 1,
      malformedRecords: 0,
    });
    expect(transfer).toEqual(
      [reply.ids, reply.offsets, reply.lengths, reply.lines].map((c) => c.buffer),
    );
    for (const column of [reply.ids, reply.offsets, reply.lengths, reply.lines])
      expect(column.buffer.byteLength).toBe(2 * 4);
  });
});
