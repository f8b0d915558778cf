// The page's LAS and LAZ decoders against the desktop's: native/ holds the SCN1 streams the
// desktop's scan sessions sent for the LAS samples (its sessions test keeps them current), and the
// page's decodes of the same files agree with them point by point.
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

import { lasSource } from '../../src/data/pointclouds/las';
import { readScn1 } from '../../src/data/pointclouds/scn1';
import type { ScanChunk } from '../../src/data/pointclouds/types';

// The samples beside the checkout; QUOVIX_SHARED_DIR names them for a checkout elsewhere.
const SAMPLES = resolve(
  process.env.QUOVIX_SHARED_DIR ?? resolve(__dirname, '../../../../shared'),
  'pointclouds/las',
);
const haveSamples = existsSync(resolve(SAMPLES, 'simple.las'));

function nativeStream(name: string): ScanChunk[] {
  const bytes = new Uint8Array(readFileSync(resolve(__dirname, 'native', `${name}.scn1`)));
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: ScanChunk[] = [];
  for (let at = 0; at < bytes.byteLength;) {
    const n = v.getUint32(at, true);
    out.push(readScn1(bytes.slice(at + 4, at + 4 + n))!);
    at += 4 + n;
  }
  return out;
}

function joined(chunks: ScanChunk[]) {
  const cat = <T>(f: (c: ScanChunk) => ArrayLike<T> | undefined) =>
    chunks.flatMap((c) => Array.from(f(c) ?? []));
  return {
    positions: cat((c) => c.positions),
    colors: cat((c) => c.colors),
    classes: cat((c) => c.classifications),
  };
}

describe.skipIf(!haveSamples)('page decoders against the native stream', () => {
  for (const name of ['simple.las', 'simple.laz']) {
    it(`${name} agrees point by point`, async () => {
      const file = new Blob([readFileSync(resolve(SAMPLES, name))]);
      const src = lasSource({
        blob: file,
        label: name,
        stride: 1,
        originOffset: [0, 0, 0],
        laz: name.endsWith('.laz'),
      });
      const header = await src.open();
      const chunks: ScanChunk[] = [];
      for (let c = await src.next(200_000); c; c = await src.next(200_000)) chunks.push(c);
      await src.close();
      const page = joined(chunks);
      const native = joined(nativeStream(name));
      expect(page.positions.length / 3).toBe(header.totalPoints);
      expect(page.positions).toEqual(native.positions);
      expect(page.classes).toEqual(native.classes);
      expect(page.colors.length).toBe(native.colors.length);
      const worst = page.colors.reduce(
        (m, c, i) => Math.max(m, Math.abs(c - native.colors[i]!)),
        0,
      );
      expect(worst).toBeLessThan(1e-6);
    });
  }
});
