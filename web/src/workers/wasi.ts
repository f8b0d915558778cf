// The WASI (preview 1) imports the engine module for the page asks for, and nothing more: the
// engine never opens a file in the page, so the shim has no file system. Standard output and
// standard error go to the console a line at a time; every other descriptor answers EBADF. The
// list `WASI_IMPORTS` is exactly what the built module imports (a test compares them), so a
// module that starts to ask for something new fails its instantiation loudly instead of
// running against a stand-in.

export const WASI_MODULE = 'wasi_snapshot_preview1';

/** The module's WASI imports, in the order the module lists them. */
export const WASI_IMPORTS = [
  'environ_get',
  'environ_sizes_get',
  'clock_time_get',
  'fd_close',
  'fd_seek',
  'fd_write',
  'proc_exit',
] as const;
export type WasiImportName = (typeof WASI_IMPORTS)[number];

// The errno values the shim answers with.
const SUCCESS = 0;
const EBADF = 8;
const EINVAL = 28;
const ESPIPE = 70;

/** Thrown by `proc_exit`: the engine asked to end, which in the page ends only the call. */
export class WasiExit extends Error {
  readonly code: number;
  constructor(code: number) {
    super(`the engine exited with status ${code}`);
    this.name = 'WasiExit';
    this.code = code;
  }
}

export interface WasiHost {
  /** The environment the engine sees (`getenv`); empty by default. */
  env?: Record<string, string>;
  /** One line the engine wrote to standard output (fd 1) or standard error (fd 2). */
  log?: (line: string, fd: 1 | 2) => void;
}

export interface WasiShim {
  /** The import object's `wasi_snapshot_preview1` member. */
  readonly imports: Record<WasiImportName, (...args: never[]) => number | never>;
  /** The instance's memory, which every import reads and writes; set right after instantiation. */
  bind(memory: WebAssembly.Memory): void;
  /** Writes out what is left of an unfinished line on each descriptor. */
  flush(): void;
}

const defaultLog = (line: string, fd: 1 | 2) => {
  if (fd === 2) console.warn(`[engine] ${line}`);
  else console.log(`[engine] ${line}`);
};

export function createWasiShim(host: WasiHost = {}): WasiShim {
  let memory: WebAssembly.Memory | null = null;
  const log = host.log ?? defaultLog;
  const env = Object.entries(host.env ?? {}).map(([k, v]) =>
    new TextEncoder().encode(`${k}=${v}\0`),
  );
  const pending: Record<1 | 2, string> = { 1: '', 2: '' };
  const decoders: Record<1 | 2, TextDecoder> = { 1: new TextDecoder(), 2: new TextDecoder() };

  // Views are made anew on every call: the memory's buffer is replaced whenever it grows.
  const view = () => {
    if (!memory) throw new Error('WASI shim used before its memory was bound');
    return new DataView(memory.buffer);
  };
  const bytes = (ptr: number, len: number) => new Uint8Array(view().buffer, ptr, len);

  const emit = (fd: 1 | 2, text: string) => {
    const lines = (pending[fd] + text).split('\n');
    pending[fd] = lines.pop() ?? '';
    for (const line of lines) log(line, fd);
  };

  const imports: WasiShim['imports'] = {
    environ_sizes_get(countPtr: number, sizePtr: number) {
      const v = view();
      v.setUint32(countPtr, env.length, true);
      v.setUint32(
        sizePtr,
        env.reduce((n, e) => n + e.length, 0),
        true,
      );
      return SUCCESS;
    },
    environ_get(environPtr: number, bufPtr: number) {
      const v = view();
      let at = bufPtr;
      env.forEach((entry, i) => {
        v.setUint32(environPtr + 4 * i, at, true);
        bytes(at, entry.length).set(entry);
        at += entry.length;
      });
      return SUCCESS;
    },
    // Nanoseconds: the wall clock (0), or the page's monotonic clock for the monotonic and the
    // CPU-time clocks (1 to 3), which a page cannot tell apart.
    clock_time_get(id: number, _precision: bigint, timePtr: number) {
      let ms: number;
      if (id === 0) ms = performance.timeOrigin + performance.now();
      else if (id >= 1 && id <= 3) ms = performance.now();
      else return EINVAL;
      view().setBigUint64(timePtr, BigInt(Math.round(ms * 1e6)), true);
      return SUCCESS;
    },
    fd_close(fd: number) {
      return fd <= 2 ? SUCCESS : EBADF;
    },
    fd_seek(fd: number) {
      return fd <= 2 ? ESPIPE : EBADF;
    },
    fd_write(fd: number, iovs: number, iovsLen: number, writtenPtr: number) {
      if (fd !== 1 && fd !== 2) return EBADF;
      const v = view();
      let written = 0;
      for (let i = 0; i < iovsLen; i++) {
        const ptr = v.getUint32(iovs + 8 * i, true);
        const len = v.getUint32(iovs + 8 * i + 4, true);
        emit(fd, decoders[fd].decode(bytes(ptr, len), { stream: true }));
        written += len;
      }
      v.setUint32(writtenPtr, written, true);
      return SUCCESS;
    },
    proc_exit(code: number): never {
      throw new WasiExit(code);
    },
  };

  return {
    imports,
    bind(m) {
      memory = m;
    },
    flush() {
      for (const fd of [1, 2] as const) {
        const rest = pending[fd] + decoders[fd].decode();
        pending[fd] = '';
        if (rest) log(rest, fd);
      }
    },
  };
}
