// @vitest-environment node
// The data-dictionary client against a fake service on 127.0.0.1: the dictionary list and its
// fallback, class lookups with retries after 429 and 503 (waits capped, never slept for real),
// 404 and "no class" cached, classes whose properties come from the second endpoint, and what
// adding a class's sets writes into the edit store.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { PageEditStore } from '../src/data/edit/edit_store';
import { PropertyValueType, QuantityType } from '../src/data/model_store';
import { EntityListStore } from '../src/data/sync/store';
import {
  addFromClass,
  BSDD_CACHE_PREFIX,
  BsddClient,
  dictionaryLabel,
  DICTIONARY_LIST_FAILED,
  IFC_DICTIONARY,
  setsOf,
} from '../src/panels/structure/bsdd';
import { MemoryStorage } from './memory_storage';
import { pageModel } from './page_model';

const IFC = IFC_DICTIONARY.uri;
const OTHER = 'https://example.test/uri/acme/doors/1';

type Reply = { status: number; body?: unknown; headers?: Record<string, string> };
// Path and query → replies in order; the last one repeats.
let routes = new Map<string, Reply[]>();
let requests: string[] = [];
let server: Server;
let address = '';

function handle(req: IncomingMessage, res: ServerResponse) {
  const url = req.url ?? '';
  requests.push(url);
  const list = routes.get(url);
  const reply = list
    ? list.length > 1
      ? list.shift()!
      : list[0]!
    : { status: 404, body: 'not here' };
  res.writeHead(reply.status, { 'Content-Type': 'application/json', ...reply.headers });
  res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body ?? {}));
}

