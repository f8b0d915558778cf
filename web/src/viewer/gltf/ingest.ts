// glTF and GLB files as plain geometry: one entity per node that keeps a triangle primitive, one
// prebuilt mesh per kept primitive in world space (glTF is Y up like the viewer), and the frame of
// the whole. The file carries no IFC data, so every entity is a building element proxy.

import {
  Logger,
  WebIO,
  type Accessor,
  type Document,
  type JSONDocument,
  type Material,
  type Node,
  type Primitive,
  type Texture,
} from '@gltf-transform/core';
import type { Box3, CoordinateInfo, MeshData, Rgba } from '../types';
import { looksLikeGlb, messageOf, readGlbContainer } from './glb_header';
import { reserveTextureBlock } from './texture_ids';
import {
  determinant3,
  normalMatrix,
  normalizeTriples,
  smoothNormals,
  spansArea,
  triangleList,
} from './triangles';

export const GLB_ENTITY_TYPE = 'IfcBuildingElementProxy';

export const GLB_MESSAGES = {
  external:
    'This .gltf references external files (.bin / images). Open the .glb version, or a .gltf with embedded resources.',
  compression:
    'This file uses Draco / meshopt mesh compression, which this viewer does not decode yet.',
  noScene: 'The file has no scene to show.',
  noGeometry: 'The file contains no triangle geometry.',
} as const;

export const TEXTURE_DECODE_FAILED = '[glb] texture could not be decoded, drawing flat colour:';

const DEFAULT_COLOR: Rgba = [0.8, 0.8, 0.8, 1];
const CLAMP_TO_EDGE = 33071;
const GLB_BUFFER = '@glb.bin';

export type GlbImportErrorKind =
  'external-resources' | 'compression' | 'no-scene' | 'no-geometry' | 'reader';

/** Why an import failed; `message` is what the user is shown. */
export interface GlbImportError {
  kind: GlbImportErrorKind;
  message: string;
}

export interface GlbEntity {
  expressId: number;
  type: typeof GLB_ENTITY_TYPE;
  name: string;
  globalId: '';
  hasGeometry: true;
}

export interface GlbImport {
  meshes: MeshData[];
  entities: GlbEntity[];
  coordinateInfo: CoordinateInfo;
  maxExpressId: number;
  triangleCount: number;
}

export type GlbImportResult = ({ ok: true } & GlbImport) | { ok: false; error: GlbImportError };

export interface GlbImportOptions {
  /** Decodes a texture's image; the page's image decoder by default. */
  decodeImage?: (bytes: Uint8Array, mimeType: string) => Promise<ImageBitmap>;
}

function failure(kind: GlbImportErrorKind, message: string): GlbImportResult {
  return { ok: false, error: { kind, message } };
}

