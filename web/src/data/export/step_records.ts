// The records of a STEP file as the exporters handle them: each one's id, class and the raw text
// of its argument list, kept as text so that the arguments no edit touches are written back as
// they were.
// Strings (with doubled quotes) and comments are never read as references or separators.

export interface StepRecord {
  id: number;
  /** The class name in upper case, as files spell it. */
  type: string;
  /** The text between the outer parentheses. */
  args: string;
  /**
   * Where the record stood in the text it was read from: the start of "#", the end after
   * ";", and its place among the records read. Absent for a record made or changed since.
   */
  span?: { start: number; end: number; seq: number };
}

export interface StepDocument {
  /** Everything before the first record of the data section, "DATA;" included. */
  head: string;
  records: StepRecord[];
  /** Ids that occur more than once; the last record with such an id is the one kept. */
  duplicates: number[];
  /** Everything after the last record: "ENDSEC;", the end line and any later section. */
  tail: string;
}

const QUOTE = 0x27;
const HASH = 0x23;

function stringEnd(text: string, at: number): number {
  let i = at + 1;
  while (i < text.length) {
    if (text.charCodeAt(i) === QUOTE) {
      if (text.charCodeAt(i + 1) === QUOTE) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i += 1;
  }
  return text.length;
}

function commentEnd(text: string, at: number): number {
  const end = text.indexOf('*/', at + 2);
  return end < 0 ? text.length : end + 2;
}

function skipBlank(text: string, at: number): number {
  let i = at;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c <= 0x20) i += 1;
    else if (c === 0x2f && text.charCodeAt(i + 1) === 0x2a) i = commentEnd(text, i);
    else break;
  }
  return i;
}

/** Where the data section's records start, just after "DATA;"; −1 when there is none. */
export function dataStart(text: string): number {
  const match = /(^|[\s;])DATA\s*;/i.exec(text);
  return match ? match.index + match[0].length : -1;
}

// The end of the argument list that opens at `open`: the ")" before the record's ";". Strings
// are jumped over with indexOf, so only quotes and semicolons are looked at one by one.
function argsEnd(text: string, open: number, comments: boolean): number {
  if (comments) return slowArgsEnd(text, open);
  let k = open + 1;
  for (;;) {
    const semi = text.indexOf(';', k);
    if (semi < 0) return -1;
    let quote = text.indexOf("'", k);
    if (quote < 0 || quote > semi) {
      const close = text.lastIndexOf(')', semi);
      return close > open ? close : -1;
    }
    // Inside a string: find its end (a quote not doubled), then go on after it.
    for (;;) {
      const next = text.indexOf("'", quote + 1);
      if (next < 0) return -1;
      if (text.charCodeAt(next + 1) === QUOTE) {
        quote = next + 1;
        continue;
      }
      k = next + 1;
      break;
    }
  }
}

function slowArgsEnd(text: string, open: number): number {
  let depth = 0;
  let k = open;
  while (k < text.length) {
    const c = text.charCodeAt(k);
    if (c === QUOTE) {
      k = stringEnd(text, k);
      continue;
    }
    if (c === 0x2f && text.charCodeAt(k + 1) === 0x2a) {
      k = commentEnd(text, k);
      continue;
    }
    if (c === 0x28) depth += 1;
    else if (c === 0x29) {
      depth -= 1;
      if (depth === 0) return k;
    }
    k += 1;
  }
  return -1;
}

