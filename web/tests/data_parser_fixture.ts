// Small STEP files written in tests and built into page stores by the page's own parser.

import type { ColumnarModelStore, ColumnarOptions } from '../src/data/parser/columnar';
import { IfcParser } from '../src/data/parser/ifc_parser';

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

/** The page store of a STEP text (or bytes), scanned on the test's thread. */
export function storeOf(
  input: string | Uint8Array,
  options: ColumnarOptions = {},
): Promise<ColumnarModelStore> {
  const bytes = typeof input === 'string' ? new TextEncoder().encode(input) : input;
  return new IfcParser().parseColumnar(bytes, { disableWorkerScan: true, ...options });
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
