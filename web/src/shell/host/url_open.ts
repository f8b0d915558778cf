// Opening a model from a URL in the web viewer: the address is checked, downloaded without
// credentials and then opened like a dropped file. The call returns once the answer's head is
// in; the body streams in the background and the outcome is kept as the last URL open.

import type { Json } from '../../panels/assistant/schema';

/** A refusal or a failed download, with the text the user or the automation reads. */
export class UrlOpenError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UrlOpenError';
  }
}

export const BUSY_TEXT = 'Another model is still loading — wait for it to finish.';
export const HTTPS_ONLY_TEXT = 'Only https:// URLs can be opened.';
export const WEB_PAGE_TEXT =
  'The URL returned a web page, not a model file. It is probably a share / preview link; a direct download URL is needed.';

// Hosts whose links are viewer pages of a sharing service, not files; a host matches itself and
// its subdomains. Their direct-download hosts (dl.dropboxusercontent.com, say) are not listed.
const SHARE_LINK_HOSTS = [
  'drive.google.com',
  'docs.google.com',
  'dropbox.com',
  'onedrive.live.com',
  '1drv.ms',
  'sharepoint.com',
  'icloud.com',
  'box.com',
  'wetransfer.com',
  'we.tl',
];

const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1']);

export type LastUrlOpen =
  | { name: string; state: 'loading' }
  | { name: string; state: 'done' }
  | { name: string; state: 'error'; error: string };

export interface UrlOpenDeps {
  /** Whether a model load is running now. */
  isLoading(): boolean;
  /** Opens the downloaded file as a dropped one; a text when the opener reported a failure. */
  open(file: File, add: boolean): Promise<string | null | void>;
  /** The download of `name` starts: the loader comes up. */
  started?(name: string): void;
  /** The loader's progress while the body streams, 0-100. */
  progress(percent: number): void;
  /** Called when the last URL open changes. */
  changed?(last: LastUrlOpen): void;
  fetch?: typeof fetch;
}

export interface UrlOpener {
  /** Opens an address of the page's own (the bundled sample): no address checks. */
  openOwn(
    url: string,
    add: boolean,
    fileName?: string,
  ): Promise<{ name: string; sizeMB: number | null }>;
  openUrl(
    url: string,
    add: boolean,
    fileName?: string,
  ): Promise<{ name: string; sizeMB: number | null }>;
  lastUrlOpen(): (LastUrlOpen & { [key: string]: Json }) | null;
  /** Settles when the running background download (if any) has ended. */
  idle(): Promise<void>;
}

function shareHost(host: string): boolean {
  return SHARE_LINK_HOSTS.some((h) => host === h || host.endsWith('.' + h));
}

/** The checked address, or the refusal's text. */
export function checkUrl(url: string): URL {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new UrlOpenError(`Not a valid URL: ${url}`);
  }
  const local = parsed.protocol === 'http:' && LOCAL_HOSTS.has(parsed.hostname);
  if (parsed.protocol !== 'https:' && !local) throw new UrlOpenError(HTTPS_ONLY_TEXT);
  const host = parsed.hostname.toLowerCase();
  if (shareHost(host))
    throw new UrlOpenError(
      `${host} links open a web viewer page, not the file itself, and the browser is not allowed to download from them. Use a direct file URL (S3, presigned link, GitHub raw, or any host that sends CORS headers), or have the user open the file from disk.`,
    );
  return parsed;
}

function decodeOr(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The file name a Content-Disposition header gives, the extended form first; null without one. */
export function dispositionName(header: string | null): string | null {
  if (!header) return null;
  const extended = /filename\*\s*=\s*([^;]+)/i.exec(header);
  if (extended) {
    const value = (extended[1] ?? '').trim().replace(/^"(.*)"$/, '$1');
    // charset'language'percent-encoded
    const parts = value.split("'");
    const encoded = parts.length >= 3 ? parts.slice(2).join("'") : value;
    const name = decodeOr(encoded).trim();
    if (name) return name;
  }
  const plain = /(?:^|;)\s*filename\s*=\s*("([^"]*)"|[^;]*)/i.exec(header);
  if (plain) {
    const name = (plain[2] ?? plain[1] ?? '').trim();
    if (name) return name;
  }
  return null;
}

function pathName(url: URL): string | null {
  const segments = url.pathname.split('/').filter((s) => s !== '');
  const last = decodeOr(segments[segments.length - 1] ?? '').trim();
  return last || null;
}

async function readBody(
  response: Response,
  size: number | null,
  progress: (percent: number) => void,
): Promise<Uint8Array<ArrayBuffer>[]> {
  const chunks: Uint8Array<ArrayBuffer>[] = [];
  if (!response.body) {
    chunks.push(new Uint8Array(await response.arrayBuffer()));
    progress(100);
    return chunks;
  }
  const reader = response.body.getReader();
  let got = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value as Uint8Array<ArrayBuffer>);
    got += value.byteLength;
    if (size) progress(Math.min(100, Math.round((got / size) * 100)));
  }
  progress(100);
  return chunks;
}