/** Reads the records of a whole STEP text. */
export function readStepDocument(text: string): StepDocument {
  const start = dataStart(text);
  if (start < 0) return { head: text, records: [], duplicates: [], tail: '' };
  const head = text.slice(0, start);
  const comments = text.indexOf('/*', start) >= 0;
  // Ids mostly ascend: only an id at or below the highest so far can repeat one, so the map
  // that finds repeats is filled only once ids stop ascending.
  let byId: Map<number, number> | null = null;
  let highest = -1;
  const records: (StepRecord | null)[] = [];
  const duplicates: number[] = [];
  let dropped = 0;
  let i = start;
  for (;;) {
    i = skipBlank(text, i);
    if (i >= text.length || text.charCodeAt(i) !== HASH) break;
    const from = i;
    let j = i + 1;
    let id = 0;
    while (j < text.length) {
      const d = text.charCodeAt(j) - 0x30;
      if (d < 0 || d > 9) break;
      id = id * 10 + d;
      j += 1;
    }
    j = skipBlank(text, j);
    if (text.charCodeAt(j) !== 0x3d /* = */) break;
    j = skipBlank(text, j + 1);
    const open = text.indexOf('(', j);
    if (open < 0) break;
    let type = text.slice(j, open);
    if (!/^[A-Z0-9_]+$/.test(type)) type = type.trim().toUpperCase();
    const close = argsEnd(text, open, comments);
    if (close < 0) break;
    const semi = text.indexOf(';', close);
    i = semi < 0 ? text.length : semi + 1;
    const record: StepRecord = {
      id,
      type,
      args: text.slice(open + 1, close),
      span: { start: from, end: i, seq: records.length },
    };
    if (id > highest) highest = id;
    else {
      if (byId === null) {
        byId = new Map();
        for (let n = 0; n < records.length; n++) byId.set(records[n]!.id, n);
      }
      const seen = byId.get(id);
      if (seen !== undefined && records[seen] !== null) {
        duplicates.push(id);
        records[seen] = null;
        dropped += 1;
      }
    }
    byId?.set(id, records.length);
    records.push(record);
  }
  return {
    head,
    records:
      dropped === 0
        ? (records as StepRecord[])
        : records.filter((r): r is StepRecord => r !== null),
    duplicates: [...new Set(duplicates)],
    tail: text.slice(i),
  };
}

/**
 * The lines of `records`, each one as it stood in `source` when it is unchanged there: runs of
 * records that followed each other in the source are copied as one piece.
 */
export function recordsText(records: readonly StepRecord[], source: string | null): string {
  const parts: string[] = [];
  let runStart = -1;
  let runEnd = -1;
  let runSeq = -2;
  const flush = (): void => {
    if (runStart >= 0) parts.push(source!.slice(runStart, runEnd), '\n');
    runStart = -1;
  };
  for (const r of records) {
    const span = source === null ? undefined : r.span;
    if (span && span.end <= source!.length) {
      if (runStart >= 0 && span.seq === runSeq + 1) {
        runEnd = span.end;
        runSeq = span.seq;
        continue;
      }
      flush();
      runStart = span.start;
      runEnd = span.end;
      runSeq = span.seq;
      continue;
    }
    flush();
    parts.push(recordLine(r), '\n');
  }
  flush();
  return parts.join('');
}

/** Splits an argument list (or a list's inside) at its top-level commas. */
export function splitArgs(args: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let from = 0;
  let i = 0;
  while (i < args.length) {
    const c = args.charCodeAt(i);
    if (c === QUOTE) {
      i = stringEnd(args, i);
      continue;
    }
    if (c === 0x28) depth += 1;
    else if (c === 0x29) depth -= 1;
    else if (c === 0x2c && depth === 0) {
      parts.push(args.slice(from, i).trim());
      from = i + 1;
    }
    i += 1;
  }
  const last = args.slice(from).trim();
  if (last !== '' || parts.length > 0) parts.push(last);
  return parts;
}

/**
 * Calls `visit` with every id a text refers to, in order, strings skipped, until it returns
 * true; answers whether one did. The one scanner behind `refsIn` and the exporters' early-out
 * checks, which must agree on what counts as a reference.
 */
