// Byte-level readers that pick single attributes out of one STEP record without parsing it whole:
// attribute spans found by counting top-level commas (quoted strings and comments skipped), and
// strict readers for a quoted string, one reference or a plain list of references.

const QUOTE = 0x27;
const SLASH = 0x2f;
const STAR = 0x2a;
const OPEN = 0x28;
const CLOSE = 0x29;
const COMMA = 0x2c;
const SEMICOLON = 0x3b;
const HASH = 0x23;
const DOLLAR = 0x24;

function isBlank(c: number): boolean {
  return c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d || c === 0x0c || c === 0x0b;
}

function isDigit(c: number): boolean {
  return c >= 0x30 && c <= 0x39;
}

// The index after the string literal opened at `at` (doubled quotes stay inside); `end` when it
// never closes.
function stringEnd(bytes: Uint8Array, at: number, end: number): number {
  let i = at + 1;
  while (i < end) {
    if (bytes[i] === QUOTE) {
      if (bytes[i + 1] === QUOTE && i + 1 < end) i += 2;
      else return i + 1;
    } else i += 1;
  }
  return end;
}

function commentEnd(bytes: Uint8Array, at: number, end: number): number {
  for (let i = at + 2; i + 1 < end; i++)
    if (bytes[i] === STAR && bytes[i + 1] === SLASH) return i + 2;
  return end;
}

/** Skips white space and comments from `at`. */
export function skipTrivia(bytes: Uint8Array, at: number, end: number): number {
  let i = at;
  while (i < end) {
    const c = bytes[i] as number;
    if (isBlank(c)) i += 1;
    else if (c === SLASH && bytes[i + 1] === STAR) i = commentEnd(bytes, i, end);
    else break;
  }
  return i;
}

/** Where one record's attributes were found. */
export interface AttributeSpans {
  /** Start and end (exclusive) of attribute k at 2k and 2k + 1; trivia around it included. */
  spans: Int32Array;
  /** How many attributes were located (up to the number asked for). */
  found: number;
  /** Index of the byte that ended the last located attribute ("," or the closing ")"). */
  stop: number;
  /** True when a comment lay inside the walked part of the record. */
  comment: boolean;
  /** True when the walk reached the record's closing ")". */
  closed: boolean;
}

/**
 * Locates attributes 0..`count`−1 of the record in bytes[start, end): the walk starts after the
 * keyword's "(" and stops once `count` attributes are found or the record closes. Null when the
 * record has no "(" after its keyword.
 */
export function locateAttributes(
  bytes: Uint8Array,
  start: number,
  end: number,
  count: number,
  spans: Int32Array = new Int32Array(count * 2),
): AttributeSpans | null {
  let i = start;
  // "#id", trivia, "=", trivia, keyword, trivia, "(".
  if (bytes[i] !== HASH) return null;
  i += 1;
  while (i < end && isDigit(bytes[i] as number)) i += 1;
  i = skipTrivia(bytes, i, end);
  if (bytes[i] !== 0x3d) return null;
  i = skipTrivia(bytes, i + 1, end);
  while (i < end) {
    const c = bytes[i] as number;
    if ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x7a) i += 1;
    else if (isDigit(c) || c === 0x5f) i += 1;
    else break;
  }
  i = skipTrivia(bytes, i, end);
  if (bytes[i] !== OPEN) return null;
  i += 1;
  let comment = false;
  let found = 0;
  let depth = 0;
  let from = i;
  while (i < end && found < count) {
    const c = bytes[i] as number;
    if (c === QUOTE) {
      i = stringEnd(bytes, i, end);
      continue;
    }
    if (c === SLASH && bytes[i + 1] === STAR) {
      comment = true;
      i = commentEnd(bytes, i, end);
      continue;
    }
    if (c === OPEN) depth += 1;
    else if (c === CLOSE) {
      if (depth === 0) {
        spans[found * 2] = from;
        spans[found * 2 + 1] = i;
        found += 1;
        return { spans, found, stop: i, comment, closed: true };
      }
      depth -= 1;
    } else if (c === COMMA && depth === 0) {
      spans[found * 2] = from;
      spans[found * 2 + 1] = i;
      found += 1;
      if (found === count) return { spans, found, stop: i, comment, closed: false };
      from = i + 1;
    }
    i += 1;
  }
  return { spans, found, stop: i, comment, closed: false };
}

