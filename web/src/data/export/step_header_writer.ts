// The header section of a STEP file the exporters write.

import { stepString } from './step_records';

export interface HeaderFields {
  description: string[];
  implementationLevel: string;
  fileName: string;
  timeStamp: string;
  author: string[];
  organization: string[];
  preprocessorVersion: string;
  originatingSystem: string;
  authorization: string;
  schema: string;
}

/** The current UTC time as the header writes it: no fraction, no zone letter. */
export function headerTimeStamp(now: Date = new Date()): string {
  return now.toISOString().slice(0, 19);
}

function list(values: readonly string[]): string {
  return `(${(values.length > 0 ? values : ['']).map(stepString).join(',')})`;
}

/** "ISO-10303-21;" through "DATA;". */
export function writeHeader(h: HeaderFields): string {
  return [
    'ISO-10303-21;',
    'HEADER;',
    `FILE_DESCRIPTION(${list(h.description)},${stepString(h.implementationLevel)});`,
    `FILE_NAME(${stepString(h.fileName)},${stepString(h.timeStamp)},${list(h.author)},` +
      `${list(h.organization)},${stepString(h.preprocessorVersion)},` +
      `${stepString(h.originatingSystem)},${stepString(h.authorization)});`,
    `FILE_SCHEMA((${stepString(h.schema)}));`,
    'ENDSEC;',
    'DATA;',
  ].join('\n');
}

/** The line added to the description of a file that carries edits. */
export function modificationLine(n: number): string {
  return `Re-exported by tessik, ${n} modification${n === 1 ? '' : 's'}`;
}

/** The schema token written for a target schema. */
export function schemaToken(schema: string): string {
  return schema === 'IFC4X3' ? 'IFC4X3_ADD2' : schema;
}
