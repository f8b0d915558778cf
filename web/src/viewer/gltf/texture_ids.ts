// Texture ids of imported glTF files. IFC texture ids stay below 2^30; each import takes a block
// of its own above that, so neither two imports nor an import and an IFC model share an id.

export const GLB_TEXTURE_ID_BASE = 1_073_741_824;
export const GLB_TEXTURE_BLOCK = 1_048_576;

let nextBlock = GLB_TEXTURE_ID_BASE;

/** Reserves the next block of texture ids; returns its first id. */
export function reserveTextureBlock(): number {
  const first = nextBlock;
  nextBlock += GLB_TEXTURE_BLOCK;
  return first;
}
