import { describe, expect, it } from 'vitest';

import {
  nativeWithFallback,
  sourceKindFor,
  type ScanInput,
} from '../../src/data/pointclouds/choose_source';
import { openNativeScanFile } from '../../src/data/pointclouds/lazy_native_file';
import {
  nativeSessionSource,
  withoutFallbackPrefix,
  type ScanCommands,
} from '../../src/data/pointclouds/native_session';
import type { BlobLike, PointCloudSource } from '../../src/data/pointclouds/types';

const info = (session: number) => ({
  session,
  totalPointCount: 3,
  bboxMin: [0, 0, 0] as [number, number, number],
  bboxMax: [1, 1, 1] as [number, number, number],
  hasColor: false,
  hasClassification: false,
  hasIntensity: false,
});

// A body of one point, as the desktop encodes it.
function onePoint(): Uint8Array {
  const b = new Uint8Array(72);
  const v = new DataView(b.buffer);
  v.setUint32(0, 0x314e4353, true);
  v.setUint32(4, 1, true);
  v.setFloat32(60, 1.5, true);
  return b;
}

function commands(overrides: Partial<ScanCommands> = {}) {
  const calls: string[] = [];
  let sent = 0;
  const c: ScanCommands = {
    open: async (a) => {
      calls.push(`open ${a.path} ${a.format} ${a.stride} ${JSON.stringify(a.originOffset)}`);
      return info(7);
    },
    next: async (a) => {
      calls.push(`next ${a.session} ${a.maxPoints}`);
      return sent++ < 2 ? onePoint() : new Uint8Array(0);
    },
    close: async (a) => {
      calls.push(`close ${a.session}`);
      return null;
    },
    ...overrides,
  };
  return { c, calls };
}

describe('source choice', () => {
  it('picks the native session, the page decoder or the worker', () => {
    const cases: [ScanInput, boolean, string][] = [
      ...(['las', 'laz', 'e57', 'pts', 'xyz'] as const).map(
        (format): [ScanInput, boolean, string] => [
          { format, label: 'a', path: '/a' },
          true,
          'native',
        ],
      ),
      [{ format: 'ply', label: 'a', path: '/a.ply' }, true, 'page'],
      [{ format: 'pcd', label: 'a', path: '/a.pcd' }, true, 'page'],
      [{ format: 'las', label: 'a', path: '/a.las' }, false, 'page'],
      [{ format: 'las', label: 'a' }, true, 'worker'],
      [{ format: 'ply', label: 'a' }, false, 'worker'],
    ];
    for (const [input, desktop, kind] of cases)
      expect(sourceKindFor(input, desktop), JSON.stringify(input)).toBe(kind);
  });
});

describe('native session source', () => {
  it('opens, pulls SCN1 chunks until the empty body, and closes once', async () => {
    const { c, calls } = commands();
    const s = nativeSessionSource(c, {
      path: '/s.las',
      format: 'las',
      label: 's',
      stride: 0,
      originOffset: null,
    });
    const h = await s.open();
    expect(h.totalPoints).toBe(3);
    expect((await s.next(0))!.positions[0]).toBe(1.5);
    expect((await s.next(10))!.pointCount).toBe(1);
    expect(await s.next(10)).toBeNull();
    expect(await s.next(10)).toBeNull();
    await s.close();
    expect(calls).toEqual([
      'open /s.las las 1 null',
      'next 7 1',
      'next 7 10',
      'next 7 10',
      'close 7',
    ]);
  });

  it('closes the old session when reopened and ignores a failing close', async () => {
    const { c, calls } = commands({ close: async () => Promise.reject(new Error('gone')) });
    const s = nativeSessionSource(c, {
      path: '/s.las',
      format: 'las',
      label: 's',
      stride: 1,
      originOffset: null,
    });
    await s.open();
    await s.reopen!({ stride: 3, originOffset: [1, 2, 3] });
    await s.close();
    expect(calls.filter((x) => x.startsWith('open'))).toEqual([
      'open /s.las las 1 null',
      'open /s.las las 3 [1,2,3]',
    ]);
  });

  it('strips the decline prefix and the blanks after it only', () => {
    expect(withoutFallbackPrefix('NATIVE_FALLBACK:   E57: too odd')).toBe('E57: too odd');
    expect(withoutFallbackPrefix('LAS: header truncated')).toBe('LAS: header truncated');
  });
});

describe('a declined native open', () => {
  const declined = (): ScanCommands => ({
    ...commands().c,
    open: async () => Promise.reject(new Error('NATIVE_FALLBACK: E57 with images')),
  });
  const blobOf = (size: number): BlobLike => ({
    size,
    slice: () => blobOf(0),
    arrayBuffer: async () => new ArrayBuffer(0),
  });
  const pageSource = (): PointCloudSource => ({
    open: async () => ({
      totalPoints: 9,
      bbox: { min: [0, 0, 0], max: [0, 0, 0] },
      hasColor: false,
      hasClassification: false,
      hasIntensity: false,
      label: 'page',
    }),
    next: async () => null,
    close: async () => {},
  });

  it('falls back to the page decoder at 1 GiB, with a warning', async () => {
    const warnings: string[] = [];
    const s = nativeWithFallback(
      declined(),
      { format: 'e57', label: 'scan.e57', path: '/scan.e57' },
      async () => blobOf(1024 ** 3),
      { stride: 1, originOffset: [0, 0, 0] },
      (w) => warnings.push(w),
      () => pageSource(),
    );
    expect((await s.open()).label).toBe('page');
    expect(warnings).toEqual([
      '[scan] scan.e57: native open failed, reading it in the page: E57 with images',
    ]);
  });

  it('fails at 2 GiB with the message less its prefix', async () => {
    const s = nativeWithFallback(
      declined(),
      { format: 'e57', label: 'scan.e57', path: '/scan.e57' },
      async () => blobOf(2 * 1024 ** 3),
      { stride: 1, originOffset: [0, 0, 0] },
      () => {},
      () => pageSource(),
    );
    await expect(s.open()).rejects.toThrow(/^E57 with images$/);
  });
});

describe('lazy native file', () => {
  it('asks the size once and reads only the sliced ranges', async () => {
    const data = new Uint8Array(100).map((_, i) => i);
    const reads: [number, number][] = [];
    let sizes = 0;
    const f = await openNativeScanFile(
      {
        size: async () => (sizes++, data.byteLength),
        read: async (_p, offset, len) => (
          reads.push([offset, len]),
          data.slice(offset, offset + len)
        ),
      },
      '/x.ply',
    );
    expect(f.size).toBe(100);
    const part = f.slice(10, 20).slice(2, 5);
    expect(Array.from(new Uint8Array(await part.arrayBuffer()))).toEqual([12, 13, 14]);
    expect(Array.from(new Uint8Array(await f.slice(95, 500).arrayBuffer()))).toEqual([
      95, 96, 97, 98, 99,
    ]);
    expect((await f.slice(50, 40).arrayBuffer()).byteLength).toBe(0);
    expect(reads).toEqual([
      [12, 3],
      [95, 5],
    ]);
    expect(sizes).toBe(1);
  });
});
