// IFCX textures: a mesh node's "tessik::appearance::v1" and the "tessik::image::v1" node it
// names reach the canvas as per-corner texture coordinates and RGBA pixels, and every way the
// pair can be wrong fails the load with its own text.
import { describe, expect, test } from 'vitest';
import {
  APPEARANCE_ERRORS,
  IfcxImages,
  decodeCanonicalBase64,
  readAppearance,
} from '../src/viewer/ifcx/appearance';
import { prepareIfcx } from '../src/viewer/ifcx/load';
import type { Composition } from '../src/viewer/ifcx/compose';

const HEADER = { ifcxVersion: 'ifcx_alpha' };
const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');
// Two texels, red then blue.
const RED_BLUE = new Uint8Array([255, 0, 0, 255, 0, 0, 255, 255]);

const appearance = (over: Record<string, unknown> = {}) => ({
  image: { ref: 'img' },
  uvs: [0, 0, 1, 0, 1, 1, 0, 1],
  repeatS: true,
  repeatT: false,
  ...over,
});
const image = (over: Record<string, unknown> = {}) => ({
  width: 2,
  height: 1,
  rgba: b64(RED_BLUE),
  ...over,
});

function load(look: unknown, img: unknown = image()) {
  const data = [
    {
      path: 'quad',
      attributes: {
        'bsi::ifc::class': { code: 'IfcPlate' },
        'usd::usdgeom::mesh': {
          points: [
            [0, 0, 0],
            [1, 0, 0],
            [1, 1, 0],
            [0, 1, 0],
          ],
          faceVertexIndices: [0, 1, 2, 0, 2, 3],
        },
        'tessik::appearance::v1': look,
      },
    },
    { path: 'img', attributes: img === null ? {} : { 'tessik::image::v1': img } },
  ];
  const buffer = new TextEncoder().encode(JSON.stringify({ header: HEADER, data }));
  return prepareIfcx([{ name: 'tex.ifcx', buffer, enabled: true }]);
}

describe('IFCX textures', () => {
  test('the mesh carries coordinates per corner, the wraps and the pixels', () => {
    const r = load(appearance());
    if (!r.ok) throw new Error(r.overlayOnly ? 'overlay only' : r.error);
    const [m] = r.value.meshes;
    // The triangles 0 1 2 and 0 2 3, one vertex per corner.
    expect([...m!.uvs!]).toEqual([0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1]);
    expect(m!.uvs!.length).toBe((m!.positions.length / 3) * 2);
    expect(m!.textureRef).toMatchObject({ url: 'img', repeatS: true, repeatT: false });
    expect(m!.textureRef!.textureId).toBeGreaterThanOrEqual(1_073_741_824);
    expect(m!.textureRgba).toEqual({ width: 2, height: 1, data: RED_BLUE });
  });

  test.each<[string, unknown, unknown, string]>([
    ['an appearance that is not an object', 'red', image(), APPEARANCE_ERRORS.invalid],
    [
      'three UV pairs for four vertices',
      appearance({ uvs: [0, 0, 1, 0, 1, 1] }),
      image(),
      APPEARANCE_ERRORS.mapping,
    ],
    [
      'a UV that is not a number',
      appearance({ uvs: [0, 0, 1, 0, 1, '1', 0, 1] }),
      image(),
      APPEARANCE_ERRORS.mapping,
    ],
    ['no image reference', appearance({ image: {} }), image(), APPEARANCE_ERRORS.mapping],
    [
      'no sampler wrap for T',
      appearance({ repeatT: undefined }),
      image(),
      APPEARANCE_ERRORS.mapping,
    ],
    ['a wrap that is a number', appearance({ repeatS: 1 }), image(), APPEARANCE_ERRORS.mapping],
    ['a reference to a node without an image', appearance(), null, APPEARANCE_ERRORS.missingImage],
    [
      'a reference to no node',
      appearance({ image: { ref: 'elsewhere' } }),
      image(),
      APPEARANCE_ERRORS.missingImage,
    ],
    ['a width of 0', appearance(), image({ width: 0 }), APPEARANCE_ERRORS.dimensions],
    [
      'a height above 16,384',
      appearance(),
      image({ height: 16_385 }),
      APPEARANCE_ERRORS.dimensions,
    ],
    [
      'a width that is not an integer',
      appearance(),
      image({ width: 1.5 }),
      APPEARANCE_ERRORS.dimensions,
    ],
    ['too few bytes for its size', appearance(), image({ width: 3 }), APPEARANCE_ERRORS.data],
    ['pixels that are not text', appearance(), image({ rgba: [1, 2] }), APPEARANCE_ERRORS.data],
    [
      'base64 without its padding',
      appearance(),
      image({ rgba: b64(RED_BLUE).replace(/=+$/, '') }),
      APPEARANCE_ERRORS.base64,
    ],
    [
      'base64 with a line break',
      appearance(),
      image({ rgba: `${b64(RED_BLUE).slice(0, 4)}\n${b64(RED_BLUE).slice(4)}` }),
      APPEARANCE_ERRORS.base64,
    ],
  ])('%s fails the load', (_, look, img, error) => {
    const r = load(look, img);
    expect(r).toMatchObject({ ok: false, error });
  });

  test('an image is decoded once however many meshes use it, and the file budget counts it once', () => {
    const rgba = b64(new Uint8Array(16));
    const composition = {
      nodes: new Map([
        ['img', { attributes: new Map([['tessik::image::v1', { width: 2, height: 2, rgba }]]) }],
        ['img2', { attributes: new Map([['tessik::image::v1', { width: 2, height: 2, rgba }]]) }],
      ]),
    } as unknown as Composition;
    // Room for one 2 × 2 image only.
    const images = new IfcxImages(composition, 16);
    const look = appearance({ uvs: [0, 0] });
    const a = readAppearance(look, 1, images);
    const b = readAppearance(look, 1, images);
    expect(a.ok && b.ok && a.value.image === b.value.image).toBe(true);
    expect(readAppearance(appearance({ uvs: [0, 0], image: { ref: 'img2' } }), 1, images)).toEqual({
      ok: false,
      error: APPEARANCE_ERRORS.data,
    });
  });
});

describe('canonical base64', () => {
  test.each([0, 1, 2, 3, 4, 5, 255])('the standard spelling of %i bytes decodes to them', (n) => {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 97 + 13) & 255);
    expect(decodeCanonicalBase64(b64(bytes))).toEqual(bytes);
  });

  test.each([
    ['bits set after the last byte', 'AB=='],
    ['missing padding', 'AA'],
    ['a padding sign inside', 'A=AA'],
    ['the URL-safe alphabet', '-_-_'],
    ['a blank', 'AA A'],
    ['a character outside ASCII', 'AAAé'],
  ])('%s is refused', (_, text) => {
    expect(decodeCanonicalBase64(text)).toBeNull();
  });
});
