// The page's PTS, XYZ, PLY and PCD decoders against the desktop's readers: native/fixtures/ holds
// small files and the SCN1 streams the desktop's scan sessions sent for them (its sessions test
// writes both and keeps them current); the page's decodes of the same files agree.
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

import { pageDecoder } from '../../src/data/pointclouds/choose_source';
import { readScn1 } from '../../src/data/pointclouds/scn1';
import type { ScanChunk, ScanFormat } from '../../src/data/pointclouds/types';

const DIR = resolve(__dirname, 'native', 'fixtures');
const files = readdirSync(DIR).filter((f) => !f.endsWith('.scn1'));

function nativeStream(name: string): ScanChunk[] {
  const bytes = new Uint8Array(readFileSync(resolve(DIR, `${name}.scn1`)));
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: ScanChunk[] = [];
  for (let at = 0; at < bytes.byteLength;) {
    const n = v.getUint32(at, true);
    out.push(readScn1(bytes.slice(at + 4, at + 4 + n))!);
    at += 4 + n;
  }
  return out;
}

const joined = (chunks: ScanChunk[], f: (c: ScanChunk) => ArrayLike<number> | undefined) =>
  chunks.flatMap((c) => Array.from(f(c) ?? []));

describe('page decoders against the native readers', () => {
  it('has the fixtures', () => expect(files.length).toBeGreaterThanOrEqual(7));
  for (const name of files) {
    it(`${name} agrees point by point`, async () => {
      const format = name.split('.').pop() as ScanFormat;
      const blob = new Blob([readFileSync(resolve(DIR, name))]);
      const src = pageDecoder(format, blob, name, { stride: 1, originOffset: [0, 0, 0] });
      await src.open();
      const page: ScanChunk[] = [];
      for (let c = await src.next(2); c; c = await src.next(2)) page.push(c);
      const native = nativeStream(name);
      expect(joined(page, (c) => c.positions)).toEqual(joined(native, (c) => c.positions));
      const pc = joined(page, (c) => c.colors);
      const nc = joined(native, (c) => c.colors);
      expect(pc.length).toBe(nc.length);
      pc.forEach((c, i) => expect(Math.abs(c - nc[i]!), `colour ${i}`).toBeLessThan(1e-6));
      expect(joined(page, (c) => c.intensities)).toEqual(joined(native, (c) => c.intensities));
    });
  }
});