/** The attribute's bytes without the trivia around it, as [start, end). */
export function trimmed(bytes: Uint8Array, start: number, end: number): [number, number] {
  let s = start;
  let e = end;
  while (s < e && isBlank(bytes[s] as number)) s += 1;
  while (e > s && isBlank(bytes[e - 1] as number)) e -= 1;
  return [s, e];
}

/**
 * The inner byte range of an attribute that is one plain quoted string ('…'), or null. The range
 * still holds doubled quotes and STEP escapes.
 */
export function quotedRange(
  bytes: Uint8Array,
  start: number,
  end: number,
): [number, number] | null {
  const [s, e] = trimmed(bytes, start, end);
  if (e - s < 2 || bytes[s] !== QUOTE || bytes[e - 1] !== QUOTE) return null;
  if (stringEnd(bytes, s, e) !== e) return null;
  return [s + 1, e - 1];
}

/** True when the attribute is present: neither "$" nor empty. */
export function isPresent(bytes: Uint8Array, start: number, end: number): boolean {
  const [s, e] = trimmed(bytes, start, end);
  return e > s && !(e - s === 1 && bytes[s] === DOLLAR);
}

// "#digits" in [s, e) exactly; −1 otherwise.
function refAt(bytes: Uint8Array, s: number, e: number): number {
  if (e - s < 2 || bytes[s] !== HASH) return -1;
  let id = 0;
  for (let i = s + 1; i < e; i++) {
    const c = bytes[i] as number;
    if (!isDigit(c)) return -1;
    id = id * 10 + (c - 0x30);
  }
  return id > 0 && id <= 0xffffffff ? id : -1;
}

/** The attribute as exactly one reference; −1 when it is anything else. */
export function readReference(bytes: Uint8Array, start: number, end: number): number {
  const [s, e] = trimmed(bytes, start, end);
  return refAt(bytes, s, e);
}

/**
 * The attribute as a plain list of references or one reference; null when it is anything else
 * ("$", a typed value, a nested list, a reference list with other items).
 */
export function readReferences(bytes: Uint8Array, start: number, end: number): number[] | null {
  const [s, e] = trimmed(bytes, start, end);
  if (e <= s) return null;
  if (bytes[s] === HASH) {
    const one = refAt(bytes, s, e);
    return one < 0 ? null : [one];
  }
  if (bytes[s] !== OPEN || bytes[e - 1] !== CLOSE) return null;
  const out: number[] = [];
  let i = s + 1;
  const inner = e - 1;
  i = skipTrivia(bytes, i, inner);
  if (i === inner) return out;
  for (;;) {
    let j = i;
    while (j < inner && bytes[j] !== COMMA && !isBlank(bytes[j] as number)) j += 1;
    const id = refAt(bytes, i, j);
    if (id < 0) return null;
    out.push(id);
    j = skipTrivia(bytes, j, inner);
    if (j === inner) return out;
    if (bytes[j] !== COMMA) return null;
    i = skipTrivia(bytes, j + 1, inner);
  }
}

/**
 * True when the attribute that ended at `stop` is properly ended: by "," (unless it is the type's
 * last attribute), or by the record's ")" and then ";" with only trivia between.
 */
export function properlyEnded(
  bytes: Uint8Array,
  stop: number,
  end: number,
  last: boolean,
): boolean {
  const c = bytes[stop];
  if (c === COMMA) return !last;
  if (c !== CLOSE) return false;
  const after = skipTrivia(bytes, stop + 1, end);
  return bytes[after] === SEMICOLON;
}
