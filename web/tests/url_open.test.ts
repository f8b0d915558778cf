// @vitest-environment node
// The web viewer's URL opener against a loopback server: the address checks, the download's
// refusals, the file name and the last-open record.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  BUSY_TEXT,
  HTTPS_ONLY_TEXT,
  WEB_PAGE_TEXT,
  checkUrl,
  createUrlOpener,
  dispositionName,
  installUrlOpenHook,
  type UrlOpenDeps,
} from '../src/shell/host/url_open';

let server: Server;
let base = '';
const seen: IncomingMessage[] = [];
let releaseSlow: (() => void) | null = null;

function handle(req: IncomingMessage, res: ServerResponse): void {
  seen.push(req);
  const path = (req.url ?? '/').split('?')[0];
  if (path === '/page') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<html>share page</html>');
  } else if (path === '/missing.ifc') {
    res.writeHead(404, 'Not Found');
    res.end();
  } else if (path === '/named') {
    res.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Disposition': `attachment; filename="plain.ifc"; filename*=UTF-8''T%C3%BCr.ifc`,
    });
    res.end('ISO-10303-21;');
  } else if (path === '/slow.ifc') {
    res.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Length': String(3 * 1048576),
    });
    res.write(Buffer.alloc(1048576, 65));
    releaseSlow = () => res.end(Buffer.alloc(2 * 1048576, 66));
  } else {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.end('ISO-10303-21;');
  }
}