export function createUrlOpener(deps: UrlOpenDeps): UrlOpener {
  const doFetch = deps.fetch ?? ((...a: Parameters<typeof fetch>) => fetch(...a));
  let last: LastUrlOpen | null = null;
  let running: Promise<void> = Promise.resolve();
  let downloading = false;
  const record = (next: LastUrlOpen): void => {
    last = next;
    deps.changed?.(next);
  };

  async function openUrl(url: string, add: boolean, fileName?: string) {
    if (downloading || deps.isLoading()) throw new UrlOpenError(BUSY_TEXT);
    return download(checkUrl(url), add, fileName, true);
  }

  async function openOwn(url: string, add: boolean, fileName?: string) {
    if (downloading || deps.isLoading()) throw new UrlOpenError(BUSY_TEXT);
    const base = typeof location === 'undefined' ? undefined : location.href;
    return download(new URL(url, base), add, fileName, false);
  }

  async function download(
    parsed: URL,
    add: boolean,
    fileName: string | undefined,
    checked: boolean,
  ) {
    const host = parsed.hostname;
    downloading = true;
    let response: Response;
    try {
      try {
        response = await doFetch(parsed.href, { credentials: 'omit', redirect: 'follow' });
      } catch {
        throw new UrlOpenError(
          `Could not download ${host}: the server is unreachable or does not allow the browser to read it (no CORS headers). The file host has to send Access-Control-Allow-Origin.`,
        );
      }
      // The address rules hold for where the answer came from, not only for the address given:
      // an https link that redirects to plain http elsewhere (or to a share page) is refused.
      if (checked && response.redirected && response.url) {
        try {
          checkUrl(response.url);
        } catch (e) {
          await response.body?.cancel().catch(() => {});
          throw e;
        }
      }
      if (!response.ok)
        throw new UrlOpenError(
          `The server answered ${response.status} ${response.statusText}`.trim() + '.',
        );
      const type = response.headers.get('content-type') ?? '';
      if (type.toLowerCase().includes('text/html')) {
        await response.body?.cancel().catch(() => {});
        throw new UrlOpenError(WEB_PAGE_TEXT);
      }
    } catch (e) {
      downloading = false;
      throw e;
    }
    const name =
      (fileName && fileName.trim()) ||
      dispositionName(response.headers.get('content-disposition')) ||
      pathName(parsed) ||
      'model.ifc';
    const length = Number(response.headers.get('content-length'));
    const size = Number.isFinite(length) && length > 0 ? length : null;
    record({ name, state: 'loading' });
    running = (async () => {
      try {
        deps.started?.(name);
        deps.progress(0);
        const chunks = await readBody(response, size, deps.progress);
        const failure = await deps.open(new File(chunks, name), add);
        record(
          failure
            ? { name, state: 'error', error: `The file downloaded but did not open (${failure}).` }
            : { name, state: 'done' },
        );
      } catch (e) {
        record({ name, state: 'error', error: e instanceof Error ? e.message : String(e) });
      } finally {
        downloading = false;
      }
    })();
    return { name, sizeMB: size === null ? null : Math.round((size / 1048576) * 10) / 10 };
  }

  return {
    openUrl,
    openOwn,
    lastUrlOpen: () => (last ? { ...last } : null),
    idle: () => running,
  };
}

export type UrlOpenReply = { ok: true; name: string; sizeMB: number | null } | { error: string };

declare global {
  interface Window {
    /** Opens a model from a URL as the automation's URL tool does; the refusal as `error`. */
    __quovixOpenUrl?: (url: unknown, add?: unknown, fileName?: unknown) => Promise<UrlOpenReply>;
    /** The last URL open: its name and state, with the error once it failed. */
    __quovixLastUrlOpen?: () => LastUrlOpen | null;
  }
}

/**
 * Puts the opener on the page for scripts that drive it (automation in the page, the browser
 * checks); gives the removal. Only the page's own scripts reach a window property, so this
 * opens nothing a page script could not already fetch.
 */
export function installUrlOpenHook(opener: UrlOpener, win: Window = window): () => void {
  const open = async (url: unknown, add?: unknown, fileName?: unknown): Promise<UrlOpenReply> => {
    try {
      const name = typeof fileName === 'string' ? fileName : undefined;
      const r = await opener.openUrl(String(url), add === true, name);
      return { ok: true, ...r };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) };
    }
  };
  const last = (): LastUrlOpen | null => opener.lastUrlOpen();
  win.__quovixOpenUrl = open;
  win.__quovixLastUrlOpen = last;
  return () => {
    if (win.__quovixOpenUrl === open) delete win.__quovixOpenUrl;
    if (win.__quovixLastUrlOpen === last) delete win.__quovixLastUrlOpen;
  };
}