/** Reader failures: compression the viewer cannot decode has its own message. */
function readerFailure(err: unknown): GlbImportResult {
  const message = messageOf(err);
  return /draco|meshopt/i.test(message)
    ? failure('compression', GLB_MESSAGES.compression)
    : failure('reader', message);
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The parsed JSON as the reader takes it; the reader checks the rest of its shape. */
function gltfJson(json: Record<string, unknown>): JSONDocument['json'] {
  return json as unknown as JSONDocument['json'];
}

/** True when a buffer or an image of the document names a file beside it. */
function namesExternalFiles(json: Record<string, unknown>): boolean {
  for (const key of ['buffers', 'images']) {
    const list = json[key];
    if (!Array.isArray(list)) continue;
    for (const entry of list)
      if (isRecord(entry) && typeof entry.uri === 'string' && !entry.uri.startsWith('data:'))
        return true;
  }
  return false;
}

function newReader(): WebIO {
  // Nothing is fetched: resources come from the file itself, so the reader's fetch never runs.
  return new WebIO().setLogger(new Logger(Logger.Verbosity.ERROR));
}

async function readDocument(
  bytes: Uint8Array,
): Promise<{ ok: true; doc: Document } | { ok: false; result: GlbImportResult }> {
  try {
    if (looksLikeGlb(bytes)) {
      const read = readGlbContainer(bytes);
      if (!read.ok) return { ok: false, result: failure('reader', read.error) };
      const { json, bin } = read.container;
      if (!isRecord(json))
        return { ok: false, result: failure('reader', 'The GLB JSON chunk is not an object.') };
      const resources: Record<string, Uint8Array<ArrayBuffer>> = bin
        ? { [GLB_BUFFER]: bin as Uint8Array<ArrayBuffer> }
        : {};
      return { ok: true, doc: await newReader().readJSON({ json: gltfJson(json), resources }) };
    }
    const json: unknown = JSON.parse(new TextDecoder().decode(bytes));
    if (!isRecord(json))
      return { ok: false, result: failure('reader', 'The glTF file is not a JSON object.') };
    if (namesExternalFiles(json))
      return { ok: false, result: failure('external-resources', GLB_MESSAGES.external) };
    return { ok: true, doc: await newReader().readJSON({ json: gltfJson(json), resources: {} }) };
  } catch (err) {
    return { ok: false, result: readerFailure(err) };
  }
}

/** Reads a glTF or GLB file into prebuilt meshes, entities and the model's frame. */
export async function ingestGlb(
  bytes: ArrayBuffer | Uint8Array,
  options: GlbImportOptions = {},
): Promise<GlbImportResult> {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const read = await readDocument(view);
  if (!read.ok) return read.result;
  try {
    return await convert(read.doc, options);
  } catch (err) {
    return readerFailure(err);
  }
}

class Bounds {
  min = [Infinity, Infinity, Infinity];
  max = [-Infinity, -Infinity, -Infinity];

  add(x: number, y: number, z: number): void {
    const { min, max } = this;
    if (x < min[0]!) min[0] = x;
    if (y < min[1]!) min[1] = y;
    if (z < min[2]!) min[2] = z;
    if (x > max[0]!) max[0] = x;
    if (y > max[1]!) max[1] = y;
    if (z > max[2]!) max[2] = z;
  }

  join(other: Bounds): void {
    this.add(other.min[0]!, other.min[1]!, other.min[2]!);
    this.add(other.max[0]!, other.max[1]!, other.max[2]!);
  }

  get empty(): boolean {
    return !(this.min[0]! <= this.max[0]!);
  }

  centre(): [number, number, number] {
    return [0, 1, 2].map((k) => (this.min[k]! + this.max[k]!) / 2) as [number, number, number];
  }

  box(): Box3 {
    if (this.empty) return { min: { x: 0, y: 0, z: 0 }, max: { x: 0, y: 0, z: 0 } };
    const [x0, y0, z0] = this.min as [number, number, number];
    const [x1, y1, z1] = this.max as [number, number, number];
    return { min: { x: x0, y: y0, z: z0 }, max: { x: x1, y: y1, z: z1 } };
  }
}

/** The textures of one import: ids inside the import's block, each image decoded once. */
class TextureTable {
  private readonly first = reserveTextureBlock();
  private readonly ids = new Map<Texture, number>();
  private readonly bitmaps = new Map<Texture, Promise<ImageBitmap | null>>();

  constructor(private readonly decode: GlbImportOptions['decodeImage']) {}

  id(texture: Texture): number {
    let id = this.ids.get(texture);
    if (id === undefined) {
      id = this.first + this.ids.size;
      this.ids.set(texture, id);
    }
    return id;
  }

  bitmap(texture: Texture): Promise<ImageBitmap | null> {
    let pending = this.bitmaps.get(texture);
    if (!pending) {
      pending = this.decodeOnce(texture);
      this.bitmaps.set(texture, pending);
    }
    return pending;
  }

  private async decodeOnce(texture: Texture): Promise<ImageBitmap | null> {
    try {
      const image = texture.getImage();
      if (!image) throw new Error('the texture has no image data');
      const mime = texture.getMimeType();
      if (this.decode) return await this.decode(image, mime);
      if (typeof createImageBitmap !== 'function')
        throw new Error('this page cannot decode images');
      return await createImageBitmap(new Blob([image as Uint8Array<ArrayBuffer>], { type: mime }), {
        imageOrientation: 'none',
      });
    } catch (err) {
      console.warn(TEXTURE_DECODE_FAILED, messageOf(err));
      return null;
    }
  }
}

/** Reads an accessor's elements as plain numbers (normalised integers become floats). */
function accessorValues(accessor: Accessor, size: number): Float64Array {
  const count = accessor.getCount();
  const out = new Float64Array(count * size);
  const array = accessor.getArray();
  if (array && !accessor.getNormalized() && accessor.getElementSize() === size) {
    out.set(array);
    return out;
  }
  const element: number[] = [];
  for (let i = 0; i < count; i++) {
    accessor.getElement(i, element);
    for (let k = 0; k < size; k++) out[i * size + k] = element[k] ?? 0;
  }
  return out;
}

function indexValues(primitive: Primitive, vertexCount: number): ArrayLike<number> {
  const indices = primitive.getIndices();
  const array = indices?.getArray();
  if (indices && array) return array;
  const all = new Uint32Array(vertexCount);
  for (let i = 0; i < vertexCount; i++) all[i] = i;
  return all;
}

function colorOf(material: Material | null): Rgba {
  if (!material) return [...DEFAULT_COLOR];
  const [r, g, b, a] = material.getBaseColorFactor();
  return [r, g, b, material.getAlphaMode() === 'OPAQUE' ? 1 : a];
}

interface KeptPrimitive {
  mesh: MeshData;
  bounds: Bounds;
  triangles: number;
}

async function convertPrimitive(
  primitive: Primitive,
  world: readonly number[],
  normals3: Float64Array,
  mirrored: boolean,
  textures: TextureTable,
): Promise<KeptPrimitive | null> {
  const position = primitive.getAttribute('POSITION');
  if (!position) return null;
  const vertexCount = position.getCount();
  const triangles = triangleList(primitive.getMode(), indexValues(primitive, vertexCount));
  if (!triangles) return null;

  const local = accessorValues(position, 3);
  const worldPos = new Float64Array(vertexCount * 3);
  for (let v = 0; v < vertexCount; v++) {
    const x = local[v * 3]!;
    const y = local[v * 3 + 1]!;
    const z = local[v * 3 + 2]!;
    for (let k = 0; k < 3; k++)
      worldPos[v * 3 + k] = world[k]! * x + world[4 + k]! * y + world[8 + k]! * z + world[12 + k]!;
  }

  // Triangles naming a vertex the accessor does not have, or spanning no area, are not drawn.
  const keep: number[] = [];
  for (let t = 0; t < triangles.length; t += 3) {
    const a = triangles[t]!;
    const b = triangles[t + 1]!;
    const c = triangles[t + 2]!;
    if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
    if (spansArea(worldPos, a, b, c)) keep.push(a, b, c);
  }

  // The box and the stored vertices cover only what the kept triangles use, so a stray or
  // non-finite vertex neither moves the origin nor reaches the renderer.
  const bounds = new Bounds();
  for (const v of keep) bounds.add(worldPos[v * 3]!, worldPos[v * 3 + 1]!, worldPos[v * 3 + 2]!);
  if (bounds.empty) return null;
  const origin = bounds.centre();
  const relative = new Float32Array(vertexCount * 3);
  for (let v = 0; v < vertexCount; v++)
    for (let k = 0; k < 3; k++) relative[v * 3 + k] = worldPos[v * 3 + k]! - origin[k]!;

  const finalKeep: number[] = [];
  for (let t = 0; t < keep.length; t += 3) {
    const a = keep[t]!;
    const b = keep[t + 1]!;
    const c = keep[t + 2]!;
    // A mirroring node turns the faces inside out; swapping two corners turns them back.
    if (spansArea(relative, a, b, c)) finalKeep.push(a, mirrored ? c : b, mirrored ? b : c);
  }
  if (finalKeep.length === 0) return null;

  // Compact the vertices to the ones the kept triangles use.
  const remap = new Int32Array(vertexCount).fill(-1);
  const used: number[] = [];
  const indices = new Uint32Array(finalKeep.length);
  finalKeep.forEach((v, i) => {
    if (remap[v] === -1) {
      remap[v] = used.length;
      used.push(v);
    }
    indices[i] = remap[v]!;
  });
  const keptBounds = new Bounds();
  const positions = new Float32Array(used.length * 3);
  used.forEach((v, i) => {
    for (let k = 0; k < 3; k++) positions[i * 3 + k] = relative[v * 3 + k]!;
    keptBounds.add(worldPos[v * 3]!, worldPos[v * 3 + 1]!, worldPos[v * 3 + 2]!);
  });

  const normalAttr = primitive.getAttribute('NORMAL');
  let normals: Float32Array;
  if (normalAttr && normalAttr.getCount() === vertexCount) {
    const n = accessorValues(normalAttr, 3);
    normals = new Float32Array(used.length * 3);
    used.forEach((v, i) => {
      const x = n[v * 3]!;
      const y = n[v * 3 + 1]!;
      const z = n[v * 3 + 2]!;
      for (let k = 0; k < 3; k++)
        normals[i * 3 + k] = normals3[k]! * x + normals3[3 + k]! * y + normals3[6 + k]! * z;
    });
    normalizeTriples(normals);
  } else {
    normals = smoothNormals(positions, indices);
  }

  const material = primitive.getMaterial();
  const mesh: MeshData = {
    expressId: 0,
    ifcType: GLB_ENTITY_TYPE,
    positions,
    normals,
    indices,
    color: colorOf(material),
    origin,
  };
  await attachTexture(mesh, primitive, material, vertexCount, used, textures);
  return { mesh, bounds: keptBounds, triangles: indices.length / 3 };
}

async function attachTexture(
  mesh: MeshData,
  primitive: Primitive,
  material: Material | null,
  vertexCount: number,
  used: readonly number[],
  textures: TextureTable,
): Promise<void> {
  const texture = material?.getBaseColorTexture();
  const info = material?.getBaseColorTextureInfo();
  const uvAttr = primitive.getAttribute('TEXCOORD_0');
  if (!texture || !info || !uvAttr || uvAttr.getCount() !== vertexCount) return;
  const bitmap = await textures.bitmap(texture);
  if (!bitmap) return;
  const uv = accessorValues(uvAttr, 2);
  const uvs = new Float32Array(used.length * 2);
  used.forEach((v, i) => {
    uvs[i * 2] = uv[v * 2]!;
    uvs[i * 2 + 1] = uv[v * 2 + 1]!;
  });
  mesh.uvs = uvs;
  mesh.textureRef = {
    textureId: textures.id(texture),
    url: texture.getURI() || texture.getName(),
    repeatS: info.getWrapS() !== CLAMP_TO_EDGE,
    repeatT: info.getWrapT() !== CLAMP_TO_EDGE,
  };
  mesh.textureBitmap = bitmap;
}

async function convert(doc: Document, options: GlbImportOptions): Promise<GlbImportResult> {
  const root = doc.getRoot();
  const scene = root.getDefaultScene() ?? root.listScenes()[0] ?? null;
  if (!scene) return failure('no-scene', GLB_MESSAGES.noScene);

  const withMesh: Node[] = [];
  scene.traverse((node) => {
    if (node.getMesh()) withMesh.push(node);
  });

  const textures = new TextureTable(options.decodeImage);
  const meshes: MeshData[] = [];
  const entities: GlbEntity[] = [];
  const bounds = new Bounds();
  let triangleCount = 0;
  for (const node of withMesh) {
    const mesh = node.getMesh()!;
    const world = node.getWorldMatrix();
    const normals3 = normalMatrix(world);
    const mirrored = determinant3(world) < 0;
    const kept: MeshData[] = [];
    for (const primitive of mesh.listPrimitives()) {
      const done = await convertPrimitive(primitive, world, normals3, mirrored, textures);
      if (!done) continue;
      kept.push(done.mesh);
      bounds.join(done.bounds);
      triangleCount += done.triangles;
    }
    if (kept.length === 0) continue;
    const expressId = entities.length + 1;
    for (const m of kept) m.expressId = expressId;
    meshes.push(...kept);
    entities.push({
      expressId,
      type: GLB_ENTITY_TYPE,
      // Model strings stay text: the tree and properties render them, never parse them.
      name: node.getName() || mesh.getName() || `Node ${expressId}`,
      globalId: '',
      hasGeometry: true,
    });
  }
  if (meshes.length === 0) return failure('no-geometry', GLB_MESSAGES.noGeometry);

  const box = bounds.box();
  return {
    ok: true,
    meshes,
    entities,
    coordinateInfo: {
      originShift: { x: 0, y: 0, z: 0 },
      originalBounds: box,
      shiftedBounds: { min: { ...box.min }, max: { ...box.max } },
      hasLargeCoordinates: false,
      lengthUnitScale: 1,
    },
    maxExpressId: entities.length,
    triangleCount,
  };
}
