// The whole STEP source of a natively opened model, read from the desktop in chunks so that no
// single reply grows past the bridge's limits.

import { invoke } from '../../platform/ipc';

export const SOURCE_CHUNK = 8_388_608;

export async function nativeSourceSize(path: string): Promise<number> {
  const size = await invoke('ifc_file_size', { path });
  if (typeof size !== 'number' || !Number.isSafeInteger(size) || size < 0)
    throw new Error('Invalid native file size');
  return size;
}

export async function readNativeSource(path: string, size: number): Promise<Uint8Array> {
  const out = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += SOURCE_CHUNK) {
    const len = Math.min(SOURCE_CHUNK, size - offset);
    const chunk = new Uint8Array(await invoke('read_ifc_chunk', { path, offset, len }));
    if (chunk.byteLength !== len)
      throw new Error(
        'The source file changed or could not be read completely. Reopen it and retry.',
      );
    out.set(chunk, offset);
  }
  return out;
}
