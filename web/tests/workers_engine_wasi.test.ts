import { describe, expect, test } from 'vitest';
import { createWasiShim, WASI_IMPORTS, WASI_MODULE, WasiExit } from '../src/workers/wasi';
import { engineModule, haveEngineModule } from './workers_engine_fixtures';

const EBADF = 8;

/** A shim over a fresh memory, with helpers to lay out the arguments an import reads. */
function shimWithMemory(env?: Record<string, string>) {
  const memory = new WebAssembly.Memory({ initial: 1 });
  const lines: [number, string][] = [];
  const shim = createWasiShim({
    ...(env ? { env } : {}),
    log: (line, fd) => lines.push([fd, line]),
  });
  shim.bind(memory);
  const view = () => new DataView(memory.buffer);
  let free = 1024;
  /** Writes the chunks and an iovec list of them; gives the list's address. */
  const iovecs = (chunks: string[]) => {
    const at = free;
    free += 8 * chunks.length;
    chunks.forEach((chunk, i) => {
      const bytes = new TextEncoder().encode(chunk);
      new Uint8Array(memory.buffer, free, bytes.length).set(bytes);
      view().setUint32(at + 8 * i, free, true);
      view().setUint32(at + 8 * i + 4, bytes.length, true);
      free += bytes.length;
    });
    return at;
  };
  const call = (name: (typeof WASI_IMPORTS)[number], ...args: number[]) =>
    (shim.imports[name] as unknown as (...a: number[]) => number)(...args);
  return { shim, memory, lines, view, iovecs, call };
}

describe('the engine module for the page', () => {
  test.skipIf(!haveEngineModule)('imports exactly the WASI functions the shim provides', () => {
    const imports = WebAssembly.Module.imports(engineModule());
    expect(imports.filter((i) => i.module !== WASI_MODULE)).toEqual([]);
    expect(imports.map((i) => i.name).sort()).toEqual([...WASI_IMPORTS].sort());
    expect(Object.keys(createWasiShim().imports).sort()).toEqual([...WASI_IMPORTS].sort());
  });
});

describe('standard output and error', () => {
  test.each([
    ['one whole line', [['line\n']], [[2, 'line']]],
    ['a line written in pieces', [['par', 't'], ['ial\n']], [[2, 'partial']]],
    [
      'two lines in one write',
      [['a\nb\n']],
      [
        [2, 'a'],
        [2, 'b'],
      ],
    ],
  ])('%s', (_, writes, expected) => {
    const s = shimWithMemory();
    for (const chunks of writes) {
      expect(s.call('fd_write', 2, s.iovecs(chunks), chunks.length, 16)).toBe(0);
      expect(s.view().getUint32(16, true)).toBe(
        chunks.reduce((n, c) => n + new TextEncoder().encode(c).length, 0),
      );
    }
    expect(s.lines).toEqual(expected);
  });

  test('an unfinished line waits for its end, or for the flush', () => {
    const s = shimWithMemory();
    s.call('fd_write', 1, s.iovecs(['no end yet']), 1, 16);
    expect(s.lines).toEqual([]);
    s.shim.flush();
    expect(s.lines).toEqual([[1, 'no end yet']]);
  });

  test('bytes of one character split over two writes make that character', () => {
    const s = shimWithMemory();
    const memory = new Uint8Array(s.memory.buffer);
    const euro = [0xe2, 0x82, 0xac, 0x0a];
    memory.set(euro, 2000);
    const v = s.view();
    v.setUint32(100, 2000, true);
    v.setUint32(104, 2, true);
    v.setUint32(108, 2002, true);
    v.setUint32(112, 2, true);
    s.call('fd_write', 2, 100, 1, 16);
    s.call('fd_write', 2, 108, 1, 16);
    expect(s.lines).toEqual([[2, '€']]);
  });

  test.each([0, 3, 42])('descriptor %i has no file behind it', (fd) => {
    const s = shimWithMemory();
    expect(s.call('fd_write', fd, s.iovecs(['x\n']), 1, 16)).toBe(EBADF);
    expect(s.lines).toEqual([]);
    if (fd > 2) {
      expect(s.call('fd_close', fd)).toBe(EBADF);
      expect(s.call('fd_seek', fd, 0, 0, 0, 16)).toBe(EBADF);
    }
  });
});

describe('clocks', () => {
  test('the wall clock is the page time and the monotonic clock never runs back', () => {
    const s = shimWithMemory();
    const before = Date.now();
    expect(s.call('clock_time_get', 0, 0n as unknown as number, 16)).toBe(0);
    const wallMs = Number(s.view().getBigUint64(16, true)) / 1e6;
    expect(wallMs).toBeGreaterThanOrEqual(before - 1);
    expect(wallMs).toBeLessThanOrEqual(Date.now() + 1);
    const readings = [1, 1, 2, 3].map((id) => {
      expect(s.call('clock_time_get', id, 0n as unknown as number, 16)).toBe(0);
      return s.view().getBigUint64(16, true);
    });
    for (let i = 1; i < readings.length; i++) expect(readings[i]! >= readings[i - 1]!).toBe(true);
  });

  test.each([4, 99])('clock %i does not exist', (id) => {
    const s = shimWithMemory();
    expect(s.call('clock_time_get', id, 0n as unknown as number, 16)).toBe(28);
  });
});

describe('environment and exit', () => {
  test('the host environment reaches the engine as NAME=value strings', () => {
    const s = shimWithMemory({ TESSIK_LOG: 'debug', EMPTY: '' });
    expect(s.call('environ_sizes_get', 16, 20)).toBe(0);
    expect(s.view().getUint32(16, true)).toBe(2);
    const size = s.view().getUint32(20, true);
    expect(size).toBe('TESSIK_LOG=debug\0EMPTY=\0'.length);
    expect(s.call('environ_get', 100, 200)).toBe(0);
    const read = (at: number) => {
      const bytes = new Uint8Array(s.memory.buffer, at, 64);
      return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
    };
    expect([read(s.view().getUint32(100, true)), read(s.view().getUint32(104, true))]).toEqual([
      'TESSIK_LOG=debug',
      'EMPTY=',
    ]);
  });

  test('no environment by default', () => {
    const s = shimWithMemory();
    s.call('environ_sizes_get', 16, 20);
    expect([s.view().getUint32(16, true), s.view().getUint32(20, true)]).toEqual([0, 0]);
  });

  test('proc_exit ends the call with a marked exit carrying the status', () => {
    const s = shimWithMemory();
    let caught: unknown;
    try {
      s.call('proc_exit', 3);
    } catch (err) {
      caught = err;
    }
    expect(caught).toBeInstanceOf(WasiExit);
    expect((caught as WasiExit).code).toBe(3);
  });
});
