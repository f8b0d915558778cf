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

const RECORD = /^(\s*#(\d+)\s*=\s*)([A-Za-z_][A-Za-z0-9_]*)\s*\(([\s\S]*)\)\s*;\s*$/;

/** The parts of one simple record, or null for anything else (complex instances included). */
export function readRecord(line: string): RecordParts | null {
  const m = RECORD.exec(line);
  if (!m) return null;
  return { prefix: m[1]!, id: Number(m[2]), keyword: m[3]!, args: m[4]! };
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
  let pending = '';
  let start = 0;
  const n = data.length;
  for (let i = 0; i < n; i++) {
    const c = data.charCodeAt(i);
    if (c === 0x27) {
      i++;
      while (i < n && !(data.charCodeAt(i) === 0x27 && data.charCodeAt(i + 1) !== 0x27)) {
        i += data.charCodeAt(i) === 0x27 ? 2 : 1;
      }
    } else if (c === 0x2f && data.charCodeAt(i + 1) === 0x2a) {
      pending += data.slice(start, i);
      const end = data.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 1;
      start = i + 1;
    } else if (c === 0x3b) {
      const record = (pending + data.slice(start, i + 1)).trim();
      if (record) out.push(record);
      pending = '';
      start = i + 1;
    }
  }
  const rest = (pending + data.slice(start)).trim();
  if (rest) out.push(rest);
  return out;
}
