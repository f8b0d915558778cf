// STEP text helpers of the record converter: one record line read into id, keyword and
// top-level arguments, references outside strings, and a whole DATA section cut into records.

export interface RecordParts {
  /** Everything before the keyword ("#12=" or "#12 = "). */
  prefix: string;
  id: number;
  /** The keyword as written. */
  keyword: string;
  /** The text between the outer parentheses. */
  args: string;
}

const isBlank = (c: number): boolean => c === 0x20 || (c >= 0x09 && c <= 0x0d);
const isWord = (c: number): boolean =>
  (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f || (c >= 0x30 && c <= 0x39);

/** Where "#id = KEYWORD(" ends (the offset after "("), with the id and keyword; null otherwise. */
export function readHead(
  line: string,
): { id: number; keyword: string; prefixEnd: number; open: number } | null {
  const n = line.length;
  let i = 0;
  while (i < n && isBlank(line.charCodeAt(i))) i++;
  if (line.charCodeAt(i) !== 0x23) return null;
  i++;
  const digits = i;
  let id = 0;
  while (i < n && line.charCodeAt(i) >= 0x30 && line.charCodeAt(i) <= 0x39) {
    id = id * 10 + (line.charCodeAt(i) - 0x30);
    i++;
  }
  if (i === digits) return null;
  while (i < n && isBlank(line.charCodeAt(i))) i++;
  if (line.charCodeAt(i) !== 0x3d) return null;
  i++;
  while (i < n && isBlank(line.charCodeAt(i))) i++;
  const prefixEnd = i;
  const first = line.charCodeAt(i);
  if (!(isWord(first) && !(first >= 0x30 && first <= 0x39))) return null;
  while (i < n && isWord(line.charCodeAt(i))) i++;
  const keyword = line.slice(prefixEnd, i);
  while (i < n && isBlank(line.charCodeAt(i))) i++;
  if (line.charCodeAt(i) !== 0x28) return null;
  return { id, keyword, prefixEnd, open: i };
}

/** The parts of one simple record, or null for anything else (complex instances included). */
export function readRecord(line: string): RecordParts | null {
  const head = readHead(line);
  if (!head) return null;
  let end = line.length;
  while (end > 0 && isBlank(line.charCodeAt(end - 1))) end--;
  if (line.charCodeAt(end - 1) !== 0x3b) return null;
  end--;
  while (end > 0 && isBlank(line.charCodeAt(end - 1))) end--;
  if (line.charCodeAt(end - 1) !== 0x29 || end - 1 <= head.open) return null;
  return {
    prefix: line.slice(0, head.prefixEnd),
    id: head.id,
    keyword: head.keyword,
    args: line.slice(head.open + 1, end - 1),
  };
}

/** The arguments split at top-level commas, or null when quotes or parentheses do not balance. */
export function splitArguments(args: string): string[] | null {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  let i = 0;
  const n = args.length;
  if (args.trim() === '') return [];
  while (i < n) {
    const c = args.charCodeAt(i);
    if (c === 0x27) {
      // A quoted string; a doubled quote stays inside it.
      i++;
      for (;;) {
        if (i >= n) return null;
        if (args.charCodeAt(i) === 0x27) {
          if (args.charCodeAt(i + 1) === 0x27) i += 2;
          else break;
        } else i++;
      }
    } else if (c === 0x28) depth++;
    else if (c === 0x29) {
      if (--depth < 0) return null;
    } else if (c === 0x2c && depth === 0) {
      out.push(args.slice(start, i));
      start = i + 1;
    }
    i++;
  }
  if (depth !== 0) return null;
  out.push(args.slice(start));
  return out;
}

/** The ids a text refers to with "#n", strings skipped. */
export function referencedIds(text: string): number[] {
  const out: number[] = [];
  const n = text.length;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x27) {
      i++;
      while (i < n && !(text.charCodeAt(i) === 0x27 && text.charCodeAt(i + 1) !== 0x27)) {
        i += text.charCodeAt(i) === 0x27 ? 2 : 1;
      }
    } else if (c === 0x23) {
      let j = i + 1;
      let v = 0;
      while (j < n && text.charCodeAt(j) >= 0x30 && text.charCodeAt(j) <= 0x39) {
        v = v * 10 + (text.charCodeAt(j) - 0x30);
        j++;
      }
      if (j > i + 1) out.push(v);
      i = j - 1;
    }
  }
  return out;
}

/** The "#n" members of a list argument "(#1,#2)", or null when it is not a list of references. */
export function referenceList(value: string): number[] | null {
  const inner = /^\s*\(([\s\S]*)\)\s*$/.exec(value)?.[1];
  if (inner === undefined) return null;
  const out: number[] = [];
  for (const part of inner.split(',')) {
    const m = /^\s*#(\d+)\s*$/.exec(part);
    if (!m) return null;
    out.push(Number(m[1]));
  }
  return out;
}

/** The id of a single reference argument "#n", else null. */
export function referenceOf(value: string): number | null {
  const m = /^\s*#(\d+)\s*$/.exec(value);
  return m ? Number(m[1]) : null;
}

/** The records of a DATA section, each through its ";"; strings are respected, comments left out. */
export function splitRecords(data: string): string[] {
  const out: string[] = [];
  const stops = /['/;]/g;
  let pending = '';
  let start = 0;
  const n = data.length;
  const push = (record: string): void => {
    const trimmed = record.trim();
    if (trimmed) out.push(trimmed);
  };
  for (;;) {
    const m = stops.exec(data);
    if (!m) break;
    const i = m.index;
    const c = data.charCodeAt(i);
    if (c === 0x27) {
      // To the closing quote; a doubled quote stays inside the string.
      let j = i + 1;
      for (;;) {
        j = data.indexOf("'", j);
        if (j < 0 || data.charCodeAt(j + 1) !== 0x27) break;
        j += 2;
      }
      stops.lastIndex = j < 0 ? n : j + 1;
    } else if (c === 0x2f) {
      if (data.charCodeAt(i + 1) !== 0x2a) continue;
      pending += data.slice(start, i);
      const end = data.indexOf('*/', i + 2);
      start = end < 0 ? n : end + 2;
      stops.lastIndex = start;
    } else {
      push(pending + data.slice(start, i + 1));
      pending = '';
      start = i + 1;
    }
    if (stops.lastIndex >= n) break;
  }
  push(pending + data.slice(start));
  return out;
}