beforeAll(async () => {
  server = createServer(handle);
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

interface Harness {
  deps: UrlOpenDeps;
  opened: { name: string; add: boolean; bytes: number }[];
  progress: number[];
  inits: (RequestInit | undefined)[];
}

function harness(openFailure: string | null = null, loading = false): Harness {
  const h: Harness = { opened: [], progress: [], inits: [], deps: null as unknown as UrlOpenDeps };
  h.deps = {
    isLoading: () => loading,
    open: async (file, add) => {
      h.opened.push({ name: file.name, add, bytes: file.size });
      return openFailure;
    },
    progress: (p) => h.progress.push(p),
    fetch: (input, init) => {
      h.inits.push(init);
      return fetch(input, init);
    },
  };
  return h;
}

describe('address checks', () => {
  test.each([
    ['not a url', 'Not a valid URL: not a url'],
    ['http://example.com/a.ifc', HTTPS_ONLY_TEXT],
    ['http://192.168.1.2/a.ifc', HTTPS_ONLY_TEXT],
    ['ftp://127.0.0.1/a.ifc', HTTPS_ONLY_TEXT],
    ['file:///etc/passwd', HTTPS_ONLY_TEXT],
    ['javascript:alert(1)', HTTPS_ONLY_TEXT],
  ])('%s is refused', (url, text) => {
    expect(() => checkUrl(url)).toThrow(text);
  });

  test.each([
    'https://www.dropbox.com/s/abc/house.ifc',
    'https://drive.google.com/file/d/x/view',
    'https://contoso.sharepoint.com/x',
    'https://1drv.ms/u/s!x',
  ])('the share link %s is refused by its host', (url) => {
    const host = new URL(url).hostname;
    expect(() => checkUrl(url)).toThrow(
      `${host} links open a web viewer page, not the file itself`,
    );
  });

  test.each([
    'https://example.com/a.ifc',
    'http://localhost:8080/a.ifc',
    'http://127.0.0.1/a.ifc',
    'https://dl.dropboxusercontent.com/s/a.ifc',
    'https://notdropbox.com/a.ifc',
  ])('%s may be opened', (url) => {
    expect(checkUrl(url).href).toBe(new URL(url).href);
  });

  test('a refused address sends no request', async () => {
    const h = harness();
    const before = seen.length;
    await expect(
      createUrlOpener(h.deps).openUrl('http://example.com/a.ifc', false),
    ).rejects.toThrow(HTTPS_ONLY_TEXT);
    expect(h.inits).toHaveLength(0);
    expect(seen.length).toBe(before);
  });
});

describe('file names', () => {
  test.each([
    [`attachment; filename*=UTF-8''T%C3%BCr.ifc`, 'Tür.ifc'],
    [`attachment; filename="plain.ifc"; filename*=UTF-8''T%C3%BCr.ifc`, 'Tür.ifc'],
    ['attachment; filename="a b.ifc"', 'a b.ifc'],
    ['attachment; filename=bare.ifc', 'bare.ifc'],
    ['inline', null],
    [null, null],
  ])('%s names %s', (header, name) => {
    expect(dispositionName(header)).toBe(name);
  });
});

describe('downloads', () => {
  test('a file opens with the header name, without credentials, and is recorded done', async () => {
    const h = harness();
    const opener = createUrlOpener(h.deps);
    const reply = await opener.openUrl(`${base}/named`, true);
    expect(reply).toEqual({ name: 'Tür.ifc', sizeMB: null });
    expect(opener.lastUrlOpen()).toEqual({ name: 'Tür.ifc', state: 'loading' });
    await opener.idle();
    expect(h.inits[0]?.credentials).toBe('omit');
    expect(seen[seen.length - 1]!.headers.cookie).toBeUndefined();
    expect(seen[seen.length - 1]!.headers.authorization).toBeUndefined();
    expect(h.opened).toEqual([{ name: 'Tür.ifc', add: true, bytes: 13 }]);
    expect(opener.lastUrlOpen()).toEqual({ name: 'Tür.ifc', state: 'done' });
    expect(h.progress[h.progress.length - 1]).toBe(100);
  });

  test.each([
    ['/models/my%20house.ifc', undefined, 'my house.ifc'],
    ['/models/my%20house.ifc', 'given.ifc', 'given.ifc'],
    ['/', undefined, 'model.ifc'],
  ])('%s with name %s opens as %s', async (path, given, name) => {
    const h = harness();
    const opener = createUrlOpener(h.deps);
    expect((await opener.openUrl(base + path, false, given)).name).toBe(name);
    await opener.idle();
    expect(h.opened[0]!.name).toBe(name);
  });

  test('a web page is refused and opens nothing', async () => {
    const h = harness();
    const opener = createUrlOpener(h.deps);
    await expect(opener.openUrl(`${base}/page`, false)).rejects.toThrow(WEB_PAGE_TEXT);
    expect(h.opened).toHaveLength(0);
    expect(opener.lastUrlOpen()).toBeNull();
    // The refusal ends the attempt: the next call is not "still loading".
    await expect(opener.openUrl(`${base}/page`, false)).rejects.toThrow(WEB_PAGE_TEXT);
  });

  test('a failed status names it', async () => {
    const opener = createUrlOpener(harness().deps);
    await expect(opener.openUrl(`${base}/missing.ifc`, false)).rejects.toThrow(
      'The server answered 404 Not Found.',
    );
  });

  test('an unreachable server names its host', async () => {
    const closed = createServer();
    await new Promise<void>((done) => closed.listen(0, '127.0.0.1', () => done()));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((done) => closed.close(() => done()));
    const opener = createUrlOpener(harness().deps);
    await expect(opener.openUrl(`http://127.0.0.1:${port}/a.ifc`, false)).rejects.toThrow(
      /^Could not download 127\.0\.0\.1: the server is unreachable or does not allow the browser to read it \(no CORS headers\)\./,
    );
  });

  test.each([
    ['http://files.example.net/a.ifc', HTTPS_ONLY_TEXT],
    ['https://www.dropbox.com/s/abc/a.ifc', 'www.dropbox.com links open a web viewer page'],
  ])('a redirect to %s is refused as that address would be', async (final, text) => {
    const h = harness();
    const real = h.deps.fetch!;
    let calls = 0;
    // The first answer arrives from elsewhere after a redirect; later ones are the server's.
    h.deps.fetch = async (input, init) => {
      if (calls++ > 0) return real(input, init);
      const r = new Response('ISO-10303-21;', { status: 200 });
      Object.defineProperty(r, 'redirected', { value: true });
      Object.defineProperty(r, 'url', { value: final });
      return r;
    };
    const opener = createUrlOpener(h.deps);
    await expect(opener.openUrl('https://models.example.org/a.ifc', false)).rejects.toThrow(text);
    expect(h.opened).toEqual([]);
    expect(opener.lastUrlOpen()).toBeNull();
    // The refusal leaves the opener free for the next open.
    await opener.openUrl(`${base}/named`, false);
    await opener.idle();
    expect(h.opened.map((o) => o.name)).toEqual(['Tür.ifc']);
  });

  test('a second open while one streams, or while the viewer loads, is refused', async () => {
    const h = harness();
    const opener = createUrlOpener(h.deps);
    const reply = await opener.openUrl(`${base}/slow.ifc`, false);
    expect(reply).toEqual({ name: 'slow.ifc', sizeMB: 3 });
    await expect(opener.openUrl(`${base}/named`, false)).rejects.toThrow(BUSY_TEXT);
    for (let i = 0; i < 100 && !releaseSlow; i++) await new Promise((r) => setTimeout(r, 10));
    releaseSlow?.();
    await opener.idle();
    expect(h.opened).toEqual([{ name: 'slow.ifc', add: false, bytes: 3 * 1048576 }]);
    expect(h.progress.some((p) => p > 0 && p < 100)).toBe(true);
    await expect(
      createUrlOpener(harness(null, true).deps).openUrl(`${base}/named`, false),
    ).rejects.toThrow(BUSY_TEXT);
  });

  test("an opener's failure is recorded as the last open's error", async () => {
    const opener = createUrlOpener(harness('not an IFC file').deps);
    await opener.openUrl(`${base}/bad.ifc`, false);
    await opener.idle();
    expect(opener.lastUrlOpen()).toEqual({
      name: 'bad.ifc',
      state: 'error',
      error: 'The file downloaded but did not open (not an IFC file).',
    });
  });
});

describe('the page-own open (the bundled sample)', () => {
  const house = readFileSync(resolve(__dirname, '../public/samples/small_house.ifc'));

  test('the bundled sample is the engine test house, byte for byte', () => {
    const fixture = readFileSync(
      resolve(__dirname, '../../engine/core/tests/fixtures/small_house.ifc'),
    );
    expect(house.equals(fixture)).toBe(true);
  });

  test('an address of the page itself opens without the https rule, with progress', async () => {
    const own = 'http://viewer.lan/samples/small_house.ifc';
    const h = harness();
    const asked: string[] = [];
    h.deps.fetch = async (input) => {
      asked.push(String(input));
      return new Response(new Uint8Array(house), {
        headers: {
          'Content-Type': 'application/octet-stream',
          'Content-Length': String(house.length),
        },
      });
    };
    const opener = createUrlOpener(h.deps);
    await expect(opener.openUrl(own, false)).rejects.toThrow(HTTPS_ONLY_TEXT);
    expect(asked).toEqual([]);
    expect(await opener.openOwn(own, false, 'small_house.ifc')).toEqual({
      name: 'small_house.ifc',
      sizeMB: 0,
    });
    await opener.idle();
    expect(asked).toEqual([own]);
    expect(h.opened).toEqual([{ name: 'small_house.ifc', add: false, bytes: house.length }]);
    expect(h.progress.at(0)).toBe(0);
    expect(h.progress.at(-1)).toBe(100);
    expect(opener.lastUrlOpen()).toEqual({ name: 'small_house.ifc', state: 'done' });
  });
});

describe('the page hook', () => {
  test('answers refusals as an error and a started download with its name; removal takes it off', async () => {
    const h = harness();
    const opener = createUrlOpener(h.deps);
    const win = {} as Window;
    const remove = installUrlOpenHook(opener, win);
    expect(await win.__quovixOpenUrl!('not a url')).toEqual({
      error: 'Not a valid URL: not a url',
    });
    expect(await win.__quovixOpenUrl!('http://example.com/a.ifc')).toEqual({
      error: HTTPS_ONLY_TEXT,
    });
    // Only a true add flag adds; a name that is not text is ignored.
    expect(await win.__quovixOpenUrl!(`${base}/named`, 'yes', 42)).toEqual({
      ok: true,
      name: 'Tür.ifc',
      sizeMB: null,
    });
    await opener.idle();
    expect(h.opened).toEqual([{ name: 'Tür.ifc', add: false, bytes: 13 }]);
    expect(win.__quovixLastUrlOpen!()).toEqual({ name: 'Tür.ifc', state: 'done' });
    remove();
    expect(win.__quovixOpenUrl).toBeUndefined();
    expect(win.__quovixLastUrlOpen).toBeUndefined();
  });
});
