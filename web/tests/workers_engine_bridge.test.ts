import { describe, expect, test, vi } from 'vitest';
import { DEFAULT_ENGINE_SETTINGS } from '../src/workers/engine_abi';
import {
  ENGINE_ASSET_FAILED_EVENT,
  ENGINE_UNRECOVERABLE_EVENT,
  EngineUnrecoverableError,
  TessikBridge,
  type BridgeEnvironment,
  type EngineEventDetail,
} from '../src/workers/tessik_bridge';
import { fakeClock } from './fake_clock';
import { ENGINE_EXPORTS, stubModule } from './workers_engine_fixtures';

// The smallest valid module: header only.
const EMPTY_MODULE = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);

const wasmResponse = (bytes: Uint8Array, type = 'application/wasm') =>
  new Response(bytes.slice().buffer, { status: 200, headers: { 'content-type': type } });

/** A bridge whose every outside dependency is recorded. */
function harness(
  fetchImpl: (url: string, call: number) => Promise<Response>,
  extra: Partial<BridgeEnvironment> = {},
) {
  const clock = fakeClock('manual');
  const urls: string[] = [];
  const warnings: string[] = [];
  const errors: string[] = [];
  const events: { name: string; detail: EngineEventDetail }[] = [];
  const bridge = new TessikBridge({
    fetch: (url) => {
      urls.push(url);
      return fetchImpl(url, urls.length);
    },
    sleep: (ms) => new Promise((resolve) => clock.setTimer(() => resolve(), ms)),
    compileStreaming: null,
    warn: (line) => warnings.push(line),
    error: (line) => errors.push(line),
    broadcast: (name, detail) => events.push({ name, detail }),
    resolve: (url) => new URL(url, 'http://127.0.0.1/app/').href,
    ...extra,
  });
  return { bridge, clock, urls, warnings, errors, events };
}