export function someRefIn(text: string, visit: (id: number) => boolean): boolean {
  let i = text.indexOf('#');
  if (i < 0) return false;
  let quote = text.indexOf("'");
  while (i >= 0) {
    if (quote >= 0 && quote < i) {
      // Skip the string that starts at `quote`, then look again from after it.
      let end = quote;
      for (;;) {
        end = text.indexOf("'", end + 1);
        if (end < 0) return false;
        if (text.charCodeAt(end + 1) === QUOTE) {
          end += 1;
          continue;
        }
        break;
      }
      quote = text.indexOf("'", end + 1);
      if (i < end) i = text.indexOf('#', end + 1);
      continue;
    }
    let j = i + 1;
    let id = 0;
    while (j < text.length) {
      const d = text.charCodeAt(j) - 0x30;
      if (d < 0 || d > 9) break;
      id = id * 10 + d;
      j += 1;
    }
    if (j > i + 1 && visit(id)) return true;
    i = text.indexOf('#', j);
  }
  return false;
}

/** Every id a text refers to, in order, strings skipped. */
export function refsIn(text: string): number[] {
  const out: number[] = [];
  someRefIn(text, (id) => {
    out.push(id);
    return false;
  });
  return out;
}

/** Whether a text holds any reference outside strings (cheaper than listing them). */
export function hasRef(text: string): boolean {
  if (text.indexOf('#') < 0) return false;
  return refsIn(text).length > 0;
}

/** The id of a slot that is exactly one reference, else null. */
export function refOfSlot(slot: string): number | null {
  return /^#\d+$/.test(slot) ? Number(slot.slice(1)) : null;
}

/** The ids of a slot that is a flat list of references ("(#1,#2)"); null for anything else. */
export function refListOfSlot(slot: string): number[] | null {
  if (!slot.startsWith('(') || !slot.endsWith(')')) return null;
  const inner = slot.slice(1, -1).trim();
  if (inner === '') return [];
  const out: number[] = [];
  for (const part of splitArgs(inner)) {
    const id = refOfSlot(part);
    if (id === null) return null;
    out.push(id);
  }
  return out;
}

export function refList(ids: readonly number[]): string {
  return `(${ids.map((id) => `#${id}`).join(',')})`;
}

/** A quoted STEP string; the quote is doubled and characters outside ASCII are encoded. */
export function stepString(value: string): string {
  let out = "'";
  for (const ch of value) {
    const code = ch.codePointAt(0)!;
    if (ch === "'") out += "''";
    else if (ch === '\\') out += '\\\\';
    else if (code >= 0x20 && code < 0x7f) out += ch;
    else if (code <= 0xffff)
      out += `\\X2\\${code.toString(16).toUpperCase().padStart(4, '0')}\\X0\\`;
    else out += `\\X4\\${code.toString(16).toUpperCase().padStart(8, '0')}\\X0\\`;
  }
  return `${out}'`;
}

/** The text of a slot that is a quoted string, decoded of doubled quotes only; else null. */
export function plainStringOf(slot: string): string | null {
  if (slot.length < 2 || !slot.startsWith("'") || !slot.endsWith("'")) return null;
  return slot.slice(1, -1).replace(/''/g, "'");
}

export function recordLine(r: StepRecord): string {
  return `#${r.id}=${r.type}(${r.args});`;
}

/** The 64 characters of the 22-character IFC GlobalId encoding. */
const GUID_CHARS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$';

/** A new GlobalId: 128 random bits in the 22-character encoding. */
export function newGlobalId(random: (bytes: Uint8Array) => Uint8Array = fillRandom): string {
  const bytes = random(new Uint8Array(16));
  let n = 0n;
  for (const b of bytes) n = (n << 8n) | BigInt(b);
  let out = '';
  for (let i = 0; i < 22; i++) {
    out = GUID_CHARS[Number(n & 63n)]! + out;
    n >>= 6n;
  }
  return out;
}

function fillRandom(bytes: Uint8Array): Uint8Array {
  const out = new Uint8Array(bytes.length);
  globalThis.crypto.getRandomValues(out);
  return out;
}

/** The text of a document: its head, one record per line, then its tail. */
export function writeStepDocument(doc: StepDocument, source: string | null = null): string {
  const tail = doc.tail === '' ? 'ENDSEC;\nEND-ISO-10303-21;\n' : doc.tail;
  return `${doc.head.trimEnd()}\n${recordsText(doc.records, source)}${tail}`;
}
