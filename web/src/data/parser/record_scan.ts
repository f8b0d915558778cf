// The record rules of the STEP entity scan, over bytes: which "#id = KEYWORD(...);" records a file
// holds, which it refuses for an oversized id, and whether some record had to be dropped.
//
// The scan worker and the main-thread tokenizer must accept and refuse exactly the same records,
// so both run this one function. The worker gets it as text (`createRecordScanner.toString()`),
// which is why the function is self-contained: every constant and helper lives inside its body and
// it reaches nothing outside it (a test runs the text in an empty scope to keep it so).

/** The scanner's cursor. `next()` moves to the following stored record and fills the fields. */
export interface RecordScanner {
  /** False once the scan is over. */
  next(): boolean;
  /** The current record: id, offset of its "#", length through its ";", 1-based line, keyword. */
  id: number;
  offset: number;
  length: number;
  line: number;
  type: string;
  /** Records refused so far for an id above 4,294,967,295. */
  oversized: number;
  /** 1 once a record was dropped, a literal or comment never closed or a declaration was cut. */
  malformed: 0 | 1;
}

interface KeywordEntry {
  text: string;
  next: KeywordEntry | undefined;
}

export function createRecordScanner(bytes: Uint8Array): RecordScanner {
  const HASH = 0x23;
  const QUOTE = 0x27;
  const LPAREN = 0x28;
  const RPAREN = 0x29;
  const STAR = 0x2a;
  const COMMA = 0x2c;
  const SLASH = 0x2f;
  const SEMI = 0x3b;
  const EQUALS = 0x3d;
  const BACKSLASH = 0x5c;
  const UPPER_S = 0x53;
  const LF = 0x0a;
  const CR = 0x0d;
  const MAX_ID = 4294967295;
  const n = bytes.length;
  // The bytes the walk through a record's arguments stops at.
  const WALK_STOPS = new Uint8Array(256);
  WALK_STOPS[QUOTE] = WALK_STOPS[SLASH] = WALK_STOPS[EQUALS] = WALK_STOPS[SEMI] = 1;

  // Keyword strings are made once per distinct keyword: the key is a hash of the length and the
  // upper-cased bytes; entries under one key are chained and a hit is taken only after the
  // bytes compare equal, so two keywords with the same hash stay apart.
  const keywords = new Map<number, KeywordEntry>();

  let pos = 0;
  let ended = false;
  // Lines are counted only when a record is stored (record offsets ascend), by jumping from one
  // LF to the next: `line` is the line of every byte before `nextLf`.
  let nextLf = bytes.indexOf(LF);
  if (nextLf < 0) nextLf = n;
  let line = 1;

  const scanner: RecordScanner = {
    next,
    id: 0,
    offset: 0,
    length: 0,
    line: 0,
    type: '',
    oversized: 0,
    malformed: 0,
  };

  function isSpace(b: number): boolean {
    return b === 0x20 || (b >= 0x09 && b <= 0x0d);
  }

  function opensComment(i: number): boolean {
    return bytes[i] === SLASH && i + 1 < n && bytes[i + 1] === STAR;
  }

  /** Index after the "*\/" closing the comment opened at `i`; -1 when it never closes. */
  function commentEnd(i: number): number {
    let j = i + 2;
    for (;;) {
      j = bytes.indexOf(STAR, j);
      if (j < 0 || j + 1 >= n) return -1;
      if (bytes[j + 1] === SLASH) return j + 2;
      j++;
    }
  }

  /** A quote right after the three bytes "\S\" is text of the string opened at `open`. */
  function isPageQuote(open: number, q: number): boolean {
    return (
      q - 3 > open &&
      bytes[q - 1] === BACKSLASH &&
      bytes[q - 2] === UPPER_S &&
      bytes[q - 3] === BACKSLASH
    );
  }

  /** Index after the string literal opened at `open`; -1 when it never closes. */
  function stringEnd(open: number): number {
    let q = open + 1;
    for (;;) {
      q = bytes.indexOf(QUOTE, q);
      if (q < 0) return -1;
      if (isPageQuote(open, q)) {
        q++;
      } else if (q + 1 < n && bytes[q + 1] === QUOTE) {
        q += 2;
      } else {
        return q + 1;
      }
    }
  }

  /** First byte at or after `i` that is not white space or a comment; n at the end; -1 when a
   * comment never closes. */
  function skipTrivia(i: number): number {
    while (i < n) {
      const b = bytes[i]!;
      if (isSpace(b)) {
        i++;
      } else if (b === SLASH && opensComment(i)) {
        i = commentEnd(i);
        if (i < 0) return -1;
      } else {
        return i;
      }
    }
    return n;
  }

  /** The scan cannot go on: a literal or comment that never closes, or a cut declaration. */
  function endMalformed(): false {
    scanner.malformed = 1;
    ended = true;
    pos = n;
    return false;
  }

  function keyword(start: number, end: number): string {
    const len = end - start;
    let hash = len;
    for (let i = start; i < end; i++) {
      let c = bytes[i]!;
      if (c >= 0x61 && c <= 0x7a) c -= 0x20;
      hash = (Math.imul(hash, 31) + c) | 0;
    }
    // The hash began at the length; 30 bits of it keep the key a small integer, and the chain
    // compares length and bytes.
    const key = hash & 0x3fffffff;
    const head = keywords.get(key);
    for (let e = head; e !== undefined; e = e.next) {
      if (e.text.length !== len) continue;
      let same = true;
      for (let k = 0; k < len; k++) {
        let c = bytes[start + k]!;
        if (c >= 0x61 && c <= 0x7a) c -= 0x20;
        if (e.text.charCodeAt(k) !== c) {
          same = false;
          break;
        }
      }
      if (same) return e.text;
    }
    let text = '';
    for (let i = start; i < end; i++) {
      const c = bytes[i]!;
      text += String.fromCharCode(c >= 0x61 && c <= 0x7a ? c - 0x20 : c);
    }
    keywords.set(key, { text, next: head });
    return text;
  }

  /** The ")" balancing the "(" at `open`; -1 when the parentheses do not balance before the end,
   * an unclosed literal or comment, or an "=" outside strings (the next declaration). */
  function balancingParen(open: number): number {
    let depth = 0;
    let i = open;
    while (i < n) {
      const b = bytes[i]!;
      if (b === LPAREN) {
        depth++;
        i++;
      } else if (b === RPAREN) {
        if (--depth === 0) return i;
        i++;
      } else if (b === QUOTE) {
        i = stringEnd(i);
        if (i < 0) return -1;
      } else if (b === SLASH && opensComment(i)) {
        i = commentEnd(i);
        if (i < 0) return -1;
      } else if (b === EQUALS) {
        return -1;
      } else {
        i++;
      }
    }
    return -1;
  }

  /** Where scanning resumes after an unescaped apostrophe: the next "#<digits> =" (spaces or tabs
   * before "=") that begins a line or follows a ";"; the end when there is none. */
  function nextDeclarationAfter(from: number): number {
    let h = from;
    for (;;) {
      h = bytes.indexOf(HASH, h);
      if (h < 0) return n;
      const before = bytes[h - 1];
      if (before === LF || before === CR || before === SEMI) {
        let j = h + 1;
        while (j < n && bytes[j]! >= 0x30 && bytes[j]! <= 0x39) j++;
        if (j > h + 1) {
          while (j < n && (bytes[j] === 0x20 || bytes[j] === 0x09)) j++;
          if (bytes[j] === EQUALS) return h;
        }
      }
      h++;
    }
  }

  /** Where a string in a record's arguments ends: past its closing quote, -1 if it never closes,
   * or -2 - q for a lone apostrophe at q. A quote closes the string only before "," or ")" (trivia
   * between allowed) or line breaks and a further quote, so an apostrophe left unescaped in the
   * text is not taken for its end. */
  function argumentStringEnd(open: number): number {
    let q = open + 1;
    for (;;) {
      q = bytes.indexOf(QUOTE, q);
      if (q < 0) return -1;
      if (isPageQuote(open, q)) {
        q++;
        continue;
      }
      if (q + 1 < n && bytes[q + 1] === QUOTE) {
        q += 2;
        continue;
      }
      const after = skipTrivia(q + 1);
      if (after < 0) return -1;
      if (after < n && (bytes[after] === COMMA || bytes[after] === RPAREN)) return q + 1;
      let k = q + 1;
      while (k < n && (bytes[k] === LF || bytes[k] === CR)) k++;
      if (k > q + 1 && k < n && bytes[k] === QUOTE) return q + 1;
      return -2 - q;
    }
  }

  function store(hash: number, semi: number, id: number, type: string): true {
    while (nextLf < hash) {
      line++;
      nextLf = bytes.indexOf(LF, nextLf + 1);
      if (nextLf < 0) nextLf = n;
    }
    scanner.id = id;
    scanner.offset = hash;
    scanner.length = semi - hash + 1;
    scanner.line = line;
    scanner.type = type;
    pos = semi + 1;
    return true;
  }

  /** A declared record without a ";" of its own: dropped; scanning resumes after its balancing
   * ")" when there is one, else just after its "#". */
  function drop(hash: number, balance: number): false {
    scanner.malformed = 1;
    pos = balance >= 0 ? balance + 1 : hash + 1;
    return false;
  }

  /** Tries the record whose "#" is at `hash`; true when one was stored, else `pos` is where
   * scanning goes on. */
  function tryRecord(hash: number): boolean {
    let i = hash + 1;
    let id = 0;
    while (i < n) {
      const d = bytes[i]! - 0x30;
      if (d < 0 || d > 9) break;
      id = id * 10 + d;
      i++;
    }
    if (i === hash + 1) {
      pos = i;
      return false;
    }
    i = skipTrivia(i);
    if (i < 0 || i >= n) return endMalformed();
    if (bytes[i] !== EQUALS) {
      pos = i;
      return false;
    }
    i++;
    // Digit runs beyond 2^53 lose precision but stay above the bound.
    if (id > MAX_ID) {
      scanner.oversized++;
      pos = i;
      return false;
    }
    i = skipTrivia(i);
    if (i < 0 || i >= n) return endMalformed();
    const first = bytes[i]! | 0x20;
    if (first < 0x61 || first > 0x7a) {
      pos = i;
      return false;
    }
    const start = i;
    i++;
    while (i < n) {
      const c = bytes[i]!;
      const lower = c | 0x20;
      if ((lower >= 0x61 && lower <= 0x7a) || (c >= 0x30 && c <= 0x39) || c === 0x5f) i++;
      else break;
    }
    const end = i;
    i = skipTrivia(i);
    if (i < 0 || i >= n) return endMalformed();
    if (bytes[i] !== LPAREN) {
      pos = i;
      return false;
    }
    const open = i;
    const type = keyword(start, end);

    // The walk to the record's own ";", skipping at speed over the bytes that cannot matter.
    let balance = -2; // -2: not looked for yet
    let afterBalance = -1;
    i = open + 1;
    while (i < n) {
      while (i < n && WALK_STOPS[bytes[i]!] === 0) i++;
      if (i >= n) break;
      const b = bytes[i]!;
      if (b === QUOTE) {
        const e = argumentStringEnd(i);
        if (e === -1) return endMalformed();
        if (e < -1) {
          scanner.malformed = 1;
          pos = nextDeclarationAfter(-2 - e + 1);
          return false;
        }
        i = e;
      } else if (b === SLASH) {
        if (!opensComment(i)) {
          i++;
          continue;
        }
        i = commentEnd(i);
        if (i < 0) return endMalformed();
      } else if (b === EQUALS) {
        if (balance === -2) balance = balancingParen(open);
        return drop(hash, balance);
      } else {
        // A ";": the record's own when the last byte before it that is not white space is ")".
        let k = i - 1;
        while (isSpace(bytes[k]!)) k--;
        if (bytes[k] === RPAREN) return store(hash, i, id, type);
        if (balance === -2) {
          balance = balancingParen(open);
          afterBalance = balance >= 0 ? skipTrivia(balance + 1) : -1;
        }
        if (afterBalance === i) return store(hash, i, id, type);
        i++;
      }
    }
    if (balance === -2) balance = balancingParen(open);
    return drop(hash, balance);
  }

  function next(): boolean {
    while (!ended && pos < n) {
      const b = bytes[pos]!;
      if (b === HASH) {
        if (tryRecord(pos)) return true;
      } else if (b === QUOTE) {
        pos = stringEnd(pos);
        if (pos < 0) return endMalformed();
      } else if (b === SLASH && opensComment(pos)) {
        pos = commentEnd(pos);
        if (pos < 0) return endMalformed();
      } else {
        pos++;
      }
    }
    ended = true;
    return false;
  }

  return scanner;
}