// Lets the promise chains of a load run up to their next timer.
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe('compiling the engine module', () => {
  test('one location is fetched and compiled once and every caller gets the same module', async () => {
    const h = harness(async () => wasmResponse(EMPTY_MODULE));
    const [a, b, c] = await Promise.all([
      h.bridge.compileEngineModule('page'),
      h.bridge.compileEngineModule('worker 1', 'engine/tessik-web.wasm'),
      h.bridge.compileEngineModule('worker 2', './engine/../engine/tessik-web.wasm'),
    ]);
    expect(a).toBeInstanceOf(WebAssembly.Module);
    expect(b).toBe(a);
    expect(c).toBe(a);
    expect(h.urls).toEqual(['http://127.0.0.1/app/engine/tessik-web.wasm']);
    const other = await h.bridge.compileEngineModule('page', '/other/tessik-web.wasm');
    expect(other).not.toBe(a);
    expect(h.urls).toHaveLength(2);
  });

  test.each([
    ['a status that is not ok', async () => new Response('', { status: 503 })],
    ['a failed fetch', async () => Promise.reject(new TypeError('Failed to fetch'))],
    [
      'a network error',
      async () => Promise.reject(new TypeError('NetworkError when attempting to fetch resource.')),
    ],
    ['a failed load', async () => Promise.reject(new TypeError('Load failed'))],
  ])('%s is retried once after 300 ms and then succeeds', async (_, fail) => {
    const h = harness((_url, call) =>
      call === 1 ? fail() : Promise.resolve(wasmResponse(EMPTY_MODULE)),
    );
    const module = h.bridge.compileEngineModule('page');
    await settle();
    expect(h.urls).toHaveLength(1);
    h.clock.advance(299);
    await settle();
    expect(h.urls).toHaveLength(1);
    h.clock.advance(1);
    await expect(module).resolves.toBeInstanceOf(WebAssembly.Module);
    expect(h.urls).toHaveLength(2);
  });

  test('a second network failure is a failure to load naming the caller, broadcast and logged once', async () => {
    const h = harness(async () => Promise.reject(new TypeError('Failed to fetch')));
    for (const caller of ['geometry worker 3', 'geometry worker 4']) {
      const module = h.bridge.compileEngineModule(caller);
      await settle();
      h.clock.advance(300);
      await expect(module).rejects.toThrow(
        `Failed to load the engine binary for ${caller}: Failed to fetch`,
      );
    }
    // Each call tried twice: a failed compile is not kept, so a later consumer tries again.
    expect(h.urls).toHaveLength(4);
    expect(h.errors).toHaveLength(1);
    expect(h.events.map((e) => [e.name, e.detail.caller])).toEqual([
      [ENGINE_ASSET_FAILED_EVENT, 'geometry worker 3'],
      [ENGINE_ASSET_FAILED_EVENT, 'geometry worker 4'],
    ]);
  });

  test('bytes that are no module fail at once, without a retry', async () => {
    const h = harness(async () => wasmResponse(new TextEncoder().encode('<!doctype html>')));
    await expect(h.bridge.compileEngineModule('page')).rejects.toThrow(
      /^Failed to compile the engine binary for page: /,
    );
    expect(h.urls).toHaveLength(1);
    expect(h.events.map((e) => e.name)).toEqual([ENGINE_ASSET_FAILED_EVENT]);
  });

  test('streaming refused for the content type compiles the same response bytes, with a warning', async () => {
    const streamed: Response[] = [];
    const h = harness(async () => wasmResponse(EMPTY_MODULE, 'application/octet-stream'), {
      compileStreaming: async (source) => {
        streamed.push(await source);
        throw new TypeError(
          "WebAssembly: Response has unsupported MIME type 'application/octet-stream'",
        );
      },
    });
    await expect(h.bridge.compileEngineModule('page')).resolves.toBeInstanceOf(WebAssembly.Module);
    expect(streamed).toHaveLength(1);
    expect(h.urls).toHaveLength(1);
    expect(h.warnings).toHaveLength(1);
    expect(h.warnings[0]).toContain('application/octet-stream');
  });

  test('streaming is used when it works', async () => {
    const module = new WebAssembly.Module(EMPTY_MODULE);
    const compile = vi.fn(async () => module);
    const h = harness(async () => wasmResponse(EMPTY_MODULE), {
      compileStreaming: async () => module,
      compile,
    });
    await expect(h.bridge.compileEngineModule('page')).resolves.toBe(module);
    expect(compile).not.toHaveBeenCalled();
    expect(h.warnings).toEqual([]);
  });

  test('the default broadcast is a CustomEvent on the window', async () => {
    const seen: EngineEventDetail[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent<EngineEventDetail>).detail);
    window.addEventListener(ENGINE_ASSET_FAILED_EVENT, listener);
    try {
      const bridge = new TessikBridge({
        fetch: async () => new Response('', { status: 404 }),
        sleep: async () => {},
        error: () => {},
        resolve: (url) => url,
      });
      await expect(bridge.compileEngineModule('page')).rejects.toThrow(/status not ok \(404\)/);
    } finally {
      window.removeEventListener(ENGINE_ASSET_FAILED_EVENT, listener);
    }
    expect(seen).toEqual([
      expect.objectContaining({ caller: 'page', url: 'engine/tessik-web.wasm' }),
    ]);
  });
});

describe('starting an engine', () => {
  test('a trap while the engine starts is unrecoverable, asks for a reload and is broadcast', async () => {
    const h = harness(async () => wasmResponse(stubModule(ENGINE_EXPORTS, 'trap')));
    const started = h.bridge.createEngine('geometry worker 1', DEFAULT_ENGINE_SETTINGS);
    await expect(started).rejects.toBeInstanceOf(EngineUnrecoverableError);
    await expect(started).rejects.toThrow(/geometry worker 1.*Please reload the page\./);
    expect(h.events.map((e) => e.name)).toEqual([ENGINE_UNRECOVERABLE_EVENT]);
    expect(h.events[0]?.detail.message).toMatch(/reload the page/);
  });

  test('a module without the engine entry points is refused, not taken for a trap', async () => {
    const h = harness(async () => wasmResponse(stubModule(['_initialize'], 'empty')));
    await expect(h.bridge.createEngine('page', DEFAULT_ENGINE_SETTINGS)).rejects.toThrow(
      'the engine module lacks the entry point tq_alloc',
    );
    expect(h.events).toEqual([]);
  });
});