beforeAll(async () => {
  server = createServer(handle);
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  address = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

let waits: number[] = [];
let logs: unknown[][] = [];
let session: MemoryStorage;
let clock = 1_000_000;
beforeEach(() => {
  routes = new Map();
  requests = [];
  waits = [];
  logs = [];
  session = new MemoryStorage();
  clock = 1_000_000;
});

const client = () =>
  new BsddClient({
    address: address + '/',
    sleep: async (ms) => void waits.push(ms),
    session,
    now: () => clock,
    log: (...a) => void logs.push(a),
  });

const classPath = (uri: string) =>
  `/api/Class/v1?Uri=${encodeURIComponent(uri)}&IncludeClassProperties=true&languageCode=en`;
const ok = (body: unknown): Reply => ({ status: 200, body });

const WALL = {
  uri: `${IFC}/class/IfcWall`,
  code: 'IfcWall',
  name: 'Wall <b>bold</b>',
  definition: 'A vertical construction',
  classProperties: [
    {
      propertyCode: 'FireRating',
      name: 'Fire rating',
      dataType: 'String',
      propertySet: 'Pset_WallCommon',
    },
    {
      propertyCode: 'IsExternal',
      name: 'Is external',
      dataType: 'Boolean',
      propertySet: 'Pset_WallCommon',
    },
    {
      propertyCode: 'NetVolume',
      name: 'Net volume',
      dataType: 'Real',
      propertySet: 'Qto_WallBaseQuantities',
    },
    {
      propertyCode: 'Length',
      name: 'Length',
      dataType: 'Real',
      propertySet: 'Qto_WallBaseQuantities',
    },
  ],
};

describe('the dictionary list', () => {
  test('keeps latest entries with a URI, adds IFC, and orders IFC, verified, then by name', async () => {
    routes.set('/api/Dictionary/v1?Limit=1000', [
      ok({
        dictionaries: [
          {
            uri: 'u:zeta',
            name: 'Zeta',
            version: '1',
            status: 'Active',
            isVerified: true,
            isLatestVersion: true,
          },
          {
            uri: 'u:beta',
            name: 'Beta',
            version: '2',
            status: 'Preview',
            isVerified: false,
            isLatestVersion: true,
          },
          {
            uri: 'u:alpha',
            name: 'Alpha',
            version: '3',
            status: 'Active',
            isVerified: true,
            isLatestVersion: true,
          },
          {
            uri: 'u:old',
            name: 'Alpha',
            version: '1',
            status: 'Active',
            isVerified: true,
            isLatestVersion: false,
          },
          { name: 'No uri', version: '1', isVerified: true, isLatestVersion: true },
        ],
      }),
    ]);
    const list = await client().dictionaries();
    expect(list.map((d) => d.name)).toEqual(['IFC', 'Alpha', 'Zeta', 'Beta']);
    expect(list.map(dictionaryLabel)).toEqual(['IFC 4.3', 'Alpha 3', 'Zeta 1', 'Beta 2 · Preview']);
  });

  test('a failed list logs and offers IFC only', async () => {
    routes.set('/api/Dictionary/v1?Limit=1000', [{ status: 500, body: 'down' }]);
    expect(await client().dictionaries()).toEqual([IFC_DICTIONARY]);
    expect(logs[0]?.[0]).toBe(DICTIONARY_LIST_FAILED);
    expect(String(logs[0]?.[1])).toContain('bSDD API 500: down');
  });
});

describe('class lookup', () => {
  test('429, 429, 200 yields the class, waiting Retry-After capped at 5 s', async () => {
    routes.set(classPath(`${IFC}/class/IfcWall`), [
      { status: 429, headers: { 'Retry-After': '2' } },
      { status: 429, headers: { 'Retry-After': '30' } },
      ok(WALL),
    ]);
    const c = await client().lookupClass('IfcWall', IFC);
    expect(c).toMatchObject({ code: 'IfcWall', name: 'Wall <b>bold</b>' });
    expect(c!.properties).toHaveLength(4);
    expect(waits).toEqual([2000, 5000]);
  });

  test('503 without Retry-After waits 1 s per attempt and gives up after 3 retries', async () => {
    routes.set(classPath(`${IFC}/class/IfcBeam`), [{ status: 503, body: 'busy' }]);
    routes.set(
      `/api/Class/Search/v1?SearchText=IfcBeam&RelatedIfcEntities=IfcBeam&DictionaryUris=${encodeURIComponent(IFC)}`,
      [{ status: 503, body: 'busy' }],
    );
    await expect(client().lookupClass('IfcBeam', IFC)).rejects.toThrow('bSDD API 503: busy');
    expect(waits).toEqual([1000, 2000, 3000, 1000, 2000, 3000]);
    expect(requests.filter((r) => r.startsWith('/api/Class/v1'))).toHaveLength(4);
    // The first failure of the page is logged once.
    expect(logs).toHaveLength(1);
  });

  test('a class without properties asks the properties endpoint', async () => {
    const uri = `${IFC}/class/IfcSlab`;
    routes.set(classPath(uri), [ok({ uri, code: 'IfcSlab', name: 'Slab', classProperties: [] })]);
    routes.set(`/api/Class/Properties/v1?ClassUri=${encodeURIComponent(uri)}`, [
      ok({
        classProperties: [
          { propertyCode: 'Depth', dataType: 'Real', propertySet: 'Qto_SlabBaseQuantities' },
        ],
      }),
    ]);
    const c = await client().lookupClass('IfcSlab', IFC);
    expect(c?.properties.map((p) => p.code)).toEqual(['Depth']);
  });

  test('404 caches "no class": the next lookup asks nothing, in memory or from the session', async () => {
    routes.set(
      `/api/Class/Search/v1?SearchText=IfcDoor&RelatedIfcEntities=IfcDoor&DictionaryUris=${encodeURIComponent(OTHER)}`,
      [{ status: 404, body: 'none' }],
    );
    const first = client();
    expect(await first.lookupClass('IfcDoor', OTHER)).toBeNull();
    const asked = requests.length;
    expect(await first.lookupClass('IfcDoor', OTHER)).toBeNull();
    expect(await client().lookupClass('IfcDoor', OTHER)).toBeNull();
    expect(requests).toHaveLength(asked);
    expect(session.getItem(`${BSDD_CACHE_PREFIX}en|${OTHER}|IfcDoor`)).toContain('"value":null');
    // A day later the answer is asked again.
    clock += 24 * 60 * 60 * 1000;
    await client().lookupClass('IfcDoor', OTHER);
    expect(requests.length).toBeGreaterThan(asked);
  });

  test('another dictionary searches and picks the class whose code matches, else the first', async () => {
    const search = (cls: string) =>
      `/api/Class/Search/v1?SearchText=${cls}&RelatedIfcEntities=${cls}&DictionaryUris=${encodeURIComponent(OTHER)}`;
    routes.set(search('IfcDoor'), [
      ok({
        classes: [
          { uri: 'u:first', code: 'Gate' },
          { uri: 'u:door', code: 'X', referenceCode: 'IfcDoor' },
        ],
      }),
    ]);
    routes.set(search('IfcWindow'), [ok({ classes: [{ uri: 'u:first', code: 'Pane' }] })]);
    routes.set(search('IfcRoof'), [ok({ classes: [] })]);
    routes.set(classPath('u:door'), [
      ok({ uri: 'u:door', code: 'X', name: 'Door', classProperties: [WALL.classProperties[0]] }),
    ]);
    routes.set(classPath('u:first'), [
      ok({
        uri: 'u:first',
        code: 'Pane',
        name: 'Pane',
        classProperties: [WALL.classProperties[0]],
      }),
    ]);
    const c = client();
    expect((await c.lookupClass('IfcDoor', OTHER))?.name).toBe('Door');
    expect((await c.lookupClass('IfcWindow', OTHER))?.name).toBe('Pane');
    expect(await c.lookupClass('IfcRoof', OTHER)).toBeNull();
  });
});

describe('adding a class to elements', () => {
  test('a Qto_ set adds quantities of 0 with NetVolume as a volume; a Pset the type defaults', async () => {
    routes.set(classPath(`${IFC}/class/IfcWall`), [ok(WALL)]);
    const found = (await client().lookupClass('IfcWall', IFC))!;
    const sets = setsOf(found);
    expect([...sets.keys()]).toEqual(['Pset_WallCommon', 'Qto_WallBaseQuantities']);
    const store = new EntityListStore('IFC4', [
      { expressId: 1, type: 'IfcWall', name: 'a', globalId: 'a', hasGeometry: true },
      { expressId: 2, type: 'IfcWall', name: 'b', globalId: 'b', hasGeometry: true },
    ]);
    const model = pageModel({ id: 'm', store, maxExpressId: 10 });
    const edits = new PageEditStore({ models: () => [model], notify: () => {} });
    try {
      expect(
        addFromClass('Qto_WallBaseQuantities', sets.get('Qto_WallBaseQuantities')!, [1, 2], edits),
      ).toBe(2);
      expect(edits.quantitiesFor(1)![0]!.quantities).toEqual([
        expect.objectContaining({ name: 'NetVolume', value: 0, type: QuantityType.Volume }),
        expect.objectContaining({ name: 'Length', value: 0, type: QuantityType.Length }),
      ]);
      expect(addFromClass('Pset_WallCommon', sets.get('Pset_WallCommon')!, [1, 2], edits)).toBe(2);
      expect(edits.propertiesFor(2)![0]!.properties).toEqual([
        expect.objectContaining({ name: 'FireRating', value: '' }),
        expect.objectContaining({ name: 'IsExternal', value: false }),
      ]);
      expect(edits.propertyType(2, 'Pset_WallCommon', 'IsExternal')).toBe(
        PropertyValueType.Boolean,
      );
      expect(edits.undoDepth.peek()).toBe(2);
    } finally {
      edits.dispose();
    }
  });
});
