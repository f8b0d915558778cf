// Parses single STEP records out of a model's bytes: the whole record into attribute values, or
// one attribute only. Values: null for "$" and empty, numbers, decoded strings, references as
// their id, lists as arrays, typed values as [TYPENAME, value], enumerations and "*" as written.

import type { ByteSource, EntityRef, StepEntity } from './model_store';

export const MAX_PARSE_DEPTH = 100;
export const DEPTH_WARNING = 'Maximum parse depth exceeded - truncating nested structure';

const HEAD = /^#(\d+)\s*=\s*([A-Za-z_][A-Za-z0-9_]*)/;
const ENUM = /^\.[A-Za-z0-9_]+\.$/;
const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const REFERENCE = /^#(\d+)$/;
const TYPED = /^([A-Z][A-Z0-9_]*)\s*\(/;
const MAX_EXPRESS_ID = 0xffffffff;
const X2 = /\\X2\\((?:[0-9A-Fa-f]{4})*)\\X0\\/y;
const X4 = /\\X4\\((?:[0-9A-Fa-f]{8})*)\\X0\\/y;
const X1 = /\\X\\([0-9A-Fa-f]{2})/y;
const S = /\\S\\(.)/sy;
const P = /\\P[A-Z@]\\/y;

/** Undoes a STEP string's doubled quotes and decodes its escapes (\X\, \X2\, \X4\, \S\, \\). */
export function decodeStepString(raw: string): string {
  if (!raw.includes('\\') && !raw.includes("''")) return raw;
  let out = '';
  let i = 0;
  const at = (re: RegExp): RegExpExecArray | null => {
    re.lastIndex = i;
    return re.exec(raw);
  };
  while (i < raw.length) {
    const c = raw[i] as string;
    if (c === "'" && raw[i + 1] === "'") {
      out += "'";
      i += 2;
      continue;
    }
    if (c !== '\\') {
      out += c;
      i += 1;
      continue;
    }
    let m: RegExpExecArray | null;
    if ((m = at(X2))) {
      const hex = m[1] ?? '';
      for (let k = 0; k < hex.length; k += 4)
        out += String.fromCharCode(parseInt(hex.slice(k, k + 4), 16));
    } else if ((m = at(X4))) {
      const hex = m[1] ?? '';
      for (let k = 0; k < hex.length; k += 8) {
        const point = parseInt(hex.slice(k, k + 8), 16);
        out += point <= 0x10ffff ? String.fromCodePoint(point) : '\ufffd';
      }
    } else if ((m = at(X1))) {
      out += String.fromCharCode(parseInt(m[1] ?? '0', 16));
    } else if ((m = at(S))) {
      out += String.fromCharCode(((m[1] as string).charCodeAt(0) & 0xff) + 128);
    } else if ((m = at(P))) {
      // A code-page switch only changes what \S\ means; the common default page is kept.
    } else if (raw[i + 1] === '\\') {
      out += '\\';
      i += 2;
      continue;
    } else {
      out += c;
      i += 1;
      continue;
    }
    i += m[0].length;
  }
  return out;
}

// Where the quoted string starting at `at` ends (the index after its closing quote).
function stringEnd(text: string, at: number): number {
  let i = at + 1;
  while (i < text.length) {
    if (text[i] === "'") {
      if (text[i + 1] === "'") i += 2;
      else return i + 1;
    } else i += 1;
  }
  return text.length;
}

function commentEnd(text: string, at: number): number {
  const end = text.indexOf('*/', at + 2);
  return end < 0 ? text.length : end + 2;
}

/** The index of the ")" that closes the "(" at `open`, or −1; strings and comments are skipped. */
export function matchingParen(text: string, open: number): number {
  let depth = 0;
  let i = open;
  while (i < text.length) {
    const c = text[i];
    if (c === "'") {
      i = stringEnd(text, i);
      continue;
    }
    if (c === '/' && text[i + 1] === '*') {
      i = commentEnd(text, i);
      continue;
    }
    if (c === '(') depth += 1;
    else if (c === ')') {
      depth -= 1;
      if (depth === 0) return i;
    }
    i += 1;
  }
  return -1;
}

/**
 * Splits a parameter list at its top-level commas, quoted strings kept whole and comments turned
 * into a blank. Stops once `limit` parts are read. A trailing empty part is dropped.
 */
export function splitTopLevel(text: string, limit = Infinity): string[] {
  const parts: string[] = [];
  let depth = 0;
  // The part so far is `done` plus text[from, i): comments are cut out as they are met.
  let done = '';
  let from = 0;
  let i = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === 0x27 /* ' */) {
      i = stringEnd(text, i);
      continue;
    }
    if (c === 0x2f /* / */ && text.charCodeAt(i + 1) === 0x2a /* * */) {
      done += text.slice(from, i) + ' ';
      i = commentEnd(text, i);
      from = i;
      continue;
    }
    if (c === 0x28 /* ( */) depth += 1;
    else if (c === 0x29 /* ) */) depth -= 1;
    else if (c === 0x2c /* , */ && depth === 0) {
      parts.push(done + text.slice(from, i));
      if (parts.length >= limit) return parts;
      done = '';
      from = i + 1;
    }
    i += 1;
  }
  const last = done + text.slice(from);
  if (last.trim() !== '' || parts.length > 0) parts.push(last);
  if (parts.length > 0 && (parts[parts.length - 1] as string).trim() === '') parts.pop();
  return parts;
}

