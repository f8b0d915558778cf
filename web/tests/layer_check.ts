// The import direction of src/: a file imports its own layer folder and the ones below it. The
// check reads every relative import (`import … from`, `export … from`, a bare `import '…'` and a
// dynamic `import('…')`) with a small tokenizer, so text in comments, strings and templates never
// counts, and compares the upward ones with the baseline file: a new one fails, and so does a
// baseline entry that no longer occurs, so the baseline can only shrink.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, posix } from 'node:path';

/** The layer folders of src/, lowest first. Files at the top of src/ (main.ts) sit above them. */
export const LAYERS = [
  'platform',
  'translations',
  'data',
  'workers',
  'viewer',
  'panels',
  'shell',
] as const;

/** Source texts by path under src/, with '/' separators. */
export type SourceTree = ReadonlyMap<string, string>;

const SOURCE = /\.(ts|tsx|mts)$/;
const RESOLVE = ['', '.ts', '.tsx', '.mts', '/index.ts', '/index.tsx'];

/** Every TypeScript file under `dir`. */
export function readTree(dir: string): SourceTree {
  const out = new Map<string, string>();
  const walk = (rel: string): void => {
    for (const name of readdirSync(join(dir, rel)).sort()) {
      const path = rel === '' ? name : `${rel}/${name}`;
      if (statSync(join(dir, path)).isDirectory()) walk(path);
      else if (SOURCE.test(name)) out.set(path, readFileSync(join(dir, path), 'utf8'));
    }
  };
  walk('');
  return out;
}

type Token = { kind: 'name' | 'string' | 'punct'; text: string };

// Before these a slash starts a regular expression, not a division.
const REGEX_AFTER = new Set([
  'return',
  'typeof',
  'case',
  'do',
  'else',
  'in',
  'of',
  'new',
  'delete',
  'void',
  'throw',
  'yield',
  'await',
]);

/** The names, strings and punctuation of a source text; comments, templates and regexes dropped. */
export function tokens(text: string): Token[] {
  const out: Token[] = [];
  // One entry per open template substitution: the brace depth its `}` closes.
  const templates: number[] = [];
  let depth = 0;
  let i = 0;
  const n = text.length;
  const regexAllowed = (): boolean => {
    const last = out[out.length - 1];
    if (!last) return true;
    if (last.kind === 'name') return REGEX_AFTER.has(last.text);
    if (last.kind === 'string') return false;
    return !(last.text === ')' || last.text === ']' || last.text === '}');
  };
  // Skips a template's text from just after its opening backtick (or a substitution's `}`).
  const skipTemplate = (): void => {
    while (i < n) {
      const c = text[i]!;
      if (c === '\\') i += 2;
      else if (c === '`') {
        i++;
        out.push({ kind: 'string', text: '' });
        return;
      } else if (c === '$' && text[i + 1] === '{') {
        i += 2;
        templates.push(depth);
        depth++;
        return;
      } else i++;
    }
  };
  while (i < n) {
    const c = text[i]!;
    if (c === '/' && text[i + 1] === '/') {
      while (i < n && text[i] !== '\n') i++;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c === "'" || c === '"') {
      let j = i + 1;
      let value = '';
      while (j < n && text[j] !== c && text[j] !== '\n') {
        if (text[j] === '\\') {
          value += text[j + 1] ?? '';
          j += 2;
        } else value += text[j++];
      }
      out.push({ kind: 'string', text: value });
      i = j + 1;
    } else if (c === '`') {
      i++;
      skipTemplate();
    } else if (c === '/' && regexAllowed()) {
      let j = i + 1;
      let inClass = false;
      while (j < n && text[j] !== '\n') {
        const d = text[j]!;
        if (d === '\\') j++;
        else if (d === '[') inClass = true;
        else if (d === ']') inClass = false;
        else if (d === '/' && !inClass) break;
        j++;
      }
      i = j + 1;
      while (i < n && /[a-z]/i.test(text[i]!)) i++;
      out.push({ kind: 'punct', text: '/regex/' });
    } else if (/[A-Za-z_$]/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w$]/.test(text[j]!)) j++;
      out.push({ kind: 'name', text: text.slice(i, j) });
      i = j;
    } else if (/\s/.test(c)) {
      i++;
    } else {
      if (c === '{') depth++;
      if (c === '}') {
        depth--;
        if (templates.length > 0 && templates[templates.length - 1] === depth) {
          templates.pop();
          i++;
          skipTemplate();
          continue;
        }
      }
      out.push({ kind: 'punct', text: c });
      i++;
    }
  }
  return out;
}

