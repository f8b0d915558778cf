// The frame's two Gaussian-splat slots, around transparent geometry: splats under it draw after
// the opaque geometry, splats over it after the transparent. The program opens no splat file, so
// in practice the list is empty and the slots cost one loop over nothing a frame.

export type SplatSlot = 'under-transparent' | 'over-transparent';

export interface SplatLayer {
  /** Draws this layer's splats of `slot` into the main pass; the draw calls made. */
  encode(pass: GPURenderPassEncoder, slot: SplatSlot): number;
}

export class SplatSlots {
  private readonly layers: SplatLayer[] = [];

  list(): readonly SplatLayer[] {
    return this.layers;
  }

  encode(pass: GPURenderPassEncoder, slot: SplatSlot): number {
    let calls = 0;
    for (const layer of this.layers) calls += layer.encode(pass, slot);
    return calls;
  }
}
