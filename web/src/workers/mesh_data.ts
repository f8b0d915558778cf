// The mesh record every geometry source delivers (the page's workers, the desktop's stream, the
// glTF and IFCX readers), wire-shaped: points are {x, y, z} objects as the native side sends
// them. It sits below the viewer, which re-exports it, so the workers name it without reaching up.

export interface Point3 {
  x: number;
  y: number;
  z: number;
}

export interface Box3 {
  min: Point3;
  max: Point3;
}

export type Rgba = [number, number, number, number];

/** One mesh as every geometry source delivers it. Positions and normals are Y-up, relative to
 * the model's origin shift (plus `origin` when present). Arrays of a packed shard are views into
 * the shard's buffer, never copies. */
export interface MeshData {
  expressId: number;
  positions: Float32Array;
  normals: Float32Array;
  indices: Uint32Array;
  color: Rgba;
  ifcType?: string;
  /** Added to every position, in 64-bit floats. */
  origin?: [number, number, number];
  /** 0 or absent: drawn; 1 and 2: not drawn. */
  geometryClass?: number;
  /** From the engine compiled for the page: 0 element geometry, 1 type-object geometry, 3 a
   * body whose material layers can be sliced. */
  kind?: number;
  /** Set by the canvas before upload: the model the mesh belongs to (0, 1, …). */
  modelIndex?: number;
  shadingColor?: Rgba;
  localBounds?: Box3;
  localToWorld?: number[];
  geometryItemId?: number;
  materialId?: number;
  material?: { metallic: number; roughness: number };
  /** Texture coordinates, two per vertex, when the mesh carries a texture. */
  uvs?: Float32Array;
  /** The mesh's texture; ids of imported files lie above 2^30, apart from IFC texture ids. */
  textureRef?: MeshTextureRef;
  /** The decoded image of `textureRef`. */
  textureBitmap?: ImageBitmap;
  /** The image of `textureRef` as raw RGBA bytes, where a source hands pixels, not a file. */
  textureRgba?: TextureRgba;
}

/** Raw pixels: rows top to bottom, four bytes a texel. */
export interface TextureRgba {
  width: number;
  height: number;
  data: Uint8Array;
}

export interface MeshTextureRef {
  textureId: number;
  url: string;
  repeatS: boolean;
  repeatT: boolean;
}
