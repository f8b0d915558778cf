// Small hand-made WebAssembly modules and the location of the built engine, for the engine tests.

import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { env } from 'node:process';
import { EXPORTED_FUNCTIONS } from '../src/workers/engine_instance';

/** The engine module for the page, as the WebAssembly build leaves it. */
export const ENGINE_WASM_PATH =
  env['QUOVIX_ENGINE_WASM'] ||
  resolve(__dirname, '../../build/wasm/engine/processing/tessik-web.wasm');
export const haveEngineModule = existsSync(ENGINE_WASM_PATH);

let compiled: WebAssembly.Module | null = null;
/** The built engine module, compiled once for the test file. */
export function engineModule(): WebAssembly.Module {
  compiled ??= new WebAssembly.Module(new Uint8Array(readFileSync(ENGINE_WASM_PATH)));
  return compiled;
}

const leb = (n: number): number[] => {
  const out: number[] = [];
  do {
    let byte = n & 0x7f;
    n >>>= 7;
    if (n) byte |= 0x80;
    out.push(byte);
  } while (n);
  return out;
};
const section = (id: number, body: number[]) => [id, ...leb(body.length), ...body];
const name = (text: string) => {
  const bytes = [...new TextEncoder().encode(text)];
  return [...leb(bytes.length), ...bytes];
};

/**
 * A module with one page of memory whose every export is one function of no arguments with the
 * given body (`trap`: unreachable; `empty`: returns at once). Enough to stand in for the engine
 * where only its start-up matters.
 */
export function stubModule(exportNames: readonly string[], body: 'trap' | 'empty'): Uint8Array {
  const code = body === 'trap' ? [0x00, 0x0b] : [0x0b];
  const exportsBody = [
    ...leb(exportNames.length + 1),
    ...name('memory'),
    0x02,
    0x00,
    ...exportNames.flatMap((n) => [...name(n), 0x00, 0x00]),
  ];
  const bytes = [
    ...[0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00],
    ...section(1, [0x01, 0x60, 0x00, 0x00]),
    ...section(3, [0x01, 0x00]),
    ...section(5, [0x01, 0x00, 0x01]),
    ...section(7, exportsBody),
    ...section(10, [0x01, ...leb(code.length + 1), 0x00, ...code]),
  ];
  return new Uint8Array(bytes);
}

/** The engine's exported functions, for stand-in modules. */
export const ENGINE_EXPORTS = EXPORTED_FUNCTIONS;
