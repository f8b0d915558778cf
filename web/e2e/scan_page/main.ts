// The page of the scan checks: the page's STEP scan, built for production like the app, run on
// bytes the check hands in, by the worker and by the tokenizer.
import { scanIfcEntities } from '../../src/data/parser/step_scan';

interface Outcome {
  path: string;
  refs: [number, string, number, number, number][];
  oversized: number;
  malformed: number;
  warnings: string[];
}

async function scan(bytes: Uint8Array, disableWorkerScan: boolean): Promise<Outcome> {
  const warnings: string[] = [];
  const warn = console.warn;
  console.warn = (...args: unknown[]) => warnings.push(args.map(String).join(' '));
  try {
    const r = await scanIfcEntities(bytes, { disableWorkerScan });
    return {
      path: r.scanPath,
      refs: r.entityRefs.map((e) => [
        e.expressId,
        e.type,
        e.byteOffset,
        e.byteLength,
        e.lineNumber,
      ]),
      oversized: r.oversizedIdCount,
      malformed: r.malformedRecordCount,
      warnings,
    };
  } finally {
    console.warn = warn;
  }
}

declare global {
  interface Window {
    __scan?: (base64: string) => Promise<{ worker: Outcome; tokenizer: Outcome; intact: boolean }>;
  }
}

window.__scan = async (base64) => {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const before = bytes.length;
  const worker = await scan(bytes, false);
  const tokenizer = await scan(bytes, true);
  return { worker, tokenizer, intact: bytes.length === before };
};