/** The module specifiers a source text imports or re-exports, static and dynamic. */
export function importSpecifiers(text: string): string[] {
  const t = tokens(text);
  const out: string[] = [];
  for (let k = 0; k < t.length; k++) {
    const tok = t[k]!;
    if (tok.kind !== 'name' || t[k - 1]?.text === '.') continue;
    const next = t[k + 1];
    if (tok.text === 'from' && next?.kind === 'string') out.push(next.text);
    else if (tok.text === 'import' && next?.kind === 'string') out.push(next.text);
    else if (tok.text === 'import' && next?.text === '(' && t[k + 2]?.kind === 'string')
      out.push(t[k + 2]!.text);
  }
  return out;
}

/** The layer of a path under src/: its index in LAYERS, above all of them at the top, else null. */
export function layerOf(path: string): number | null {
  const slash = path.indexOf('/');
  if (slash < 0) return LAYERS.length;
  const i = (LAYERS as readonly string[]).indexOf(path.slice(0, slash));
  return i < 0 ? null : i;
}

/** An import from a file into a higher layer, as a baseline line: "importer -> imported". */
export interface UpwardImport {
  from: string;
  to: string;
  line: string;
}

/** What the tree's relative imports name, resolved to its files where they exist. */
function resolve(tree: SourceTree, from: string, spec: string): string {
  const base = posix.normalize(posix.join(posix.dirname(from), spec.split('?')[0]!));
  return RESOLVE.map((e) => base + e).find((p) => tree.has(p)) ?? base;
}

/** Every import of the tree that goes from a lower layer to a higher one, one line per pair. */
export function upwardImports(tree: SourceTree): UpwardImport[] {
  const out = new Map<string, UpwardImport>();
  for (const [from, text] of tree) {
    const own = layerOf(from);
    if (own === null) continue;
    for (const spec of importSpecifiers(text)) {
      if (!spec.startsWith('./') && !spec.startsWith('../')) continue;
      const to = resolve(tree, from, spec);
      const theirs = layerOf(to);
      if (theirs === null || theirs <= own) continue;
      const line = `${from} -> ${to}`;
      out.set(line, { from, to, line });
    }
  }
  return [...out.values()].sort((a, b) => (a.line < b.line ? -1 : 1));
}

/** The baseline's entries, each with the comment line right above it that says why it stays. */
export function readBaseline(text: string): { line: string; why: string | null; at: number }[] {
  const out: { line: string; why: string | null; at: number }[] = [];
  const lines = text.split('\n');
  lines.forEach((raw, i) => {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) return;
    const above = lines[i - 1]?.trim() ?? '';
    const why =
      above.startsWith('#') && above.slice(1).trim() !== '' ? above.slice(1).trim() : null;
    out.push({ line, why, at: i + 1 });
  });
  return out;
}

/** Everything wrong with the tree's import direction against the baseline; empty when sound. */
export function checkLayers(tree: SourceTree, baseline: string): string[] {
  const problems: string[] = [];
  const folders = new Set<string>();
  for (const path of tree.keys()) if (layerOf(path) === null) folders.add(path.split('/')[0]!);
  for (const f of [...folders].sort()) problems.push(`src/${f}/ is in no layer`);
  const entries = readBaseline(baseline);
  const allowed = new Set(entries.map((e) => e.line));
  const upward = upwardImports(tree);
  const found = new Set(upward.map((u) => u.line));
  for (const u of upward)
    if (!allowed.has(u.line)) problems.push(`upward import not in the baseline: ${u.line}`);
  for (const e of entries) {
    if (!found.has(e.line)) problems.push(`baseline line ${e.at} no longer occurs: ${e.line}`);
    if (e.why === null) problems.push(`baseline line ${e.at} has no reason above it: ${e.line}`);
  }
  return problems;
}
