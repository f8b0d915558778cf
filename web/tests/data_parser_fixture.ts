// Small STEP files written in tests, scanned into entity references by a plain record finder, and
// built into page stores with the columnar build.

import type { EntityRef } from '../src/data/model_store';
import {
  buildColumnarStore,
  type ColumnarModelStore,
  type ColumnarOptions,
  type EntityLookup,
} from '../src/data/parser/columnar';
import type { ScanResult } from '../src/data/parser/scan_types';

const latin1 = new TextDecoder('latin1');

/** A whole file: header naming `schema`, then the records one per line. */
export function stepFile(records: readonly string[], schema = 'IFC4'): string {
  return [
    'ISO-10303-21;',
    'HEADER;',
    "FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');",
    "FILE_NAME('test.ifc','2024-01-01T00:00:00',(''),(''),'','','');",
    `FILE_SCHEMA(('${schema}'));`,
    'ENDSEC;',
    'DATA;',
    ...records,
    'ENDSEC;',
    'END-ISO-10303-21;',
    '',
  ].join('\n');
}

// The index after the record that starts at `at` ends (its ";"), strings and comments skipped.
function recordEnd(text: string, at: number): number {
  let i = at;
  while (i < text.length) {
    const c = text[i];
    if (c === "'") {
      i += 1;
      while (i < text.length) {
        if (text[i] === "'" && text[i + 1] === "'") i += 2;
        else if (text[i] === "'") break;
        else i += 1;
      }
      i += 1;
    } else if (c === '/' && text[i + 1] === '*') {
      const close = text.indexOf('*/', i + 2);
      i = close < 0 ? text.length : close + 2;
    } else if (c === ';') return i + 1;
    else i += 1;
  }
  return text.length;
}

/** Every "#id = KEYWORD(...);" of the data section, in file order (a test's stand-in scan). */
export function scanRecords(bytes: Uint8Array): EntityRef[] {
  const text = latin1.decode(bytes);
  const data = text.search(/DATA\s*;/);
  const head = /#(\d+)\s*=\s*([A-Za-z][A-Za-z0-9_]*)\s*\(/y;
  const refs: EntityRef[] = [];
  let at = data < 0 ? 0 : data;
  let line = 1;
  let counted = 0;
  while (at < text.length) {
    const hash = text.indexOf('#', at);
    if (hash < 0) break;
    head.lastIndex = hash;
    const m = head.exec(text);
    if (!m) {
      at = hash + 1;
      continue;
    }
    const end = recordEnd(text, hash);
    for (let i = counted; i < hash; i++) if (text.charCodeAt(i) === 10) line += 1;
    counted = hash;
    refs.push({
      expressId: Number(m[1]),
      type: (m[2] as string).toUpperCase(),
      byteOffset: hash,
      byteLength: end - hash,
      lineNumber: line,
    });
    at = end;
  }
  return refs;
}

export function scanOf(bytes: Uint8Array): ScanResult {
  const entityRefs = scanRecords(bytes);
  return {
    entityRefs,
    oversizedIdCount: 0,
    malformedRecordCount: 0,
    scanPath: 'tokenizer',
    elapsedMs: 0,
    processed: entityRefs.length,
  };
}

export function lookupOf(refs: readonly EntityRef[]): EntityLookup {
  const map = new Map<number, EntityRef>();
  for (const r of refs) map.set(r.expressId, r);
  return map;
}

/** The page store of a STEP text (or bytes). */
export async function storeOf(
  input: string | Uint8Array,
  options: ColumnarOptions = {},
): Promise<ColumnarModelStore> {
  const bytes = typeof input === 'string' ? new TextEncoder().encode(input) : input;
  const scan = scanOf(bytes);
  return buildColumnarStore(bytes, scan, lookupOf(scan.entityRefs), options);
}

/** A project with units in millimetres, a site, a building and one storey. */
export const MM_PROJECT = [
  "#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'Project',$,$,$,$,(#5),#2);",
  '#2=IFCUNITASSIGNMENT((#3,#4));',
  '#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);',
  '#4=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);',
  "#5=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#6,$);",
  '#6=IFCAXIS2PLACEMENT3D(#7,$,$);',
  '#7=IFCCARTESIANPOINT((0.,0.,0.));',
];
