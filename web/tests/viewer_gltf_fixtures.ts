// glTF test files built with the document writer the import reads with: a few primitives on
// nodes, written as GLB bytes, as a .gltf with the buffer in a data URI, or naming a file beside.

import {
  Document,
  WebIO,
  type Material,
  type Node,
  type Primitive,
  type Texture,
} from '@gltf-transform/core';

export type Vec3 = [number, number, number];

export interface MaterialSpec {
  color: [number, number, number, number];
  alphaMode?: 'OPAQUE' | 'BLEND' | 'MASK';
  /** A base-colour texture by name; materials naming the same one share it. */
  texture?: string;
  /** Clamp-to-edge wrapping in s (u) instead of repeat. */
  clampS?: boolean;
  /** Image bytes of the texture; a 1×1 PNG by default. */
  image?: Uint8Array;
}

export interface PrimitiveSpec {
  positions: number[];
  indices?: number[];
  mode?: number;
  normals?: number[];
  uvs?: number[];
  material?: MaterialSpec;
}

export interface NodeSpec {
  name?: string;
  meshName?: string;
  primitives?: PrimitiveSpec[];
  translation?: Vec3;
  scale?: Vec3;
  /** Unit quaternion x, y, z, w. */
  rotation?: [number, number, number, number];
  children?: NodeSpec[];
}

// A 1×1 PNG; the unit tests decode it with a stand-in, the browser for real.
const PNG_1X1 = Uint8Array.from(
  atob(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  ),
  (c) => c.charCodeAt(0),
);

/** A document with one scene of the given nodes (no scene when `scene` is false). */
export function gltfDocument(nodes: NodeSpec[], scene = true): Document {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const textures = new Map<string, Texture>();
  const accessor = (
    type: 'SCALAR' | 'VEC2' | 'VEC3',
    array: Float32Array<ArrayBuffer> | Uint32Array<ArrayBuffer>,
  ) => doc.createAccessor().setType(type).setArray(array).setBuffer(buffer);
  const material = (m: MaterialSpec): Material => {
    const out = doc
      .createMaterial()
      .setBaseColorFactor(m.color)
      .setAlphaMode(m.alphaMode ?? 'OPAQUE');
    if (m.texture) {
      let texture = textures.get(m.texture);
      if (!texture) {
        texture = doc
          .createTexture(m.texture)
          .setImage((m.image ?? PNG_1X1) as Uint8Array<ArrayBuffer>)
          .setMimeType('image/png');
        textures.set(m.texture, texture);
      }
      out.setBaseColorTexture(texture);
      if (m.clampS) out.getBaseColorTextureInfo()!.setWrapS(33071);
    }
    return out;
  };
  const primitive = (p: PrimitiveSpec): Primitive => {
    const prim = doc
      .createPrimitive()
      .setAttribute('POSITION', accessor('VEC3', new Float32Array(p.positions)));
    if (p.indices) prim.setIndices(accessor('SCALAR', new Uint32Array(p.indices)));
    if (p.normals) prim.setAttribute('NORMAL', accessor('VEC3', new Float32Array(p.normals)));
    if (p.uvs) prim.setAttribute('TEXCOORD_0', accessor('VEC2', new Float32Array(p.uvs)));
    if (p.mode !== undefined) prim.setMode(p.mode as 4);
    if (p.material) prim.setMaterial(material(p.material));
    return prim;
  };
  const node = (spec: NodeSpec): Node => {
    const n = doc.createNode(spec.name ?? '');
    if (spec.primitives) {
      const mesh = doc.createMesh(spec.meshName ?? '');
      for (const p of spec.primitives) mesh.addPrimitive(primitive(p));
      n.setMesh(mesh);
    }
    if (spec.translation) n.setTranslation(spec.translation);
    if (spec.scale) n.setScale(spec.scale);
    if (spec.rotation) n.setRotation(spec.rotation);
    for (const c of spec.children ?? []) n.addChild(node(c));
    return n;
  };
  const built = nodes.map(node);
  if (scene) {
    const s = doc.createScene('scene');
    for (const n of built) s.addChild(n);
    doc.getRoot().setDefaultScene(s);
  }
  return doc;
}

export async function glbBytes(doc: Document): Promise<Uint8Array> {
  return new WebIO().writeBinary(doc);
}

function base64(bytes: Uint8Array): string {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}

/** The document as .gltf text: the buffer embedded as a data URI, or named as a file beside. */
export async function gltfText(doc: Document, buffer: 'embedded' | 'external'): Promise<string> {
  const { json, resources } = await new WebIO().writeJSON(doc);
  for (const b of json.buffers ?? []) {
    const data = resources[b.uri ?? ''];
    if (!data) continue;
    b.uri =
      buffer === 'embedded' ? `data:application/octet-stream;base64,${base64(data)}` : 'model.bin';
  }
  return JSON.stringify(json);
}

/** A box of 24 vertices, four per face with the face's outward normal, wound outward. */
export function boxPrimitive(
  centre: Vec3 = [0, 0, 0],
  size: Vec3 = [2, 2, 2],
  withNormals = true,
): PrimitiveSpec {
  const positions: number[] = [];
  const normals: number[] = [];
  const indices: number[] = [];
  const h = size.map((s) => s / 2);
  for (let axis = 0; axis < 3; axis++)
    for (const sign of [1, -1]) {
      const n: Vec3 = [0, 0, 0];
      n[axis] = sign;
      // u × v = n, so counter-clockwise seen from outside.
      const u: Vec3 = [0, 0, 0];
      const v: Vec3 = [0, 0, 0];
      u[(axis + 1) % 3] = 1;
      v[(axis + 2) % 3] = sign;
      const base = positions.length / 3;
      for (const [a, b] of [
        [-1, -1],
        [1, -1],
        [1, 1],
        [-1, 1],
      ] as const)
        for (let k = 0; k < 3; k++) {
          positions.push(centre[k]! + (n[k]! + a * u[k]! + b * v[k]!) * h[k]!);
          if (k === 2) normals.push(...n);
        }
      indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
    }
  return { positions, indices, ...(withNormals ? { normals } : {}) };
}

/** Bytes as a File of the given name, as a picker or a drop delivers it. */
export function fileOf(bytes: Uint8Array | string, name: string): File {
  return new File([typeof bytes === 'string' ? bytes : (bytes as Uint8Array<ArrayBuffer>)], name);
}
