// The page route's own steps: reading a desktop file whole in chunks, and when a page export
// counts as large enough to ask first.
import { describe, expect, it } from 'vitest';
import {
  INVALID_SIZE_TEXT,
  largeSourceReason,
  readNativeSource,
  SHORT_READ_TEXT,
  SOURCE_CHUNK,
} from '../src/panels/export/page_route';
import type { RouteModel } from '../src/panels/export/routes';

// A desktop that serves `bytes` for any path; `cut` shortens the chunk at that offset.
function desk(size: unknown, bytes: Uint8Array, cut = -1) {
  const reads: [number, number][] = [];
  const invoke = (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    if (cmd === 'ifc_file_size') return Promise.resolve(size);
    const offset = args.offset as number;
    const len = args.len as number;
    reads.push([offset, len]);
    const end = offset === cut ? offset + len - 1 : offset + len;
    return Promise.resolve(bytes.slice(offset, end).buffer);
  };
  return { invoke, reads };
}

function model(name: string, fileSize: number | null | undefined): RouteModel {
  return {
    id: name,
    name,
    format: 'ifc',
    hidden: [],
    unappliedEdits: false,
    placementShift: false,
    fileSize,
  };
}

describe('reading a source from the desktop', () => {
  it('reads the whole file in fixed chunks', async () => {
    const bytes = new Uint8Array(SOURCE_CHUNK * 2 + 5).map((_, i) => i % 251);
    const { invoke, reads } = desk(bytes.length, bytes);
    const out = await readNativeSource(invoke, '/m.ifc');
    // Compared as buffers: a deep equality over 16 MiB of elements would take minutes.
    expect(Buffer.from(out).equals(Buffer.from(bytes))).toBe(true);
    expect(reads).toEqual([
      [0, SOURCE_CHUNK],
      [SOURCE_CHUNK, SOURCE_CHUNK],
      [SOURCE_CHUNK * 2, 5],
    ]);
  });

  it.each<[string, unknown]>([
    ['a negative size', -1],
    ['a fraction', 10.5],
    ['text', '100'],
    ['a size past the safe integers', 2 ** 60],
    ['nothing', null],
  ])('refuses %s', async (_, size) => {
    const { invoke } = desk(size, new Uint8Array(4));
    await expect(readNativeSource(invoke, '/m.ifc')).rejects.toThrow(INVALID_SIZE_TEXT);
  });

  it('fails on a short chunk: the file changed under the read', async () => {
    const bytes = new Uint8Array(SOURCE_CHUNK + 10);
    const { invoke } = desk(bytes.length, bytes, SOURCE_CHUNK);
    await expect(readNativeSource(invoke, '/m.ifc')).rejects.toThrow(SHORT_READ_TEXT);
  });

  it('reads an empty file as nothing', async () => {
    const { invoke, reads } = desk(0, new Uint8Array(0));
    expect((await readNativeSource(invoke, '/m.ifc')).byteLength).toBe(0);
    expect(reads).toEqual([]);
  });
});

describe('large page exports', () => {
  const MB = 1024 * 1024;
  it.each<[string, RouteModel[], string | null]>([
    ['two small models', [model('a', 10 * MB), model('b', 20 * MB)], null],
    ['exactly 100 MiB', [model('a', 60 * MB), model('b', 40 * MB)], null],
    [
      'over 100 MiB together',
      [model('a', 60 * MB), model('b', 41 * MB)],
      'sources add up to 101.0 MB',
    ],
    ['an unknown size', [model('a', 1), model('b', null)], 'b: file size unknown'],
    ['no size at all', [model('a', undefined)], 'a: file size unknown'],
    ['a negative size', [model('a', -5)], 'a: file size unknown'],
    ['a size that is not a number', [model('a', Number.NaN)], 'a: file size unknown'],
  ])('%s: %s', (_, models, reason) => {
    expect(largeSourceReason(models)).toBe(reason);
  });
});
