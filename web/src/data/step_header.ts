// The STEP header of a model: FILE_DESCRIPTION, FILE_NAME and FILE_SCHEMA from the start of the
// file up to the first ENDSEC.

import { matchingParen, parseStepValue, splitTopLevel } from './entity_extractor';
import type { ByteSource, StepHeader } from './model_store';

/** How much of the file the header is looked for in. */
export const HEADER_WINDOW = 256 * 1024;

const SCHEMA_PREFIXES = ['IFC5', 'IFC4X3', 'IFC4', 'IFC2X3'];
const utf8 = new TextDecoder('utf-8');

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function texts(v: unknown): string[] {
  if (Array.isArray(v)) return v.filter((x): x is string => typeof x === 'string');
  return typeof v === 'string' ? [v] : [];
}

// The parameters of the first `keyword(...)` in the header text, or null when it is absent.
function entry(header: string, keyword: string): unknown[] | null {
  const match = new RegExp(`\\b${keyword}\\s*\\(`, 'i').exec(header);
  if (!match) return null;
  const open = match.index + match[0].length - 1;
  const close = matchingParen(header, open);
  const body = header.slice(open + 1, close < 0 ? header.length : close);
  return splitTopLevel(body).map((part) => parseStepValue(part));
}

/** The header of a file's leading text (or bytes); null when it has none of the three entries. */
export function parseStepHeader(input: string | Uint8Array): StepHeader | null {
  let head = typeof input === 'string' ? input : utf8.decode(input.subarray(0, HEADER_WINDOW));
  if (head.length > HEADER_WINDOW) head = head.slice(0, HEADER_WINDOW);
  const end = head.search(/ENDSEC\s*;/i);
  if (end >= 0) head = head.slice(0, end);
  const description = entry(head, 'FILE_DESCRIPTION');
  const name = entry(head, 'FILE_NAME');
  const schema = entry(head, 'FILE_SCHEMA');
  if (!description && !name && !schema) return null;
  const level = text(description?.[1]);
  return {
    description: texts(description?.[0]),
    implementationLevel: level || '2;1',
    name: text(name?.[0]),
    timeStamp: text(name?.[1]),
    author: texts(name?.[2]),
    organization: texts(name?.[3]),
    preprocessorVersion: text(name?.[4]),
    originatingSystem: text(name?.[5]),
    authorization: text(name?.[6]),
    schemaIdentifiers: texts(schema?.[0]),
  };
}

/** The line every STEP file starts with. */
export const STEP_START = 'ISO-10303-21;';

/** How much of a file's start its refusal looks at. */
export const REFUSAL_WINDOW = 64 * 1024;

/**
 * Why the file called `name`, `size` bytes long and starting with `head`, is no STEP file at
 * all, in the words the desktop's open uses too: "NAME is empty", or "NAME is not an IFC file:
 * it does not start with ISO-10303-21;" when the first thing after byte-order marks and white
 * space is not that line. Null when it starts as a STEP file, whatever follows.
 */
export function stepRefusal(name: string, size: number, head: Uint8Array): string | null {
  if (size === 0) return `${name} is empty`;
  const text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(
    head.subarray(0, REFUSAL_WINDOW),
  );
  if (
    text
      .replace(/^\uFEFF+/, '')
      .trimStart()
      .startsWith(STEP_START)
  )
    return null;
  return `${name} is not an IFC file: it does not start with ${STEP_START}`;
}

/** The line every complete STEP file ends with. */
export const STEP_END = 'END-ISO-10303-21;';

/** Whether `bytes` end as a whole STEP file: the last 256 bytes, without trailing white space,
 *  end with END-ISO-10303-21; (the desktop's open checks the same). */
export function endsAsStep(bytes: Uint8Array): boolean {
  const tail = new TextDecoder('utf-8').decode(bytes.subarray(Math.max(0, bytes.length - 256)));
  return tail.trimEnd().endsWith(STEP_END);
}

/** The header of a byte source, read from its first 256 KiB. */
export function readStepHeader(source: ByteSource): StepHeader | null {
  const end = Math.min(source.byteLength, HEADER_WINDOW);
  return parseStepHeader(source.slice(0, end));
}

/** The schema a header names: the first identifier with a known prefix; "IFC4" without one. */
export function schemaOfStepHeader(header: StepHeader | null): string {
  for (const id of header?.schemaIdentifiers ?? []) {
    const upper = id.toUpperCase();
    const prefix = SCHEMA_PREFIXES.find((p) => upper.startsWith(p));
    if (prefix) return prefix;
  }
  return 'IFC4';
}
