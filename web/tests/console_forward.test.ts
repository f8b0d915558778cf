// The script as the desktop program evaluates it: the file shipped in dist/ with the flag filled in.
import SOURCE from '../public/console-forward.js?raw';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installBridge, type FakeBridge, type Handler } from './fake_bridge';

// Node's own hook for rejections nobody handled; the page's event never fires for them in jsdom.
interface RejectionHooks {
  on(event: 'unhandledRejection', fn: (reason: unknown) => void): void;
  off(event: 'unhandledRejection', fn: (reason: unknown) => void): void;
}
const node = (globalThis as unknown as { process: RejectionHooks }).process;

const METHODS = ['log', 'info', 'warn', 'error'] as const;
let saved: Record<(typeof METHODS)[number], (...args: unknown[]) => void>;
let bridge: FakeBridge;
let added: [string, EventListenerOrEventListenerObject][] = [];

function install(full: boolean, handler: Handler): void {
  bridge = installBridge(handler);
  new Function(SOURCE.replace('__FULL__', String(full)))();
}

function forwarded(): unknown[] {
  return bridge.calls.filter((c) => c.cmd === 'js_log').map((c) => c.args);
}

beforeEach(() => {
  vi.useFakeTimers();
  // The script has no uninstall; the window listeners of one test must not hear the next.
  const add = window.addEventListener.bind(window);
  vi.spyOn(window, 'addEventListener').mockImplementation((type, fn, opts) => {
    if (fn) added.push([type, fn]);
    add(type, fn, opts);
  });
  saved = { log: console.log, info: console.info, warn: console.warn, error: console.error };
  for (const m of METHODS) console[m] = () => {};
});

afterEach(() => {
  for (const [type, fn] of added.splice(0)) window.removeEventListener(type, fn);
  Object.assign(console, saved);
  vi.useRealTimers();
  bridge?.uninstall();
  // Each test evaluates the script into the same window; let the next one install again.
  delete (window as { __quovixConsoleForwarded?: unknown }).__quovixConsoleForwarded;
});

describe('console forwarding', () => {
  test('without FULL only warnings, errors and tagged lines go out, joined by spaces', async () => {
    install(false, () => null);
    console.log('plain');
    console.info('[load] model', { n: 2 }, 3);
    console.log('[loader] not a tag');
    console.warn('careful', null);
    console.error(new Map());
    await vi.advanceTimersByTimeAsync(0);
    expect(forwarded()).toEqual([
      { level: 'info', msg: '[load] model {"n":2} 3' },
      { level: 'warn', msg: 'careful null' },
      { level: 'error', msg: '{}' },
    ]);
  });

  test('with FULL every line goes out, and the wrapped method still runs', async () => {
    const seen: unknown[] = [];
    console.log = (...a: unknown[]) => seen.push(a);
    install(true, () => null);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    console.log('a', cyclic);
    await vi.advanceTimersByTimeAsync(0);
    expect(forwarded()).toEqual([{ level: 'log', msg: 'a [object Object]' }]);
    expect(seen).toEqual([['a', cyclic]]);
  });

  test('a rejecting js_log never loops', async () => {
    const unhandled: unknown[] = [];
    const onUnhandled = (r: unknown) => unhandled.push(r);
    node.on('unhandledRejection', onUnhandled);
    try {
      // A bridge that rejects, and logs its own failure on the way, as a broken one might.
      install(false, (cmd) => {
        if (cmd !== 'js_log') return null;
        console.error('bridge down');
        throw 'bridge down';
      });
      console.error('first');
      window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'x' }));
      await vi.advanceTimersByTimeAsync(10);
      expect(forwarded()).toEqual([
        { level: 'error', msg: 'first' },
        { level: 'error', msg: 'unhandledrejection: x' },
      ]);
      expect(unhandled).toEqual([]);
    } finally {
      node.off('unhandledRejection', onUnhandled);
    }
  });

  test('uncaught errors and the diagnostics line are forwarded', async () => {
    install(false, () => null);
    window.dispatchEvent(
      new ErrorEvent('error', { message: 'boom', filename: 'app.js', lineno: 12 }),
    );
    window.dispatchEvent(
      Object.assign(new Event('unhandledrejection'), { reason: { message: 'no stack' } }),
    );
    await vi.advanceTimersByTimeAsync(2500);
    const lines = forwarded() as { level: string; msg: string }[];
    expect(lines.slice(0, 2)).toEqual([
      { level: 'error', msg: 'window.onerror: boom @ app.js:12' },
      { level: 'error', msg: 'unhandledrejection: no stack' },
    ]);
    expect(lines[2]?.level).toBe('diag');
    expect(lines[2]?.msg).toMatch(
      /^navigator\.gpu=false crossOriginIsolated=\S+ SharedArrayBuffer=\w+ hardwareConcurrency=\d+$/,
    );
  });

  test('evaluated twice, lines still go out once', async () => {
    install(false, () => null);
    new Function(SOURCE.replace('__FULL__', 'false'))();
    console.warn('once');
    await vi.advanceTimersByTimeAsync(0);
    expect(forwarded()).toEqual([{ level: 'warn', msg: 'once' }]);
  });
});
