// Textures of IFCX meshes: the "tessik::appearance::v1" mapping on a mesh node and the
// "tessik::image::v1" pixels on the node it points at. Images are decoded once per file and
// their RGBA bytes are counted against one budget for the whole file, so a file naming many
// large images fails instead of exhausting the page.

import type { MeshTextureRef, TextureRgba } from '../../workers/mesh_data';
import { reserveTextureBlock } from '../gltf/texture_ids';
import type { Composition } from './compose';
import { plainValue } from './entities';

export const APPEARANCE_KEY = 'tessik::appearance::v1';
export const IMAGE_KEY = 'tessik::image::v1';

export const APPEARANCE_ERRORS = {
  invalid: 'Invalid IFCX appearance.',
  mapping:
    'IFCX appearance must provide a finite UV pair per mesh vertex, an image reference and sampler wraps.',
  missingImage: 'IFCX appearance references a missing image.',
  dimensions: 'IFCX image exceeds the supported dimensions or 512 MiB pixel budget.',
  data: 'IFCX image data is invalid or exceeds the 512 MiB file pixel budget.',
  base64: 'IFCX image is not canonical base64.',
} as const;

export const MAX_IMAGE_SIDE = 16_384;
export const FILE_PIXEL_BUDGET = 512 * 1024 * 1024;

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const VALUE = new Int16Array(128).fill(-1);
for (let i = 0; i < ALPHABET.length; i++) VALUE[ALPHABET.charCodeAt(i)] = i;

/** Decodes standard padded base64, or null when the text is not the one canonical spelling of
 * its bytes (wrong length, stray characters, missing padding, or non-zero bits after the last
 * byte): two spellings of one image would otherwise be two different files. */
export function decodeCanonicalBase64(text: string): Uint8Array | null {
  if (text.length % 4 !== 0) return null;
  const pad = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  const body = text.length - pad;
  const out = new Uint8Array((text.length / 4) * 3 - pad);
  let o = 0;
  let acc = 0;
  let bits = 0;
  for (let i = 0; i < body; i++) {
    const c = text.charCodeAt(i);
    const v = c < 128 ? VALUE[c]! : -1;
    if (v < 0) return null;
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
  }
  if (bits > 0 && (acc & ((1 << bits) - 1)) !== 0) return null;
  return o === out.length ? out : null;
}

export interface Appearance {
  /** Two per mesh vertex, in the mesh's own vertex order. */
  uvs: Float64Array;
  textureRef: MeshTextureRef;
  image: TextureRgba;
}

type Result<T> = { ok: true; value: T } | { ok: false; error: string };

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** The images of one file: each decoded once, all of them within one pixel budget. */
export class IfcxImages {
  private readonly decoded = new Map<string, Result<{ id: number; image: TextureRgba }>>();
  private readonly firstId = reserveTextureBlock();
  private bytes = 0;

  constructor(
    private readonly composition: Composition,
    private readonly budget = FILE_PIXEL_BUDGET,
  ) {}

  image(path: string): Result<{ id: number; image: TextureRgba }> {
    let r = this.decoded.get(path);
    if (!r) {
      r = this.decode(path);
      this.decoded.set(path, r);
    }
    return r;
  }

  private decode(path: string): Result<{ id: number; image: TextureRgba }> {
    const node = this.composition.nodes.get(path);
    const given = node ? plainValue(node.attributes.get(IMAGE_KEY)) : undefined;
    if (!isObject(given)) return { ok: false, error: APPEARANCE_ERRORS.missingImage };
    const { width, height, rgba } = given;
    const side = (v: unknown): v is number =>
      typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= MAX_IMAGE_SIDE;
    if (!side(width) || !side(height) || width * height * 4 > this.budget)
      return { ok: false, error: APPEARANCE_ERRORS.dimensions };
    if (typeof rgba !== 'string') return { ok: false, error: APPEARANCE_ERRORS.data };
    const need = width * height * 4;
    // The text's length bounds its bytes: refuse before decoding what cannot fit.
    if (this.bytes + need > this.budget || rgba.length > ((need + 2) / 3) * 4 + 4)
      return { ok: false, error: APPEARANCE_ERRORS.data };
    const data = decodeCanonicalBase64(rgba);
    if (!data) return { ok: false, error: APPEARANCE_ERRORS.base64 };
    if (data.length !== need) return { ok: false, error: APPEARANCE_ERRORS.data };
    this.bytes += need;
    return {
      ok: true,
      value: { id: this.firstId + this.decoded.size, image: { width, height, data } },
    };
  }
}

/** Reads a mesh node's appearance for a mesh of `vertexCount` vertices. */
export function readAppearance(
  value: unknown,
  vertexCount: number,
  images: IfcxImages,
): Result<Appearance> {
  const given = plainValue(value);
  if (!isObject(given)) return { ok: false, error: APPEARANCE_ERRORS.invalid };
  const { image, uvs, repeatS, repeatT } = given;
  const ref = isObject(image) ? image.ref : undefined;
  if (
    typeof ref !== 'string' ||
    ref === '' ||
    typeof repeatS !== 'boolean' ||
    typeof repeatT !== 'boolean' ||
    !Array.isArray(uvs) ||
    uvs.length !== vertexCount * 2 ||
    !uvs.every((u) => typeof u === 'number' && Number.isFinite(u))
  )
    return { ok: false, error: APPEARANCE_ERRORS.mapping };
  const found = images.image(ref);
  if (!found.ok) return found;
  return {
    ok: true,
    value: {
      uvs: Float64Array.from(uvs as number[]),
      textureRef: { textureId: found.value.id, url: ref, repeatS, repeatT },
      image: found.value.image,
    },
  };
}
