// XSD regular expressions carried over to the page's own Unicode expressions. XSD patterns match
// the whole value, "^" and "$" are plain characters, "." stops only at line breaks and the class
// escapes read Unicode categories. Character-class subtraction and block escapes have no
// counterpart here; such a pattern is refused rather than approximated, so it never matches
// more than it should.

import { guardRegex } from '../filter/regex_guard';

export type XsdTranslation = { ok: true; source: string } | { ok: false; reason: string };

const NAME_START =
  'A-Za-z_:\\u00C0-\\u00D6\\u00D8-\\u00F6\\u00F8-\\u02FF\\u0370-\\u037D\\u037F-\\u1FFF\\u200C\\u200D\\u2070-\\u218F\\u2C00-\\u2FEF\\u3001-\\uD7FF\\uF900-\\uFDCF\\uFDF0-\\uFFFD';
const NAME_CHAR = `${NAME_START}\\-.0-9\\u00B7\\u0300-\\u036F\\u203F-\\u2040`;

// Inside a class: the members an escape stands for (without brackets).
const CLASS_ESCAPES: Record<string, string> = {
  d: '\\p{Nd}',
  s: ' \\t\\n\\r',
  i: NAME_START,
  c: NAME_CHAR,
};

const SINGLE = new Set([
  'n',
  'r',
  't',
  '\\',
  '|',
  '.',
  '?',
  '*',
  '+',
  '(',
  ')',
  '{',
  '}',
  '-',
  '[',
  ']',
  '^',
  '$',
]);

function escapeLiteral(ch: string): string {
  return /[\\^$.*+?()[\]{}|/-]/.test(ch) ? `\\${ch}` : ch;
}

/** Translates one escape at `p[i] === '\\'`; returns [text, next index] or a reason. */
function escapeAt(
  p: string,
  i: number,
  inClass: boolean,
): { text: string; next: number; negatedSet?: string } | { reason: string } {
  const c = p[i + 1];
  if (c === undefined) return { reason: 'trailing backslash' };
  if (c === 'n') return { text: '\\n', next: i + 2 };
  if (c === 'r') return { text: '\\r', next: i + 2 };
  if (c === 't') return { text: '\\t', next: i + 2 };
  if (SINGLE.has(c)) return { text: escapeLiteral(c), next: i + 2 };
  if (c === 'p' || c === 'P') {
    const m = /^\{([A-Za-z0-9-]+)\}/.exec(p.slice(i + 2));
    if (!m) return { reason: `malformed \\${c} escape` };
    const name = m[1]!;
    if (name.startsWith('Is')) return { reason: `block escape \\${c}{${name}} is not supported` };
    const text = `\\${c}{${name}}`;
    try {
      new RegExp(text, 'u');
    } catch {
      return { reason: `unknown category ${name}` };
    }
    return { text, next: i + 3 + name.length + 1 };
  }
  const lower = c.toLowerCase();
  if (lower === 'd' || lower === 's' || lower === 'i' || lower === 'c' || lower === 'w') {
    const negated = c !== lower;
    if (lower === 'w') {
      // Everything but punctuation, separators and others.
      const members = '\\p{P}\\p{Z}\\p{C}';
      if (!negated) {
        if (inClass) return { reason: '\\w inside a character class is not supported' };
        return { text: `[^${members}]`, next: i + 2 };
      }
      return inClass ? { text: members, next: i + 2 } : { text: `[${members}]`, next: i + 2 };
    }
    const members = CLASS_ESCAPES[lower]!;
    if (!negated)
      return inClass ? { text: members, next: i + 2 } : { text: `[${members}]`, next: i + 2 };
    if (inClass) return { reason: `\\${c} inside a character class is not supported` };
    return { text: `[^${members}]`, next: i + 2 };
  }
  return { reason: `unknown escape \\${c}` };
}

/** The Unicode expression source of an XSD pattern, anchored to the whole value. */
export function translateXsdPattern(pattern: string): XsdTranslation {
  if (pattern === '') return { ok: false, reason: 'empty pattern' };
  let out = '';
  let i = 0;
  while (i < pattern.length) {
    const ch = pattern[i]!;
    if (ch === '\\') {
      const e = escapeAt(pattern, i, false);
      if ('reason' in e) return { ok: false, reason: e.reason };
      out += e.text;
      i = e.next;
    } else if (ch === '[') {
      let j = i + 1;
      let cls = '[';
      if (pattern[j] === '^') {
        cls += '^';
        j++;
      }
      let first = true;
      let closed = false;
      while (j < pattern.length) {
        const c = pattern[j]!;
        if (c === ']' && !first) {
          closed = true;
          j++;
          break;
        }
        if (c === '-' && pattern[j + 1] === '[')
          return { ok: false, reason: 'character-class subtraction is not supported' };
        if (c === '[') return { ok: false, reason: 'nested character class' };
        if (c === '\\') {
          const e = escapeAt(pattern, j, true);
          if ('reason' in e) return { ok: false, reason: e.reason };
          cls += e.text;
          j = e.next;
        } else {
          cls += c === '/' ? '\\/' : c;
          j++;
        }
        first = false;
      }
      if (!closed) return { ok: false, reason: 'unterminated character class' };
      out += `${cls}]`;
      i = j;
    } else if (ch === '.') {
      out += '[^\\n\\r]';
      i++;
    } else if (ch === '^' || ch === '$' || ch === '/') {
      out += `\\${ch}`;
      i++;
    } else if (ch === '(' && pattern[i + 1] === '?') {
      return { ok: false, reason: 'group modifiers are not XSD syntax' };
    } else {
      out += ch;
      i++;
    }
  }
  const source = `^(?:${out})$`;
  try {
    new RegExp(source, 'u');
  } catch (err) {
    return { ok: false, reason: err instanceof Error ? err.message : 'invalid pattern' };
  }
  return { ok: true, source };
}

export type CompiledPattern =
  | { ok: true; regex: RegExp }
  | { ok: false; kind: 'unsafe' | 'unsupported' | 'invalid'; message: string };

const compiled = new Map<string, CompiledPattern>();

/**
 * The guard's verdict, then the translation. A refused pattern logs the guard's text once; the
 * caller treats every refusal as matching nothing.
 */
export function compileXsdPattern(pattern: string, caseInsensitive = false): CompiledPattern {
  const key = `${caseInsensitive ? 'i' : 's'}${pattern}`;
  const known = compiled.get(key);
  if (known) return known;
  let result: CompiledPattern;
  const guard = guardRegex(pattern);
  if (!guard.ok) {
    console.warn(guard.message);
    result = { ok: false, kind: 'unsafe', message: guard.message };
  } else {
    const t = translateXsdPattern(pattern);
    if (!t.ok)
      result = {
        ok: false,
        kind: t.reason.includes('not supported') ? 'unsupported' : 'invalid',
        message: `pattern ${JSON.stringify(pattern)} cannot be used: ${t.reason}`,
      };
    else result = { ok: true, regex: new RegExp(t.source, caseInsensitive ? 'iu' : 'u') };
  }
  if (compiled.size > 1000) compiled.clear();
  compiled.set(key, result);
  return result;
}
