// What the panel may do with a document location from a model file. A model can come from
// anyone, so its links are never run: only a web address opens, after the user saw it and
// agreed; a location naming a local file can at most reveal the folder that holds it.

export type LinkAction =
  { kind: 'web'; url: string } | { kind: 'local'; path: string } | { kind: 'text' };

/**
 * True for a location that opens in the browser: http or https (any case) with a host name and
 * no white space, control character or backslash; the desktop checks the same again.
 */
export function isWebAddress(location: string): boolean {
  const s = location.trim();
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u0020\u007f\\]/.test(s)) return false;
  const m = /^https?:\/\/([^/?#]*)/i.exec(s);
  if (!m) return false;
  let authority = m[1] ?? '';
  const at = authority.lastIndexOf('@');
  if (at >= 0) authority = authority.slice(at + 1);
  const host = authority.startsWith('[')
    ? authority.slice(1, authority.indexOf(']') < 0 ? 1 : authority.indexOf(']'))
    : (authority.split(':')[0] ?? '');
  return host !== '';
}

function directoryOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at <= 0 ? '/' : path.slice(0, at);
}

function normalise(path: string): string | null {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (out.length === 0) return null;
      out.pop();
    } else out.push(part);
  }
  return '/' + out.join('/');
}

/**
 * The absolute local path a location names, relative to the model's file; null for locations
 * that are not plain paths (other schemes, empty text).
 */
export function localPathOf(location: string, modelPath: string): string | null {
  let s = location.trim();
  if (s === '') return null;
  if (/^file:\/\//i.test(s)) {
    s = s.replace(/^file:\/\/(localhost)?/i, '');
    if (!s.startsWith('/')) return null;
    try {
      s = decodeURIComponent(s);
    } catch {
      return null;
    }
  } else if (/^[a-z][a-z0-9+.-]*:/i.test(s)) {
    return null;
  }
  if (s.includes('\0')) return null;
  if (s.startsWith('/')) return normalise(s);
  if (!modelPath.startsWith('/')) return null;
  return normalise(`${directoryOf(modelPath)}/${s}`);
}

/** What a location offers: a web link, a local file to show in its folder, or text only. */
export function linkAction(location: string, modelPath: string): LinkAction {
  if (isWebAddress(location)) return { kind: 'web', url: location.trim() };
  const path = localPathOf(location, modelPath);
  return path ? { kind: 'local', path } : { kind: 'text' };
}
