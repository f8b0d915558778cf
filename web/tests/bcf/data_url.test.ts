// The base64 codec of image data URLs, against Node's own, at every padding length.
import { describe, expect, test } from 'vitest';
import { decodeDataUrl, fromBase64, imageDataUrl, toBase64 } from '../../src/data/bcf/data_url';

declare const Buffer: {
  from(b: Uint8Array | string, enc?: string): { toString(enc: string): string } & Uint8Array;
};

describe('base64', () => {
  const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 97 + 13) & 255);

  test.each([0, 1, 2, 3, 4, 5, 255, 256, 257, 100_000])('%i bytes round-trip like Node', (n) => {
    const b = bytes(n);
    const text = toBase64(b);
    expect(text).toBe(Buffer.from(b).toString('base64'));
    expect(fromBase64(text)).toEqual(b);
  });

  test.each(['abc', 'ab=c', 'a$cd', '====x'])('%s is refused', (text) => {
    expect(() => fromBase64(text)).toThrow();
  });

  test('a data URL names the type its bytes have', () => {
    const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 1]);
    const url = imageDataUrl(jpeg, 'png');
    expect(url.startsWith('data:image/jpeg;base64,')).toBe(true);
    expect(decodeDataUrl(url)).toEqual({ mime: 'image/jpeg', bytes: jpeg });
    expect(decodeDataUrl('data:image/png,notbase64')).toBeNull();
  });
});
