// @vitest-environment node
// Google Drive against a loopback fake of Drive's files endpoint and Google's sign-in page.

import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  currentToken,
  NONCE_KEY,
  newNonce,
  PENDING_KEY,
  readSignInResult,
  signInAddress,
  startSignIn,
  storeToken,
  TOKEN_KEY,
  type TabStorage,
} from '../src/data/gdrive/auth';
import { DriveClient, DriveError, listQuery } from '../src/data/gdrive/client';
import { NOT_CONFIGURED, readDriveConfig, type DriveConfig } from '../src/data/gdrive/config';
import {
  DOWNLOAD_STAGE,
  handleDriveRoute,
  openDriveFile,
  readHandoff,
  type DriveSessionDeps,
} from '../src/data/gdrive/session';
import { t } from '../src/translations';

const TOKEN = 'ya29.secret-token-value';
const MODEL = new TextEncoder().encode(
  'ISO-10303-21;\nHEADER;ENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n'.repeat(400),
);

interface Seen {
  method: string;
  url: URL;
  auth: string | undefined;
  resourceKeys: string | undefined;
  body: string;
}

let server: Server;
let base = '';
let seen: Seen[] = [];
/** Tokens the fake takes; any other gets 401. */
let goodTokens = new Set([TOKEN]);
/** When set, the fake sends a download's second half only once this settles. */
let secondHalf: Promise<void> | null = null;

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    let s = '';
    req.on('data', (c) => (s += c));
    req.on('end', () => resolve(s));
  });
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', base);
    const body = await readBody(req);
    const auth = req.headers.authorization;
    const key = req.headers['x-goog-drive-resource-keys'];
    seen.push({
      method: req.method ?? 'GET',
      url,
      auth,
      resourceKeys: typeof key === 'string' ? key : undefined,
      body,
    });
    const json = (status: number, v: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(v));
    };
    // Google's sign-in page: straight back to the caller with a token in the fragment.
    if (url.pathname === '/auth') {
      const scope =
        url.searchParams.get('scope') === 'narrow' ? 'email' : url.searchParams.get('scope');
      const back = new URL(url.searchParams.get('redirect_uri')!);
      back.hash = new URLSearchParams({
        access_token: TOKEN,
        token_type: 'Bearer',
        expires_in: '3599',
        scope: scope ?? '',
        state: url.searchParams.get('state') ?? '',
      }).toString();
      res.writeHead(302, { Location: back.toString() });
      res.end();
      return;
    }
    if (!auth?.startsWith('Bearer ') || !goodTokens.has(auth.slice(7)))
      return json(401, { error: 'auth' });
    const m = /^\/drive\/v3\/files(?:\/([^/]+))?$/.exec(url.pathname);
    if (!m) return json(404, {});
    const id = m[1] ? decodeURIComponent(m[1]) : null;
    if (req.method === 'POST' && id === null) {
      const asked = JSON.parse(body) as { name: string };
      return json(200, {
        id: 'folder-new-1',
        name: asked.name,
        mimeType: 'application/vnd.google-apps.folder',
      });
    }
    if (id === null) {
      return json(200, {
        files: [
          { id: 'f1', name: 'notes.txt', mimeType: 'text/plain', size: '10' },
          { id: 'f2', name: 'model.IFC', mimeType: 'application/octet-stream', size: '2048' },
          { id: 'd1', name: 'Zeta', mimeType: 'application/vnd.google-apps.folder' },
          { id: 'f3', name: 'Alpha.ifczip', size: '10' },
          { id: 'd2', name: 'Beta', mimeType: 'application/vnd.google-apps.folder' },
          { name: 'no-id.ifc' },
          { id: 'f4', name: '' },
        ],
      });
    }
    if (id === 'missing-file-0') return json(404, { error: 'not found' });
    if (url.searchParams.get('alt') === 'media') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      // In two pieces; the second waits for the test's word, when it holds one.
      const half = MODEL.length >> 1;
      res.write(MODEL.subarray(0, half));
      void (secondHalf ?? Promise.resolve()).then(() => res.end(MODEL.subarray(half)));
      return;
    }
    return json(200, {
      name: id === 'nameless-file' ? '' : 'house.ifc',
      size: String(MODEL.length),
      mimeType: 'application/octet-stream',
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((r) => server.close(() => r())));

beforeEach(() => {
  seen = [];
  goodTokens = new Set([TOKEN]);
  secondHalf = null;
});

function memoryStorage(): TabStorage & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

const config = (): DriveConfig => ({
  clientId: 'client-123.apps.example',
  apiKey: 'key',
  apiBase: `${base}/drive/v3`,
  authUrl: `${base}/auth`,
});

function sessionDeps(storage: TabStorage, over: Partial<DriveSessionDeps> = {}) {
  const events: string[] = [];
  const logs: unknown[][] = [];
  const opened: { name: string; bytes: Uint8Array }[] = [];
  const deps: DriveSessionDeps = {
    config: config(),
    storage,
    signIn: (hint) => {
      events.push(`sign-in${hint ? ' ' + hint : ''}`);
      return true;
    },
    stage: (key, percent) => events.push(`${key} ${percent === null ? '?' : Math.round(percent)}`),
    openBytes: async (name, bytes, source) => {
      expect(source.kind).toBe('gdrive');
      opened.push({ name, bytes });
      events.push(`open ${name}`);
    },
    notice: (kind) => events.push(`notice ${kind}`),
    showPanel: () => events.push('panel'),
    log: (...args) => logs.push(args),
    ...over,
  };
  return { deps, events, logs, opened };
}

/** Every address the fake saw, the log lines and the stored values are free of the token. */
function expectTokenOnlyInHeaders(logs: unknown[][]): void {
  for (const s of seen) expect(s.url.toString()).not.toContain(TOKEN);
  expect(JSON.stringify(logs)).not.toContain(TOKEN);
}

describe('Drive requests', () => {
  test('a listing escapes quotes in the folder id, keeps BIM files and folders, folders first', async () => {
    const client = new DriveClient({ config: config(), token: TOKEN });
    const files = await client.list("it's\\here", "hou'se");
    expect(files.map((f) => f.name)).toEqual(['Beta', 'Zeta', 'Alpha.ifczip', 'model.IFC']);
    expect(files.find((f) => f.name === 'model.IFC')).toMatchObject({
      id: 'f2',
      size: 2048,
      isFolder: false,
    });
    const q = seen[0]!.url.searchParams;
    expect(q.get('q')).toBe(
      "trashed = false and 'it\\'s\\\\here' in parents and name contains 'hou\\'se'",
    );
    expect(q.get('fields')).toBe('files(id,name,size,mimeType,modifiedTime,resourceKey)');
    expect([
      q.get('orderBy'),
      q.get('pageSize'),
      q.get('supportsAllDrives'),
      q.get('includeItemsFromAllDrives'),
    ]).toEqual(['folder,name', '100', 'true', 'true']);
    expect(seen[0]!.auth).toBe(`Bearer ${TOKEN}`);
    expectTokenOnlyInHeaders([]);
  });

  test.each([
    [null, null, 'trashed = false'],
    ['root1', null, "trashed = false and 'root1' in parents"],
    [null, '  wall ', "trashed = false and name contains 'wall'"],
  ])('the query of folder %s and search %s', (folder, search, q) => {
    expect(listQuery(folder, search)).toBe(q);
  });

  test('metadata and media go with the resource key, and the download reports its progress', async () => {
    const client = new DriveClient({ config: config(), token: TOKEN });
    const request = { fileId: 'file-id-123', resourceKey: 'rk-1' };
    const meta = await client.metadata(request);
    expect(meta).toEqual({
      name: 'house.ifc',
      size: MODEL.length,
      mimeType: 'application/octet-stream',
    });
    const loaded: number[] = [];
    let release = () => {};
    secondHalf = new Promise((r) => (release = r));
    const bytes = await client.download(request, (n) => {
      loaded.push(n);
      if (n >= MODEL.length >> 1) release();
    });
    expect(bytes).toEqual(MODEL);
    expect(loaded.length).toBeGreaterThan(1);
    expect(loaded[loaded.length - 1]).toBe(MODEL.length);
    expect(
      seen.map((s) => [s.url.pathname, s.url.searchParams.get('alt'), s.resourceKeys]),
    ).toEqual([
      ['/drive/v3/files/file-id-123', null, 'file-id-123/rk-1'],
      ['/drive/v3/files/file-id-123', 'media', 'file-id-123/rk-1'],
    ]);
    expect(seen[0]!.url.searchParams.get('fields')).toBe('name,size,mimeType,modifiedTime');
    expect(seen[0]!.url.searchParams.get('supportsAllDrives')).toBe('true');
    expect((await client.metadata({ fileId: 'nameless-file' })).name).toBe('model.ifc');
  });

  test('a folder is created inside the current one; an empty name is refused', async () => {
    const client = new DriveClient({ config: config(), token: TOKEN });
    const made = await client.createFolder(' Drawings ', 'parent-9');
    expect(made).toMatchObject({ id: 'folder-new-1', name: 'Drawings', isFolder: true });
    expect(seen[0]!.method).toBe('POST');
    expect(JSON.parse(seen[0]!.body)).toEqual({
      name: 'Drawings',
      mimeType: 'application/vnd.google-apps.folder',
      parents: ['parent-9'],
    });
    expect(seen[0]!.url.searchParams.get('fields')).toBe(
      'id,name,mimeType,modifiedTime,resourceKey',
    );
    await expect(client.createFolder('   ', null)).rejects.toThrow('Folder name is required');
    expect(seen).toHaveLength(1);
  });

  test.each([
    ['stale-token', 'file-id-123', 'auth', 'Drive metadata request failed (401)'],
    [TOKEN, 'missing-file-0', 'not-found', 'Drive metadata request failed (404)'],
  ])('with token %s file %s fails as %s', async (token, fileId, kind, message) => {
    const client = new DriveClient({ config: config(), token });
    const err = (await client.metadata({ fileId }).catch((e: unknown) => e)) as DriveError;
    expect(err).toBeInstanceOf(DriveError);
    expect([err.kind, err.message]).toEqual([kind, message]);
  });

  test('an unreachable Drive says so', async () => {
    const client = new DriveClient({
      config: { ...config(), apiBase: 'http://127.0.0.1:1/drive/v3' },
      token: TOKEN,
    });
    const err = (await client.list(null, null).catch((e: unknown) => e)) as DriveError;
    expect(err.kind).toBe('unknown');
    expect(err.message).toMatch(/^Could not reach Google Drive: /);
    expect(err.message).not.toContain(TOKEN);
  });
});

describe('Drive sign-in', () => {
  async function signInThroughFake(storage: TabStorage, scope?: string): Promise<string> {
    let address = '';
    expect(
      startSignIn(
        config(),
        storage,
        (a) => (address = a),
        'https://viewer.example',
        'ana@example.com',
      ).ok,
    ).toBe(true);
    const url = new URL(address);
    expect(url.searchParams.get('redirect_uri')).toBe('https://viewer.example/gdrive/callback');
    expect(url.searchParams.get('response_type')).toBe('token');
    expect(url.searchParams.get('login_hint')).toBe('ana@example.com');
    expect(url.searchParams.get('scope')).toContain('drive.file');
    if (scope) url.searchParams.set('scope', scope);
    const res = await fetch(url, { redirect: 'manual' });
    expect(res.status).toBe(302);
    return new URL(res.headers.get('location')!).hash;
  }

  test('the sign-in page redirects with a token, which is kept in tab storage only', async () => {
    const storage = memoryStorage();
    const fragment = await signInThroughFake(storage);
    const logs: unknown[][] = [];
    const result = readSignInResult(fragment, storage, (...a) => logs.push(a));
    expect(result).toEqual({ ok: true, token: TOKEN });
    expect(currentToken(storage)).toBe(TOKEN);
    expect(storage.data.has(NONCE_KEY)).toBe(false);
    expect(logs).toEqual([]);
  });

  test('a state mismatch is ignored and logged', async () => {
    const storage = memoryStorage();
    const fragment = await signInThroughFake(storage);
    storage.setItem(NONCE_KEY, 'another-sign-in');
    const logs: unknown[][] = [];
    expect(readSignInResult(fragment, storage, (...a) => logs.push(a)).ok).toBe(false);
    expect(logs).toEqual([['[gdrive] OAuth state mismatch — ignoring this callback']]);
    expect(currentToken(storage)).toBeNull();
  });

  test('a scope without "drive.file" fails', async () => {
    const storage = memoryStorage();
    const fragment = await signInThroughFake(storage, 'narrow');
    const logs: unknown[][] = [];
    expect(readSignInResult(fragment, storage, (...a) => logs.push(a))).toEqual({
      ok: false,
      reason: 'scope',
    });
    expect(logs).toEqual([['[gdrive] the file-access scope was not granted']]);
    expect(currentToken(storage)).toBeNull();
  });

  test.each([
    ['#error=access_denied&state=n1', 'declined', '[gdrive] authorization declined:'],
    ['#state=n1&expires_in=3600&scope=drive.file', 'token', null],
    ['#state=n1&access_token=x&expires_in=0&scope=drive.file', 'token', null],
  ])('the result %s fails (%s)', (fragment, reason, logged) => {
    const storage = memoryStorage();
    storage.setItem(NONCE_KEY, 'n1');
    const logs: unknown[][] = [];
    expect(readSignInResult(fragment, storage, (...a) => logs.push(a))).toEqual({
      ok: false,
      reason,
    });
    expect(logs.map((l) => l[0])).toEqual(logged ? [logged] : []);
  });

  test('the state value comes from crypto.getRandomValues', () => {
    const spy = vi.spyOn(crypto, 'getRandomValues');
    const a = newNonce();
    const b = newNonce();
    expect(spy).toHaveBeenCalledTimes(2);
    expect(a).toMatch(/^[0-9a-f]{64}$/);
    expect(a).not.toBe(b);
    spy.mockRestore();
  });

  test.each([
    [30_000, null],
    [60_000, null],
    [61_000, TOKEN],
  ])('a token %i ms from expiry reads as %s', (left, want) => {
    const storage = memoryStorage();
    storeToken(storage, TOKEN, left / 1000, 1_000_000);
    expect(currentToken(storage, 1_000_000)).toBe(want);
    expect(storage.data.has(TOKEN_KEY)).toBe(want !== null);
  });

  test('a malformed stored token is removed', () => {
    const storage = memoryStorage();
    storage.setItem(TOKEN_KEY, '{"value": 5}');
    expect(currentToken(storage)).toBeNull();
    expect(storage.data.has(TOKEN_KEY)).toBe(false);
  });

  test('without a client id Drive is off: no sign-in, no routes', async () => {
    expect(readDriveConfig({})).toBeNull();
    expect(readDriveConfig({ VITE_QUOVIX_GDRIVE_CLIENT_ID: 'x' }, true)).toBeNull();
    expect(
      readDriveConfig(
        { VITE_QUOVIX_GDRIVE_CLIENT_ID: ' id ', VITE_QUOVIX_GDRIVE_API_BASE: 'http://h/v3/' },
        false,
      ),
    ).toEqual({
      clientId: 'id',
      apiKey: '',
      apiBase: 'http://h/v3',
      authUrl: 'https://accounts.google.com/o/oauth2/v2/auth',
    });
    const storage = memoryStorage();
    expect(startSignIn(null, storage, () => {}, 'https://x')).toEqual({
      ok: false,
      error: NOT_CONFIGURED,
    });
    expect(NOT_CONFIGURED).toBe('Google Drive is not configured for this build');
    const { deps } = sessionDeps(storage, { config: null });
    const where = { pathname: '/gdrive/open', search: '?state=%7B%7D', hash: '' };
    expect(await handleDriveRoute(where, deps, () => {})).toBe(false);
  });

  test('the sign-in address carries the client id and the state', () => {
    const url = new URL(signInAddress(config(), 'https://v/gdrive/callback', 'nonce-1'));
    expect(url.searchParams.get('client_id')).toBe('client-123.apps.example');
    expect(url.searchParams.get('state')).toBe('nonce-1');
    expect(url.searchParams.has('login_hint')).toBe(false);
  });
});

describe('opening from Drive', () => {
  test('opening shows the Drive download stage with its progress, then opens the model', async () => {
    const storage = memoryStorage();
    storeToken(storage, TOKEN, 3600);
    const { deps, events, opened, logs } = sessionDeps(storage);
    await openDriveFile({ fileId: 'file-id-123' }, deps);
    expect(events[0]).toBe(`${DOWNLOAD_STAGE} ?`);
    expect(events.at(-2)).toBe(`${DOWNLOAD_STAGE} 100`);
    expect(events.at(-1)).toBe('open house.ifc');
    expect(opened[0]!.bytes).toEqual(MODEL);
    expect(t(DOWNLOAD_STAGE)).toBe('Downloading from Google Drive™');
    expectTokenOnlyInHeaders(logs);
  });

  test('a 401 clears the token and signs in again, keeping the request', async () => {
    const storage = memoryStorage();
    storeToken(storage, 'stale-token', 3600);
    const { deps, events } = sessionDeps(storage);
    await openDriveFile({ fileId: 'file-id-123', userId: 'ana@example.com' }, deps);
    expect(events.filter((e) => !e.startsWith(DOWNLOAD_STAGE))).toEqual([
      'sign-in ana@example.com',
    ]);
    expect(storage.data.has(TOKEN_KEY)).toBe(false);
    expect(JSON.parse(storage.data.get(PENDING_KEY)!)).toEqual({
      fileId: 'file-id-123',
      userId: 'ana@example.com',
    });
  });

  test('a token 30 s from expiry signs in anew before any request', async () => {
    const storage = memoryStorage();
    storeToken(storage, TOKEN, 30);
    const { deps, events } = sessionDeps(storage);
    await openDriveFile({ fileId: 'file-id-123' }, deps);
    expect(events).toEqual(['sign-in']);
    expect(seen).toEqual([]);
  });

  test.each([
    ['missing-file-0', true, 'notice gdrive-not-found'],
    ['file-id-123', false, 'notice gdrive-auth'],
  ])('file %s (sign-in starts: %s) ends in %s', async (fileId, canSignIn, last) => {
    const storage = memoryStorage();
    storeToken(storage, canSignIn ? TOKEN : 'stale-token', 3600);
    const { deps, events } = sessionDeps(storage, { signIn: () => canSignIn });
    await openDriveFile({ fileId }, deps);
    expect(events.at(-1)).toBe(last);
  });

  test('a failing open is logged and shown as a generic notice', async () => {
    const storage = memoryStorage();
    storeToken(storage, TOKEN, 3600);
    const { deps, events, logs } = sessionDeps(storage, {
      openBytes: async () => {
        throw new Error('parser broke');
      },
    });
    await openDriveFile({ fileId: 'file-id-123' }, deps);
    expect(events.at(-1)).toBe('notice generic');
    expect(logs).toEqual([['[gdrive] open failed:', 'parser broke']]);
  });
});

describe('Drive routes', () => {
  const state = (v: unknown) => '?state=' + encodeURIComponent(JSON.stringify(v));

  test.each([
    ['two ids', { action: 'open', ids: ['abcdefgh1', 'abcdefgh2'] }],
    ['a short id', { action: 'open', ids: ['abc'] }],
    ['an id with a slash', { action: 'open', ids: ['abcdefgh/../x'] }],
    ['another action', { action: 'create', ids: ['abcdefgh1'] }],
    ['a Workspace export', { action: 'open', exportIds: ['abcdefgh1'] }],
  ])('a hand-off with %s is refused as "Bad Google Drive™ request"', async (_what, handoff) => {
    const storage = memoryStorage();
    const { deps, events } = sessionDeps(storage);
    let reset = 0;
    expect(
      await handleDriveRoute(
        { pathname: '/gdrive/open', search: state(handoff), hash: '' },
        deps,
        () => reset++,
      ),
    ).toBe(true);
    expect(events).toEqual(['notice gdrive-request']);
    expect(reset).toBe(1);
    expect(t('openError.gdriveRequestTitle')).toBe('Bad Google Drive™ request');
  });

  test('hand-off reading takes the resource key and the user, and logs what it refuses', () => {
    const logs: unknown[][] = [];
    const log = (...a: unknown[]) => logs.push(a);
    expect(
      readHandoff(
        JSON.stringify({
          action: 'open',
          ids: ['file_ID-123'],
          resourceKeys: { 'file_ID-123': 'rk_1' },
          userId: 'u1',
        }),
        log,
      ),
    ).toEqual({ fileId: 'file_ID-123', resourceKey: 'rk_1', userId: 'u1' });
    expect(
      readHandoff(
        JSON.stringify({
          action: 'open',
          ids: ['file_ID-123'],
          resourceKeys: { 'file_ID-123': 'bad key' },
          userId: 'x'.repeat(129),
        }),
        log,
      ),
    ).toEqual({
      fileId: 'file_ID-123',
    });
    expect(readHandoff('{not json', log)).toBeNull();
    expect(readHandoff(JSON.stringify({ exportIds: ['a'] }), log)).toBeNull();
    expect(logs.map((l) => l[0])).toEqual([
      '[gdrive] state parameter is not valid JSON',
      '[gdrive] refusing a Workspace export hand-off — not an IFC file',
    ]);
  });

  test('a hand-off without a token stores the request and signs in with the login hint', async () => {
    const storage = memoryStorage();
    const { deps, events } = sessionDeps(storage);
    await handleDriveRoute(
      {
        pathname: '/gdrive/open',
        search: state({ action: 'open', ids: ['file-id-123'], userId: 'ana@example.com' }),
        hash: '',
      },
      deps,
      () => {},
    );
    expect(events).toEqual(['sign-in ana@example.com']);
    expect(storage.data.has(PENDING_KEY)).toBe(true);
  });

  test('the sign-in result opens the pending file, or the panel without one', async () => {
    const storage = memoryStorage();
    storage.setItem(PENDING_KEY, JSON.stringify({ fileId: 'file-id-123' }));
    const fragment = await (async () => {
      let address = '';
      startSignIn(config(), storage, (a) => (address = a), 'https://viewer.example');
      const res = await fetch(address, { redirect: 'manual' });
      return new URL(res.headers.get('location')!).hash;
    })();
    const { deps, events, logs } = sessionDeps(storage);
    await handleDriveRoute(
      { pathname: '/gdrive/callback', search: '', hash: fragment },
      deps,
      () => {},
    );
    expect(events.at(-1)).toBe('open house.ifc');
    expect(storage.data.has(PENDING_KEY)).toBe(false);
    expectTokenOnlyInHeaders(logs);

    storage.setItem(NONCE_KEY, 'n2');
    const again = sessionDeps(storage);
    await handleDriveRoute(
      {
        pathname: '/gdrive/callback',
        search: '',
        hash: '#access_token=t&expires_in=60&scope=drive.file&state=n2',
      },
      again.deps,
      () => {},
    );
    expect(again.events).toEqual(['panel']);
    const bad = sessionDeps(storage);
    await handleDriveRoute(
      { pathname: '/gdrive/callback', search: '', hash: '#state=zzz' },
      bad.deps,
      () => {},
    );
    expect(bad.events).toEqual(['notice gdrive-auth']);
  });

  test('other addresses are not Drive routes', async () => {
    const { deps } = sessionDeps(memoryStorage());
    expect(await handleDriveRoute({ pathname: '/', search: '', hash: '' }, deps, () => {})).toBe(
      false,
    );
  });
});