/** One attribute value's text parsed; `depth` is how deep in lists it sits. */
export function parseStepValue(raw: string, depth = 0): unknown {
  if (depth > MAX_PARSE_DEPTH) {
    console.warn(DEPTH_WARNING);
    return null;
  }
  const text = raw.trim();
  if (text === '' || text === '$') return null;
  const first = text[0];
  if (first === "'") {
    const end = stringEnd(text, 0);
    return decodeStepString(text.slice(1, Math.max(1, end - 1)));
  }
  if (first === '(') {
    const close = matchingParen(text, 0);
    const inner = text.slice(1, close < 0 ? text.length : close);
    return splitTopLevel(inner).map((part) => parseStepValue(part, depth + 1));
  }
  if (first === '#') {
    const ref = REFERENCE.exec(text);
    if (ref) return Number(ref[1]);
  }
  const typed = TYPED.exec(text);
  if (typed) {
    const open = typed[0].length - 1;
    const close = matchingParen(text, open);
    if (close === text.length - 1)
      return [typed[1] as string, parseStepValue(text.slice(open + 1, close), depth + 1)];
  }
  if (NUMBER.test(text)) return parseFloat(text);
  return text;
}

interface RecordText {
  expressId: number;
  type: string;
  /** The text between the record's outer parentheses. */
  body: string;
}

function recordParts(text: string): RecordText | null {
  const head = HEAD.exec(text);
  if (!head) return null;
  const expressId = Number(head[1]);
  if (!Number.isSafeInteger(expressId) || expressId <= 0 || expressId > MAX_EXPRESS_ID) return null;
  let i = head[0].length;
  for (;;) {
    while (i < text.length && /\s/.test(text[i] as string)) i += 1;
    if (text[i] === '/' && text[i + 1] === '*') i = commentEnd(text, i);
    else break;
  }
  if (text[i] !== '(') return null;
  const close = matchingParen(text, i);
  if (close < 0) return null;
  return { expressId, type: (head[2] as string).toUpperCase(), body: text.slice(i + 1, close) };
}

/** A record's STEP text parsed whole; null when it is not a record. */
export function parseRecordText(text: string): StepEntity | null {
  const parts = recordParts(text);
  if (!parts) return null;
  const attributes: unknown[] = [];
  const enumAttrIndices: number[] = [];
  splitTopLevel(parts.body).forEach((attr, index) => {
    if (ENUM.test(attr.trim())) enumAttrIndices.push(index);
    attributes.push(parseStepValue(attr));
  });
  const entity: StepEntity = { expressId: parts.expressId, type: parts.type, attributes };
  if (enumAttrIndices.length > 0) entity.enumAttrIndices = enumAttrIndices;
  return entity;
}

/** Parses records of a byte source by their references. */
export class EntityExtractor {
  constructor(private readonly source: ByteSource) {}

  private text(ref: EntityRef): string {
    return this.source.decodeUtf8(ref.byteOffset, ref.byteOffset + ref.byteLength);
  }

  /** The record parsed whole; null (and a log line) when it cannot be read. */
  extractEntity(ref: EntityRef): StepEntity | null {
    try {
      return parseRecordText(this.text(ref));
    } catch (err) {
      console.warn(`Failed to extract entity #${ref.expressId} (${ref.type}):`, err);
      return null;
    }
  }

  /** One attribute of the record, parsing no further than it; null when absent or unreadable. */
  extractAttribute(ref: EntityRef, position: number): unknown {
    try {
      const parts = recordParts(this.text(ref));
      if (!parts || position < 0) return null;
      const attrs = splitTopLevel(parts.body, position + 1);
      const wanted = attrs[position];
      return wanted === undefined ? null : parseStepValue(wanted);
    } catch (err) {
      console.warn(`Failed to extract entity #${ref.expressId} (${ref.type}):`, err);
      return null;
    }
  }
}
